#pragma once
// The client model's classes as the client and its personas name them:
// forward declarations, each with the header that defines it, and the
// headers of the few the client holds by value.

#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Attachments/AttachmentDownloader.h"
#include "DVL/UI/Chats/PersonalInvite.h"
#include "DVL/UI/Attachments/UploadersMap.h"
#include "DVL/ContactStatus.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace DVL {
struct PersonalInviteRecord;
}

namespace DVL::UI {

class BasePersona;
class NetClient;
class AChatInfo;
class AGuestInfo;
class AUserInfo;

// ---- chats and users: the users list and its users in
// DVL/UI/Chats/AUsersList.h and DVL/UI/Chats/AUser.h, the chats lists in
// DVL/UI/Chats/BaseChatsList.h and DVL/UI/Chats/AChatsList.h

class AChat;

// The persona's scheduled messages: DVL/UI/Chats/ScheduledMessages.h.
class ScheduledMessageManager;

// ---- telephony and meetings (the phone calls, call history and number
// cache are in DVL/UI/Calls)

// The meetings manager: DVL/UI/Meetings/AMeetingsManager.h.
class AMeetingsManager;

// ---- contacts and groups

// The contacts list and its contacts: DVL/UI/Contacts/AContactsList.h and
// DVL/UI/Contacts/AContact.h.
class AContact;
class AContactsList;

// The block list and the groups manager: DVL/UI/Contacts/BlockList.h and
// DVL/UI/Contacts/GroupsManager.h.
class BlockList;
class GroupsManager;

// ---- account: in DVL/UI/Client/AccountInfo.h and
// DVL/UI/Client/ProductsManager.h

class AccountInfo;
class ProductsManager;

} // namespace DVL::UI
