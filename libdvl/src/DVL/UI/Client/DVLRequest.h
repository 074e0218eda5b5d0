#pragma once
// DVL::UI::DVLRequest: a request of the client model. It belongs to an
// account, goes out through that account's request queue on its resolver
// (which holds it while the account has no usable channel), keeps the
// NetClient alive, and delivers its results on the UI thread only while
// the client object is still attached.
//
// Thread: created on the UI thread; from send() on it lives on the network
// thread. Ownership: the core's request rules (released after its final
// reply or abort); it holds counted references to the NetClient (and the
// persona for a persona request).

#include "DVL/BaseRequest.h"
#include "DVL/ProgressStatus.h"
#include "RefObj.h"

#include <cstdint>
#include <functional>

namespace DVL::UI {

class BasePersona;
class NetClient;

class DVLRequest : public BaseRequest
{
public:
    using StatusCallback = std::function<void(const ProgressStatus&)>;

    // Holds one status callback for the closures that deliver it.
    class StatusCallbeckStorage : public RefObj
    {
    public:
        explicit StatusCallbeckStorage(StatusCallback callback) : callback(std::move(callback)) {}
        StatusCallback callback;
    };

    DVLRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet);
    ~DVLRequest() override;

    // Posts the request to the network thread; returns its request number
    // (the packet's request id) at once, whatever happens to it later.
    uint32_t send();

    virtual uint64_t ownerId() const { return 0; }
    virtual void hook() {}
    virtual void sendOnChannel(uint32_t channel);
    // The request queue's abort (a cancel, or the account going away); the
    // session core's own aborts go to BaseRequest::abort.
    virtual void abort() { BaseRequest::abort(); }
    bool channelRequired() const noexcept { return m_channelRequired; }
    NetClient& netClient() const noexcept { return *m_netClient; }

    // A request whose only result is a status, delivered to the callback on
    // the UI thread while the client is attached.
    static uint32_t sendWithStatus(NetClient& netClient, ZWT::PKT::BasePacket* packet, StatusCallback callback);

protected:
    void setChannelRequired() noexcept { m_channelRequired = true; }

private:
    RefObj::Ptr<NetClient> m_netClient;
    bool m_channelRequired = false;
};

class DVLPersonaRequest : public DVLRequest
{
public:
    DVLPersonaRequest(const char* name, BasePersona& persona, ZWT::PKT::BasePacket* packet);
    ~DVLPersonaRequest() override;

    uint64_t ownerId() const override;
    bool canSend() override;
    // Runs callback(persona) on the UI thread while the persona's client is
    // alive.
    void postUICall(std::function<void(BasePersona&)> callback);
    BasePersona& persona() const noexcept { return *m_persona; }

private:
    RefObj::Ptr<BasePersona> m_persona;
};

class DVLClientRequest : public DVLRequest
{
public:
    DVLClientRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet, uint32_t clientNumber)
        : DVLRequest(name, netClient, packet), m_clientNumber(clientNumber)
    {
    }
    void postUICall(std::function<void(NetClient&, uint32_t)> callback);
    uint32_t clientNumber() const noexcept { return m_clientNumber; }

private:
    const uint32_t m_clientNumber;
};

} // namespace DVL::UI
