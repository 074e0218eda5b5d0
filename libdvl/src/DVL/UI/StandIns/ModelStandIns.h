#pragma once
// Model objects not built yet (number look-up, meetings, contacts) as the
// client-model core calls them. Each keeps the interface the core needs and
// the least body: it records what it was told and logs at DBG. The real
// classes replace them in the Calls, Meetings and Contacts folders.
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

class ANLCache : public RefObj
{
public:
    void onClientReady() noexcept { m_ready = true; }
    void onClientDisconnected() noexcept { m_ready = false; }
    bool isReady() const noexcept { return m_ready; }
    // Forgets every looked-up number (user event 106).
    virtual void reset() {}

private:
    bool m_ready = false;
};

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

class AMeetingsManager : public RefObj
{
public:
    void detachPersona() {}
    void onPersonaReady() {}
    void onPersonaDisconnected() {}
    void onMissedEventsProcessed() {}
    // User events 100 to 103 and 117.
    virtual void onMeetingChangedEvent(uint64_t meetingId, uint64_t version) {}
    virtual void onAttendeesChangedEvent(uint64_t meetingId, uint64_t version) {}
    virtual void onPersonalMeetingFlags(uint32_t flags, const std::string& settings) {}
};

// ---- contacts and groups

// A contact of the contacts list: its key (the bound user's id, else the
// address-book id, a top byte of 1 marking a phone-number id) and the user
// it is bound to.
class AContact : public RefObj
{
public:
    explicit AContact(uint64_t key, AUser* user = nullptr);
    ~AContact() override;
    uint64_t getKey() const noexcept { return m_key; }
    AUser* user() const noexcept { return m_user; }
    // Takes a user info of its key; whether the contact changed.
    virtual bool updateUserInfo(AUserInfo& info) { return false; }

private:
    uint64_t m_key;
    AUser* m_user; // counted
};

class AContactsList : public RefObj
{
public:
    // The users list's news (UI thread); empty here.
    virtual void onUserAdded(AUser* user) {}
    virtual void onUserUpdated(AUser* user) {}
    virtual void onUserRemoved(AUser* user) {}
    virtual void onContactUpdated(AContact* contact, bool changed) {}
    void setOwner(BasePersona* owner) noexcept { m_owner = owner; }
    void onPersonaReady() {}
    void onPersonaDisconnected() {}
    size_t size() const noexcept { return 0; }
    BasePersona* owner() const noexcept { return m_owner; }

private:
    BasePersona* m_owner = nullptr;
};

// The persona's block list, owned by its account information. Stand-in:
// keeps the load flags of the loadable model parts and loads nothing.
class BlockList : public RefObj
{
public:
    virtual void markForReload() { m_reload = true; }
    void onReady(int32_t channel) noexcept { m_channel = channel; }
    void onDisconnected() noexcept { m_channel = -1; }
    int32_t channel() const noexcept { return m_channel; }
    bool reloadWanted() const noexcept { return m_reload; }

private:
    int32_t m_channel = -1;
    bool m_reload = true;
};

class GroupsManager : public RefObj
{
public:
    void setOwner(BasePersona* owner) noexcept { m_owner = owner; }
    void resume() {}
    void onPersonaDisconnected() {}
    void setFlushTime(uint64_t time, uint64_t value) {}
    BasePersona* owner() const noexcept { return m_owner; }
    // User events 118, 119, 120 and 125 (item type 1, 2, 3).
    virtual void onGroupsListChanged() {}
    virtual void onGroupItemsChanged(uint64_t groupId, uint32_t itemType) {}

private:
    BasePersona* m_owner = nullptr;
};

// ---- account: in DVL/UI/Client/AccountInfo.h and
// DVL/UI/Client/ProductsManager.h

class AccountInfo;
class ProductsManager;

} // namespace DVL::UI
