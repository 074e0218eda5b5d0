#pragma once
// DVL::BaseRequest: a command to the service that expects replies: its
// packet, and the code that reacts to the reply packets carrying its request
// id. DVL::GenericRequest: a one-shot request that reports its outcome to
// the listener's request-progress operation under its request number.
//
// Life of a request: made on any thread (the request id is taken at once
// from the client's number counter), start() posts send() to the network
// thread, where it is either registered with the transport and its packet
// queued, or - when canSend() refuses - aborted ("Command aborted") and
// freed. Replies go through handlePacket(); the final one, or the closing
// of the connection, ends it.
//
// Thread: constructed anywhere; from start() on, the network thread only.
// Ownership: not reference counted. Whoever holds it last (the transport's
// pending map, or send() when refused) ends it with release(). The request
// owns one reference of its packet.

#include "DVL/ProgressStatus.h"
#include "ZWT/PKT/BasePacket.h"

#include <atomic>
#include <cstdint>

namespace ZWT::PKT {
class Error;
class Ok;
} // namespace ZWT::PKT

namespace DVL {

class ClientImpl;

class BaseRequest
{
public:
    // Takes over the packet reference; writes the new request id into the
    // packet header.
    BaseRequest(const char* name, ClientImpl& client, ZWT::PKT::BasePacket* packet);
    BaseRequest(const BaseRequest&) = delete;
    BaseRequest& operator=(const BaseRequest&) = delete;

    virtual void onSuccess(const ProgressStatus& status);
    // Default: the success status of the Ok packet, then onSuccess.
    virtual void onOk(ZWT::PKT::Ok& packet);
    virtual void onError(const ProgressStatus& status);
    // Default: the error status of the Error packet, then onError.
    virtual void onErr(ZWT::PKT::Error& packet);
    virtual void onOther(ZWT::PKT::BasePacket& packet);
    // Default: the session is ready (state 5).
    virtual bool canSend();
    virtual ~BaseRequest();
    virtual void release();
    // Routes one reply by type; returns whether it was the final one.
    virtual bool handlePacket(ZWT::PKT::BasePacket& packet);

    // Posts send() to the network thread.
    void start();
    // Network thread: registers the request and queues its packet, or
    // aborts and releases it when it may not go out now.
    void send();
    // Reports status 4, code 0x10004, "Command aborted" through onError.
    void abort();

    const char* name() const noexcept { return m_name; }
    uint32_t requestId() const noexcept { return m_packet->requestId(); }
    ZWT::PKT::BasePacket& packet() const noexcept { return *m_packet; }
    ClientImpl& client() const noexcept { return m_client; }

    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    // The success status of an Ok reply, with the owner of its channel.
    ProgressStatus successStatus(const ZWT::PKT::Ok& packet) const;
    // The error status of an Error reply; logs a final failure.
    ProgressStatus errorStatus(const ZWT::PKT::Error& packet) const;

private:
    const char* const m_name;
    ClientImpl& m_client;
    ZWT::PKT::PacketPtr m_packet;

    static std::atomic<uint32_t> s_live;
};

class GenericRequest : public BaseRequest
{
public:
    GenericRequest(const char* name, ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number);

    void onSuccess(const ProgressStatus& status) override { onStatus(status); }
    void onError(const ProgressStatus& status) override { onStatus(status); }

    uint32_t number() const noexcept { return m_number; }

private:
    void onStatus(const ProgressStatus& status);

    const uint32_t m_number;
};

} // namespace DVL
