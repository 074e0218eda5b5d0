/*
 * Carries a client request to the network thread and its results back to the UI thread. send()
 * posts the request to the queue of its owner's resolver, and sendOnChannel() passes it on to the
 * core's own send. Results travel back in closures that hold their own references and check the
 * client again when they run, since it can go away while they wait.
 */
#include "DVL/UI/Client/DVLRequest.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"

#include <memory>

namespace DVL::UI {

namespace {

// A request whose replies all go to one status callback.
class FDVLRequest : public DVLRequest
{
public:
    FDVLRequest(NetClient& netClient, ZWT::PKT::BasePacket* packet, StatusCallback callback)
        : DVLRequest("FDVLRequest", netClient, packet), m_storage(new StatusCallbeckStorage(std::move(callback)))
    {
    }
    void onSuccess(const ProgressStatus& status) override { onStatus(status); }
    void onError(const ProgressStatus& status) override { onStatus(status); }

private:
    void onStatus(const ProgressStatus& status)
    {
        AClient* client = netClient().client();
        if (!client)
            return;
        // The closure shares the callback through a counted reference, so it can still run after
        // this request has been released.
        RefObj::Ptr<StatusCallbeckStorage> storage = m_storage;
        RefObj::Ptr<NetClient> nc(&netClient());
        netClient().addRef();
        client->postToUI([storage, nc, status] {
            // Checked a second time because the client may have been detached between the post and
            // this call.
            if (nc->client())
                storage->callback(status);
        });
    }

    RefObj::Ptr<StatusCallbeckStorage> m_storage;
};

} // namespace

// The NetClient's core must exist at this point, as it is dereferenced to build the base class.
DVLRequest::DVLRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet)
    : BaseRequest(name, netClient.core()->impl(), packet), m_netClient(&netClient)
{
    // A Ptr made from a raw pointer takes over a reference without adding one, so each such spot
    // needs its own addRef.
    netClient.addRef();
}

DVLRequest::~DVLRequest() = default;

uint32_t DVLRequest::send()
{
    // Number and NetClient are copied first: once posted, the request may be released on the
    // network thread before this function returns.
    const uint32_t number = requestId();
    RefObj::Ptr<NetClient> nc = m_netClient;
    DVLRequest* request = this;
    nc->postIO([nc, request] {
        if (!nc->client()) {
            // The request never entered a queue, so nobody else would release it.
            request->release();
            return;
        }
        nc->getResolver(request->ownerId())->requests().add(request);
    });
    return number;
}

void DVLRequest::sendOnChannel(uint32_t channel)
{
    ASSERT_ON(netClient().io());
    if (m_channelRequired)
        packet().setChannel(static_cast<uint8_t>(channel));
    BaseRequest::send();
}

uint32_t DVLRequest::sendWithStatus(NetClient& netClient, ZWT::PKT::BasePacket* packet, StatusCallback callback)
{
    return (new FDVLRequest(netClient, packet, std::move(callback)))->send();
}

DVLPersonaRequest::DVLPersonaRequest(const char* name, BasePersona& persona, ZWT::PKT::BasePacket* packet)
    : DVLRequest(name, persona.netClient(), packet), m_persona(&persona)
{
    persona.addRef();
}

DVLPersonaRequest::~DVLPersonaRequest() = default;

uint64_t DVLPersonaRequest::ownerId() const { return m_persona->account(); }

// Writes the resolver's current channel into the packet only when that channel is ready, so a
// request that had to wait goes out on the channel valid now.
bool DVLPersonaRequest::canSend()
{
    ASSERT_ON(netClient().io());
    Resolver* resolver = netClient().getResolver(m_persona->account());
    if (!resolver->isChannelReady())
        return false;
    packet().setChannel(static_cast<uint8_t>(resolver->channel()));
    return true;
}

void DVLPersonaRequest::postUICall(std::function<void(BasePersona&)> callback)
{
    ASSERT_ON(netClient().io());
    const uint32_t number = m_persona->clientNumber();
    if (!netClient().isAlive(number))
        return;
    RefObj::Ptr<NetClient> nc(&netClient());
    netClient().addRef();
    RefObj::Ptr<BasePersona> persona = m_persona;
    // The client number is captured so the closure is tied to the client that made the request,
    // not to a later one.
    netClient().postUI(number, [nc, persona, number, callback = std::move(callback)] {
        if (nc->isAlive(number))
            callback(*persona);
    });
}

// Same double check as the persona version, but the callback receives the NetClient and the client
// number.
void DVLClientRequest::postUICall(std::function<void(NetClient&, uint32_t)> callback)
{
    ASSERT_ON(netClient().io());
    const uint32_t number = m_clientNumber;
    if (!netClient().isAlive(number))
        return;
    RefObj::Ptr<NetClient> nc(&netClient());
    netClient().addRef();
    netClient().postUI(number, [nc, number, callback = std::move(callback)] {
        if (nc->isAlive(number))
            callback(*nc, number);
    });
}

} // namespace DVL::UI
