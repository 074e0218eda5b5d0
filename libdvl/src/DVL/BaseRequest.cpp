/*
 * Ties a command packet to the replies that carry its request id. start() moves to the network
 * thread, where send() either hands packet and request to the transport or, when canSend()
 * refuses, aborts and frees the request. Replies enter through handlePacket(), whose default
 * handlers turn Ok and Error packets into a ProgressStatus for onSuccess or onError;
 * GenericRequest forwards both to the client's listener.
 */
#include "DVL/BaseRequest.h"

#include "ASIO/Post.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "Log/Log.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL {

std::atomic<uint32_t> BaseRequest::s_live{0};

// The name is stored as a pointer, not copied, so it must outlive the request, as a string literal
// does.
BaseRequest::BaseRequest(const char* name, ClientImpl& client, ZWT::PKT::BasePacket* packet)
    : m_name(name), m_client(client), m_packet(packet)
{
    m_packet->setRequestId(client.nextNumber());
    s_live.fetch_add(1);
    LOG(Log::MA2, "DVL::%s[%p]::BaseRequest(%u)", m_name, static_cast<void*>(this), requestId());
}

BaseRequest::~BaseRequest()
{
    s_live.fetch_sub(1);
    LOG(Log::MA2, "DVL::%s[%p]::~BaseRequest(%u)", m_name, static_cast<void*>(this), requestId());
}

void BaseRequest::release()
{
    delete this;
}

void BaseRequest::onSuccess(const ProgressStatus&) {}
void BaseRequest::onError(const ProgressStatus&) {}
void BaseRequest::onOther(ZWT::PKT::BasePacket&) {}

bool BaseRequest::canSend()
{
    return m_client.state() == ClientImpl::READY;
}

void BaseRequest::onOk(ZWT::PKT::Ok& packet)
{
    onSuccess(successStatus(packet));
}

void BaseRequest::onErr(ZWT::PKT::Error& packet)
{
    onError(errorStatus(packet));
}

ProgressStatus BaseRequest::successStatus(const ZWT::PKT::Ok& packet) const
{
    return ProgressStatus::fromOk(packet, m_client.uidForChannel(packet.channel()));
}

ProgressStatus BaseRequest::errorStatus(const ZWT::PKT::Error& packet) const
{
    ProgressStatus status = ProgressStatus::fromError(packet);
    if (status.status == ProgressStatus::FAILED)
        LOG(Log::FLT, "DVL::UI::%s[%p] #%u failed with server code %u, message [%s]", m_name,
            static_cast<const void*>(this), requestId(), status.code & ~ProgressStatus::kServerCodeMark,
            status.text.c_str());
    return status;
}

bool BaseRequest::handlePacket(ZWT::PKT::BasePacket& packet)
{
    // Replies that are not final run the same handlers, so onSuccess can be called more than once
    // for one request. The request is not freed here; the result tells the caller that it is over.
    const bool final = (packet.flags() & ZWT::PKT::FLAG_FINAL) != 0;
    switch (packet.type()) {
    case ZWT::PKT::Ok::Type:
        if (final)
            LOG(Log::EVT, "DVL::UI::%s[%p] #%u completed", m_name, static_cast<void*>(this), requestId());
        onOk(static_cast<ZWT::PKT::Ok&>(packet));
        break;
    case ZWT::PKT::Error::Type:
        onErr(static_cast<ZWT::PKT::Error&>(packet));
        break;
    default:
        onOther(packet);
        break;
    }
    return final;
}

void BaseRequest::start()
{
    // The closure holds the request as a bare pointer, so after start() the caller must neither
    // free nor use it: send() may already have released it.
    ASIO::postTo(m_client.io(), m_client.ref(), [this](ClientImpl&) { send(); });
}

void BaseRequest::send()
{
    if (!canSend()) {
        // The failure is reported before release() deletes this object; no member may be touched
        // afterwards.
        abort();
        release();
        return;
    }
    // The extra reference is for the transport; the request keeps its own because requestId() and
    // packet() read the packet until destruction.
    m_packet->addRef();
    m_client.transport().send(m_packet.get());
    m_client.transport().addRequest(this);
}

void BaseRequest::abort()
{
    ProgressStatus status;
    status.status = ProgressStatus::FAILED;
    status.code = ProgressStatus::kAbortedCode;
    status.text = "Command aborted";
    LOG(Log::WRN, "DVL::UI::%s[%p] #%u aborted", m_name, static_cast<void*>(this), requestId());
    onError(status);
}

GenericRequest::GenericRequest(const char* name, ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
    : BaseRequest(name, client, packet), m_number(number)
{
}

void GenericRequest::onStatus(const ProgressStatus& status)
{
    client().listener().dvlOnRequestProgress(packet().channel(), m_number, status);
}

} // namespace DVL
