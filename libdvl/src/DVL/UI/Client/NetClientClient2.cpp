// The bridge and its second client: attach and detach on the network
// thread, the guarded posts to the second client's thread.

#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

namespace DVL::UI {

AClient2* NetClient::client2Of(uint32_t clientNumber) const noexcept
{
    AClient2* client2 = m_client2.load();
    if (clientNumber == 0 || !client2 || !m_client.load() || client2->id() != clientNumber)
        return nullptr;
    return client2;
}

void NetClient::setClient2(AClient2* client2, const std::shared_ptr<Utils::TwoPartyBarrier>& barrier)
{
    ASSERT_ON(m_io);
    bool stored = false;
    auto store = [&] {
        // A detach always takes effect: the client is about to go.
        if (client2 && !m_client.load()) {
            LOG(Log::DBG, "DVL::UI::NetClient[%p] ignore setClient2(%p) for not alive client", static_cast<void*>(this),
                static_cast<void*>(client2));
            return;
        }
        LOG(Log::DBG, "DVL::UI::NetClient[%p] set new client2 %p", static_cast<void*>(this),
            static_cast<void*>(client2));
        m_client2.store(client2);
        stored = true;
    };
    // The store happens only while the caller still waits for it: a caller
    // that gave up must not find its client attached (or detached) later.
    if (barrier) {
        if (!barrier->arriveAfter(store)) {
            LOG(Log::WRN, "DVL::UI::NetClient[%p] setClient2(%p) came after its caller gave up, ignored",
                static_cast<void*>(this), static_cast<void*>(client2));
            return;
        }
    } else {
        store();
    }
    if (stored && client2)
        for (auto& resolver : m_resolvers)
            resolver->initForClient2();
}

void NetClient::io_post2Client2(std::function<void(AClient2&)> fn)
{
    ASSERT_ON(m_io);
    AClient2* client2 = m_client2.load();
    if (!client2)
        return;
    uix_safePost2UI(client2->id(), [fn = std::move(fn)](NetClient& nc, uint32_t number) {
        if (AClient2* target = nc.client2Of(number))
            fn(*target);
    });
}

} // namespace DVL::UI
