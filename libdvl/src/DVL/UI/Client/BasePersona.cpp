/*
 * Holds the model parts of one account (users, contacts, calls, meetings, groups, profile, account
 * info) and passes connection changes on to them. init() builds the parts and must come before
 * setReady() and onDisconnected(), which use the users list unchecked; the other parts may be
 * absent. A channel is assigned first, setReady() then lets the parts work, and
 * onMissedEventsProcessed() marks the catch-up as done. onDisconnected() undoes these states but
 * keeps the sync time, which initSyncTime() compares with the login time at a later connect.
 */
#include "DVL/UI/Client/BasePersona.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "DVL/UI/Meetings/AMeetingsManager.h"
#include "Utils/IntrusiveList.h"
#include "DVL/UI/Chats/MessageSearch.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "Log/Log.h"
#include "ZWT/Timestamp.h"

#include <vector>

namespace DVL::UI {

std::atomic<uint32_t> BasePersona::s_live{0};

BasePersona::BasePersona(NetClient& netClient, uint64_t account, uint32_t clientNumber)
    : m_netClient(&netClient), m_account(account), m_clientNumber(clientNumber)
{
    netClient.addRef();
    ++s_live;
    // Account 0 also counts as main. The choice is made once here; setAccount() does not revisit
    // it.
    if (account == 0 || account == netClient.myUID())
        m_flags |= MAIN;
    LOG(Log::MA1, "DVL::UI::Persona[%p]::Persona(%lu)", static_cast<void*>(this), account);
}

BasePersona::~BasePersona()
{
    LOG(Log::MA1, "DVL::UI::APersona[%p]::~APersona(%lu)", static_cast<void*>(this), m_account);
    // The parts with a pointer back to this persona are detached before they are released, because
    // another holder of a reference could keep them alive after the persona is gone.
    if (m_meetings)
        m_meetings->detachPersona();
    m_meetings.reset();
    m_callHistory.reset();
    if (m_contactsList)
        m_contactsList->setOwner(nullptr);
    m_contactsList.reset();
    if (m_usersList)
        m_usersList->setOwner(nullptr);
    m_usersList.reset();
    m_profile.reset();
    if (m_groups)
        m_groups->setOwner(nullptr);
    m_groups.reset();
    m_accountInfo.reset();
    --s_live;
}

void BasePersona::init()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_profile.reset(createPersonaProfile());
    if (isMain())
        initAccountInfo();
    // The one list that is required: createUsersList() must not return null, as the result is used
    // without a check here and later.
    m_usersList.attach(createUsersList());
    m_usersList->setOwner(this);
    m_contactsList.attach(createContactsList());
    if (m_contactsList)
        m_contactsList->setOwner(this);
    m_callHistory.attach(createCallHistory());
    m_meetings.attach(createMeetingsManager());
    m_groups.attach(createGroupsManager());
    if (m_groups)
        m_groups->setOwner(this);
    // Comes last, once the list has its owner and the other parts have been created.
    m_usersList->createMe();
}

void BasePersona::initAccountInfo()
{
    // A second call keeps the existing object and the data it has loaded.
    if (m_accountInfo)
        return;
    m_accountInfo.attach(createAccountInfo());
    if (m_accountInfo)
        m_accountInfo->init(m_account);
}

AUsersList* BasePersona::createUsersList() { return new AUsersList(*m_netClient, m_clientNumber); }

PersonaProfile* BasePersona::createPersonaProfile() { return new PersonaProfile(*this); }

AccountInfo* BasePersona::createAccountInfo()
{
    AClient* client = m_netClient->client();
    // Account info is made only for client number 0 and while the NetClient has a client;
    // otherwise the persona goes without one.
    return client && m_clientNumber == 0 ? client->createAccountInfo() : nullptr;
}

void BasePersona::setAccount(uint64_t account)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_account = account;
    if (m_callHistory)
        m_callHistory->setAccount(account);
}

AUser* BasePersona::me() const { return m_usersList ? m_usersList->me() : nullptr; }

void BasePersona::onClientConnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (isMain())
        m_channel = 0;
    if (m_callHistory)
        m_callHistory->loadFlushTime();
}

void BasePersona::setChannel(int32_t channel)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::INF, "DVL::UI persona %lu assign channel id %u", m_account, channel);
    // A new channel brings a removed persona back. READY is left alone: the profile's first load
    // starts now, ahead of setReady().
    m_flags &= ~REMOVED;
    m_channel = channel;
    if (m_profile)
        m_profile->startInitialLoad();
}

void BasePersona::onMainSessionReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    setChannel(0);
    if (m_accountInfo) {
        // Marked before onReady(), so that on a fresh connection the mark only sets the flag and
        // onReady() sends the single load on channel 0. When setReady() calls onReady() again
        // later, nothing more is sent unless a new need has come up.
        m_accountInfo->markForReload();
        m_accountInfo->onReady(0);
    }
}

