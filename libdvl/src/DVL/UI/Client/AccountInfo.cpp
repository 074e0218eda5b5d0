/*
 * Keeps one account's record in step with the service. load() sends a request when the flags allow
 * it; the answer is parsed on the network thread and posted to the UI thread, where update()
 * stores it and calls onChanged(). The connected services can also be changed in place, by local
 * calls or by events, without a load. The flags carry the state between calls: onReady() opens the
 * way for loads, onDisconnected() closes it, and markForReload() asks for a fresh one.
 */
#include "DVL/UI/Client/AccountInfo.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Contacts/BlockList.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

namespace {

constexpr uint16_t kAccountInfoApiCode = 8;
const char* const kGoogle = "google_oauth2";
const char* const kApple = "apple";

class AccountInfoLoadRequest : public DVLClientRequest
{
public:
    AccountInfoLoadRequest(NetClient& netClient, uint32_t clientNumber, uint64_t account, int32_t channel)
        : DVLClientRequest("AccountInfoLoad", netClient, new ZWT::PKT::APIRequest(kAccountInfoApiCode, 0),
                           clientNumber),
          m_account(account)
    {
        packet().setChannel(static_cast<uint8_t>(channel));
    }

    void onOk(ZWT::PKT::Ok& packet) override
    {
        ZWT::KVReader reader = packet.entries();
        // Parsed before anything is posted, so an entry that makes read() raise leaves the stored
        // record untouched.
        auto info = std::make_shared<const AccountInfo::Info>(AccountInfo::Info::read(reader));
        const uint64_t account = m_account;
        // The step carries the account and client number rather than a pointer, and looks the
        // AccountInfo up again on the UI thread; if it is gone by then, the answer is dropped.
        postUICall([info, account](NetClient& nc, uint32_t clientNumber) {
            if (AccountInfo* accountInfo = nc.findAccountInfo(clientNumber, account))
                accountInfo->update(*info);
        });
    }

private:
    const uint64_t m_account;
};

} // namespace


AccountInfo::AccountInfo(NetClient& netClient, uint32_t clientNumber)
    : m_netClient(&netClient), m_clientNumber(clientNumber)
{
    // The smart pointer takes over a reference without adding one, so the one it will release is
    // added here.
    netClient.addRef();
    LOG(Log::MA1, "DVL::UI::AcountInfo[%p]::AcountInfo()", static_cast<void*>(this));
}

AccountInfo::~AccountInfo() { LOG(Log::MA1, "DVL::UI::AcountInfo[%p]::~AcountInfo()", static_cast<void*>(this)); }

void AccountInfo::init(uint64_t account)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_account = account;
    m_blockList.attach(createBlockList(account));
    LOG(Log::DBG, "DVL::UI::AccountInfo[%p] inited for account %lu", static_cast<void*>(this), account);
    onInited();
}

void AccountInfo::onReady(int32_t channel)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The flag and the channel are both set before load(), which checks the one and sends on the
    // other. A repeated call sends nothing unless a load is needed.
    m_flags |= READY;
    m_channel = channel;
    load();
    if (m_blockList)
        m_blockList->onReady(channel);
}

void AccountInfo::onDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_channel = -1;
    // The answer to a load in flight is no longer awaited, so the need is put back: flags 0x5
    // (ready, in flight) become 0x7 here and 0x2 (needed) below, and the next onReady() loads
    // again.
    if (m_flags & LOAD_IN_FLIGHT)
        m_flags |= LOAD_NEEDED;
    m_flags &= ~(READY | LOAD_IN_FLIGHT);
    if (m_blockList)
        m_blockList->onDisconnected();
}

void AccountInfo::onChangedEvent(uint64_t)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI Receive Account Info %lu chnaged event", m_account);
    markForReload();
}

void AccountInfo::markForReload()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // The need is recorded even when load() can't send now. It then waits for onReady(), or for
    // update() if a load is in flight; several calls in that time lead to one load.
    m_flags |= LOAD_NEEDED;
    load();
}

void AccountInfo::load()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // Goes on only when the three bits are exactly ready and needed: 0x3 passes, while 0x2 (not
    // ready), 0x1 (not needed) and 0x7 (one in flight) return. Sending turns 0x3 into 0x5, so a
    // second call returns here.
    if ((m_flags & (READY | LOAD_NEEDED | LOAD_IN_FLIGHT)) != (READY | LOAD_NEEDED))
        return;
    m_flags = (m_flags & ~LOAD_NEEDED) | LOAD_IN_FLIGHT;
    (new AccountInfoLoadRequest(*m_netClient, m_clientNumber, m_account, m_channel))->send();
}

void AccountInfo::update(const Info& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if (info == m_info) {
        LOG(Log::EVT, "DVL::UI AcountInfo %lu unchanged", m_account);
    } else {
        m_info = info;
        LOG(Log::INF, "DVL::UI AcountInfo %lu updated", m_account);
    }
    // The in-flight bit must go before load(), which would otherwise return at once. If a change
    // was reported while the request was out, the flags go from 0x7 to 0x3 and load() sends again,
    // as this answer may predate the change.
    m_flags &= ~LOAD_IN_FLIGHT;
    load();
    onChanged();
}

void AccountInfo::onChanged() { LOG(Log::INF, "DVL::UI account info %lu changed", m_account); }

AccountInfo::Service* AccountInfo::findService(const Utils::SharedString& name)
{
    for (Service& service : m_info.services)
        if (service.name == name)
            return &service;
    return nullptr;
}

void AccountInfo::setService(bool google, const Utils::SharedString& text)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const Utils::SharedString name(google ? kGoogle : kApple);
    // Changes only the local record; the next load answer that differs replaces it whole. The
    // pointer from findService() points into the vector, so it must not be kept across a push_back
    // or erase.
    if (Service* service = findService(name))
        service->value = text;
    else
        m_info.services.push_back({name, text});
    onChanged();
}

void AccountInfo::removeService(bool google)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const Utils::SharedString name(google ? kGoogle : kApple);
    auto& services = m_info.services;
    for (auto it = services.begin(); it != services.end(); ++it)
        if (it->name == name) {
            // erase() invalidates the iterator, so the loop must end here. Only the first match is
            // removed.
            services.erase(it);
            break;
        }
    // Reported even if the service was not in the list, unlike in onServiceDisconnected().
    onChanged();
}

void AccountInfo::onServiceChanged(const Utils::SharedString& name, const Utils::SharedString& value)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    Service* service = findService(name);
    // An event that repeats a value already stored, for example by setService(), is not reported a
    // second time.
    if (service && service->value == value) {
        LOG(Log::EVT, "DVL::UI Receive Account Info %lu service [%s] unchanged", m_account, name.c_str());
        return;
    }
    if (service) {
        LOG(Log::EVT, "DVL::UI Receive Account Info %lu service [%s] updated", m_account, name.c_str());
        service->value = value;
    } else {
        LOG(Log::EVT, "DVL::UI Receive Account Info %lu service [%s] added", m_account, name.c_str());
        m_info.services.push_back({name, value});
    }
    onChanged();
}

void AccountInfo::onServiceDisconnected(const Utils::SharedString& name)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI Receive Account Info %lu service [%s] disconnected", m_account, name.c_str());
    auto& services = m_info.services;
    for (auto it = services.begin(); it != services.end(); ++it)
        if (it->name == name) {
            services.erase(it);
            onChanged();
            return;
        }
}

} // namespace DVL::UI
