#pragma once
// DVL::UI::BasePersona: one account as the client model sees it: the main
// account of a client (channel 0) or an additional account on a channel of
// its own. It owns the per-account model objects and carries the channel,
// the sync time and readiness.
//
// Thread: UI thread. Ownership: reference counted; the AClient holds its
// personas; requests and closures find them again by (client number,
// account) rather than holding them.

#include "DVL/UI/Calls/ACallHistory.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>

namespace DVL::UI {

class ASearchRequest;
class NetClient;
class PersonaProfile;

class BasePersona : public RefObj
{
public:
    static constexpr uint32_t READY = 0x1, REMOVED = 0x2, MAIN = 0x4, MISSED_EVENTS_DONE = 0x8;

    BasePersona(NetClient& netClient, uint64_t account, uint32_t clientNumber);
    ~BasePersona() override;

    void init();
    void initAccountInfo();
    void setAccount(uint64_t account);
    uint64_t account() const noexcept { return m_account; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    int32_t channel() const noexcept { return m_channel; }
    uint32_t flags() const noexcept { return m_flags; }
    bool isReady() const noexcept { return (m_flags & READY) != 0; }
    bool isRemoved() const noexcept { return (m_flags & REMOVED) != 0; }
    void setRemoved() noexcept { m_flags |= REMOVED; }
    bool isMain() const noexcept { return (m_flags & MAIN) != 0; }
    uint64_t syncTime() const noexcept { return m_syncTime; }
    void setSyncTime(uint64_t time) noexcept { m_syncTime = time; }

    AUser* me() const;
    AUsersList* usersList() const noexcept { return m_usersList.get(); }
    AContactsList* contactsList() const noexcept { return m_contactsList.get(); }
    AccountInfo* accountInfo() const noexcept { return m_accountInfo.get(); }
    PersonaProfile* profile() const noexcept { return m_profile.get(); }
    ACallHistory* callHistory() const noexcept { return m_callHistory.get(); }
    AMeetingsManager* meetings() const noexcept { return m_meetings.get(); }
    GroupsManager* groups() const noexcept { return m_groups.get(); }
    NetClient& netClient() const noexcept { return *m_netClient; }

    void onClientConnected();
    void setChannel(int32_t channel);
    void onMainSessionReady();
    void setReady();
    virtual void onDisconnected();
    bool initSyncTime();
    void updateSyncTime(uint64_t time);
    void onFlushTime(uint64_t time, uint64_t value);
    // The live message searches; each links itself and unlinks at close.
    void linkSearch(ASearchRequest* search) noexcept;
    void unlinkSearch(ASearchRequest* search) noexcept;

    // Hooks and factories.
    virtual void onProfileLoaded() {}
    virtual void onStateChanged() {}
    virtual void onMissedEventsProcessed();

    // Live personas of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    virtual AUsersList* createUsersList();
    virtual AContactsList* createContactsList() { return nullptr; }
    virtual ACallHistory* createCallHistory() { return nullptr; }
    virtual AMeetingsManager* createMeetingsManager() { return nullptr; }
    virtual PersonaProfile* createPersonaProfile();
    virtual GroupsManager* createGroupsManager() { return nullptr; }
    virtual AccountInfo* createAccountInfo();

private:
    RefObj::Ptr<NetClient> m_netClient;
    uint64_t m_account;
    uint64_t m_syncTime = 0;
    std::unique_ptr<PersonaProfile> m_profile;
    RefObj::Ptr<AUsersList> m_usersList;
    RefObj::Ptr<AContactsList> m_contactsList;
    RefObj::Ptr<ACallHistory> m_callHistory;
    RefObj::Ptr<AMeetingsManager> m_meetings;
    RefObj::Ptr<GroupsManager> m_groups;
    RefObj::Ptr<AccountInfo> m_accountInfo;
    ASearchRequest* m_firstSearch = nullptr;
    ASearchRequest* m_lastSearch = nullptr;
    int32_t m_channel = -1;
    uint32_t m_flags = 0;
    const uint32_t m_clientNumber;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