void BasePersona::setReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Set before the parts are told, so that a part asking isReady() from its callback gets true.
    m_flags |= READY;
    LOG(Log::INF, "DVL::UI::Persona[%p] %lu is ready", static_cast<void*>(this), m_account);
    m_usersList->onPersonaReady();
    if (m_contactsList)
        m_contactsList->onPersonaReady();
    if (m_callHistory)
        m_callHistory->onPersonaReady(m_channel);
    if (m_meetings)
        m_meetings->onPersonaReady();
    if (m_accountInfo)
        m_accountInfo->onReady(m_channel);
    if (m_profile)
        m_profile->onPersonaReady();
    if (m_groups)
        m_groups->resume();
    // The searches are copied first, each with its own reference, because a callback may unlink or
    // release a search, and walking the live list would then follow a stale next pointer. The
    // added reference is taken over by the vector's pointer.
    std::vector<RefObj::Ptr<ASearchRequest>> searches;
    for (ASearchRequest* search = m_firstSearch; search; search = search->next) {
        search->addRef();
        searches.emplace_back(search);
    }
    for (const auto& search : searches)
        search->onPersonaReady();
}

void BasePersona::linkSearch(ASearchRequest* search) noexcept { Utils::linkBack(m_firstSearch, m_lastSearch, search); }

void BasePersona::unlinkSearch(ASearchRequest* search) noexcept { Utils::unlinkNode(m_firstSearch, m_lastSearch, search); }

void BasePersona::onDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Both flags and the channel are reset before the parts are told. With READY gone,
    // updateSyncTime() and onFlushTime() ignore their input until the persona is ready again.
    m_flags &= ~(READY | MISSED_EVENTS_DONE);
    m_channel = -1;
    m_usersList->onPersonaDisconnected();
    if (m_contactsList)
        m_contactsList->onPersonaDisconnected();
    if (m_callHistory)
        m_callHistory->onPersonaDisconnected();
    if (m_meetings)
        m_meetings->onPersonaDisconnected();
    if (m_accountInfo)
        m_accountInfo->onDisconnected();
    if (m_profile)
        m_profile->onPersonaDisconnected();
    if (m_groups)
        m_groups->onPersonaDisconnected();
}

bool BasePersona::initSyncTime()
{
    DVL::Client* core = m_netClient->core();
    const uint64_t login = core ? core->getServerTime().value() : 0;
    // Zero means no sync time yet. The first call takes the login time and returns true; a later
    // one returns true only if the two are equal. With a sync time of 5 << 32 and a new login time
    // of 6 << 32 it returns false and keeps the old value. Without a core client the login time is
    // 0, so the sync time stays unset and the next call tries again.
    if (m_syncTime == 0) {
        m_syncTime = login;
        LOG(Log::EVT, "DVL::UI::Persona[%p] %lu set sync time to login time %u.%u", static_cast<void*>(this),
            m_account, static_cast<uint32_t>(login >> 32), static_cast<uint32_t>(login));
        return true;
    }
    LOG(Log::DBG, "DVL::UI::Persona[%p] %lu have sync time %u.%u %016lX login time %016lX", static_cast<void*>(this),
        m_account, static_cast<uint32_t>(m_syncTime >> 32), static_cast<uint32_t>(m_syncTime), m_syncTime, login);
    return m_syncTime == login;
}

void BasePersona::updateSyncTime(uint64_t time)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The sync time only moves forward here: an equal or older time is ignored, so events arriving
    // out of order can't set it back.
    if (!isReady() || time <= m_syncTime)
        return;
    m_syncTime = time;
    LOG(Log::DBG, "DVL::UI::Persona[%p] %lu set sync time to %u.%u", static_cast<void*>(this), m_account,
        static_cast<uint32_t>(time >> 32), static_cast<uint32_t>(time));
}

void BasePersona::onFlushTime(uint64_t time, uint64_t value)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (!isReady()) {
        LOG(Log::WRN, "DVL::UI::Persona[%p] %lu ignore flush time for not ready persona", static_cast<void*>(this),
            m_account);
        return;
    }
    // May leave the sync time as it is if the flush time is older; the call history and the groups
    // get the flush time either way.
    updateSyncTime(time);
    if (m_callHistory)
        m_callHistory->setFlushTime(time);
    if (m_groups)
        m_groups->setFlushTime(time, value);
}

void BasePersona::onMissedEventsProcessed()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI missed events for persona %lu processed", m_account);
    // Set before the parts go on. The groups are resumed here as well as in setReady(), so
    // resume() has to cope with being called twice in one connection.
    m_flags |= MISSED_EVENTS_DONE;
    if (m_profile)
        m_profile->load();
    if (m_meetings)
        m_meetings->onMissedEventsProcessed();
    if (m_groups)
        m_groups->resume();
}

} // namespace DVL::UI
