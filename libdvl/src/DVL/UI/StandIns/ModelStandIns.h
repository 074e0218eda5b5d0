#pragma once
// Model objects not built yet (number look-up, meetings) as the
// client-model core calls them. Each keeps the interface the core needs and
// the least body: it records what it was told and logs at DBG. The real
// classes replace them in the Calls and Meetings folders.
//
// Thread: UI thread unless said otherwise. Ownership: reference counted;
// the AClient or a persona holds them.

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

// ---- telephony and meetings (the phone calls are in DVL/UI/Calls)

class APhoneNumberManager : public RefObj
{
public:
    void onClientReady() noexcept { m_connected = true; }
    void onClientDisconnected() noexcept { m_connected = false; }
    void onPersonaRemoved(uint64_t account) {}
    bool isConnected() const noexcept { return m_connected; }
    // The account's numbers changed (user events 106 and 124).
    virtual void requestForcedLoad() {}
    virtual void requestLoad() {}

private:
    bool m_connected = false;
};

// A call-history entry: the peer and whether the peer is a number.
struct CHRecentKey
{
    uint64_t peer = 0;
    bool flag = false;
};

class ACallHistory : public RefObj
{
public:
    void setAccount(uint64_t account) noexcept { m_account = account; }
    uint64_t account() const noexcept { return m_account; }
    void loadFlushTime() {}
    void setFlushTime(uint64_t time) {}
    void onPersonaReady(int32_t channel) {}
    void onPersonaDisconnected() {}
    // The service removed history (user events 105, 112, 113).
    virtual void onItemRemovedEvent(const CHRecentKey& key, uint64_t time) {}
    virtual void onGroupRemovedEvent(const CHRecentKey& key, uint64_t time) {}
    virtual void onClearEvent(uint64_t time) {}

private:
    uint64_t m_account = 0;
};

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
