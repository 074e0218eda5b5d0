#pragma once
// Model objects of the later subsystems (chats, telephony, contacts,
// account) as the client-model core calls them. Each keeps the
// interface the core needs and the least body: it records what it was told
// and logs at DBG. Their own subsystems replace these bodies.
//
// Thread: UI thread unless said otherwise. Ownership: reference counted;
// the AClient or a persona holds them.

#include "DVL/UI/AttachmentDownloader.h"
#include "DVL/UI/UploadersMap.h"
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

// ---- chats and users (subsystem 7)

class AUser : public RefObj
{
public:
    explicit AUser(uint64_t uid) : m_uid(uid) {}
    uint64_t uid() const noexcept { return m_uid; }
    void setProfileWanted(bool now) noexcept { m_profileWanted = true; }
    bool profileWanted() const noexcept { return m_profileWanted; }

private:
    const uint64_t m_uid;
    bool m_profileWanted = false;
};

class AUsersList : public RefObj
{
public:
    AUsersList(NetClient& netClient, uint32_t clientNumber);
    ~AUsersList() override;
    void setOwner(BasePersona* owner) noexcept { m_owner = owner; }
    void createMe(uint64_t account);
    AUser* me() const noexcept { return m_me.get(); }
    void onPersonaReady() {}
    void onPersonaDisconnected() {}
    AUser* findOrCreateUser(uint64_t uid, int mode);
    void syncWatchedContact(AUserInfo& info) {}
    // Stores the own status; applied to the own user when ready.
    void setSelfStatus(RefObj::Ptr<ContactStatus> status);
    ContactStatus* selfStatus() const noexcept { return m_selfStatus.get(); }
    size_t rosterSize() const noexcept { return 0; }
    size_t tmpUsers() const noexcept { return m_users.size(); }
    BasePersona* owner() const noexcept { return m_owner; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    // A user info copy from the resolver: kept as the user's current info.
    void syncUserInfo(AUserInfo& info);
    AUserInfo* userInfo(uint64_t uid) const;
    uint32_t userInfoSyncs() const noexcept { return m_infoSyncs; }

private:
    RefObj::Ptr<ContactStatus> m_selfStatus;
    BasePersona* m_owner = nullptr;
    const uint32_t m_clientNumber;
    RefObj::Ptr<AUser> m_me;
    std::map<uint64_t, RefObj::Ptr<AUser>> m_users;
    std::map<uint64_t, RefObj::Ptr<AUserInfo>> m_infos;
    uint32_t m_infoSyncs = 0;
};

class AChat;

class BaseChatsList : public RefObj
{
public:
    BaseChatsList();
    ~BaseChatsList() override;
    void setOwner(BasePersona* owner) noexcept { m_owner = owner; }
    BasePersona* owner() const noexcept { return m_owner; }
    void onOwnerReady() {}
    void onOwnerDisconnected() {}
    AChat* findChat(const UserChatID& chat) { return nullptr; }
    AChat* findOrCreateChat(const UserChatID& chat, bool flag) { return nullptr; }
    size_t size() const noexcept { return 0; }

    // Chat info copies from the resolver: a chat is known once its info
    // came. The operations on a chat answer false for an unknown chat.
    void syncChatInfo(AChatInfo& info);
    bool touchChat(const UserChatID& chat, uint64_t time);
    bool dropChat(const UserChatID& chat);
    bool updateGuest(const UserChatID& chat, AGuestInfo& guest);
    bool setMemberMRS(const UserChatID& chat, uint64_t uid, uint64_t value, uint64_t time);
    AChatInfo* chatInfo(const UserChatID& chat) const;
    uint32_t chatInfoSyncs() const noexcept { return m_infoSyncs; }
    // What reached each chat: "touch", "drop", "guest", "mrs" with values.
    std::vector<std::string> chatEvents;

private:
    BasePersona* m_owner = nullptr;
    std::map<UserChatID, RefObj::Ptr<AChatInfo>> m_infos;
    uint32_t m_infoSyncs = 0;
};

class ScheduledMessageManager
{
public:
    ScheduledMessageManager(NetClient& netClient, uint64_t account) {}
    void onReady(int32_t channel) {}
    void onDisconnected() {}
    void clear() {}
};

// ---- telephony (subsystem 8)

class APhoneCallManager : public RefObj
{
public:
    // The client closed; called on the UI thread.
    virtual void onClientClosed() {}
};

// A chat-call plug-in of the bridge, owned by it.
class NCPlugin
{
public:
    virtual ~NCPlugin() = default;
};

class PhoneCallPlugin : public NCPlugin
{
public:
    explicit PhoneCallPlugin(APhoneCallManager& manager) : m_manager(&manager) { manager.addRef(); }

private:
    RefObj::Ptr<APhoneCallManager> m_manager;
};

class ANLCache : public RefObj
{
public:
    void onClientReady() noexcept { m_ready = true; }
    void onClientDisconnected() noexcept { m_ready = false; }
    bool isReady() const noexcept { return m_ready; }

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

private:
    bool m_connected = false;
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
};

// ---- contacts and groups (subsystem 10)

class AContactsList : public RefObj
{
public:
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
    void markForReload() noexcept { m_reload = true; }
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

private:
    BasePersona* m_owner = nullptr;
};

// ---- account (rest of subsystem 5): in DVL/UI/AccountInfo.h and
// DVL/UI/ProductsManager.h

class AccountInfo;
class ProductsManager;

class APersonalInvite : public RefObj
{
public:
    APersonalInvite(NetClient& netClient, const PersonalInviteRecord& invite);
    const std::string& uuid() const noexcept { return m_uuid; }
    void stopTimer() {}
    // The invite list of the client.
    APersonalInvite* m_prev = nullptr;
    APersonalInvite* m_next = nullptr;

private:
    std::string m_uuid;
};

} // namespace DVL::UI
