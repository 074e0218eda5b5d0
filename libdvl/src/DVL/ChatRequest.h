#pragma once
// DVL::ChatRequest: the base of the chat, room and history requests - a
// DVL::BaseRequest that carries the request number its building operation
// returned and reports through one listener operation with the channel of
// its packet and that number. DVL::ReportingRequest<Op>: one whose success
// and failure both go to Op unchanged.
//
// Thread and ownership: as DVL::BaseRequest.

#include "DVL/BaseRequest.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"

#include <cstdint>

namespace DVL {

// A listener operation (channel, request number, status).
using StatusReport = void (ClientListener::*)(uint32_t, uint32_t, const ProgressStatus&);

class ChatRequest : public BaseRequest
{
public:
    ChatRequest(const char* name, ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : BaseRequest(name, client, packet), m_number(number)
    {
    }

    uint32_t number() const noexcept { return m_number; }

protected:
    void report(StatusReport operation, const ProgressStatus& status)
    {
        (client().listener().*operation)(packet().channel(), m_number, status);
    }

private:
    const uint32_t m_number;
};

template <StatusReport Operation>
class ReportingRequest : public ChatRequest
{
public:
    using ChatRequest::ChatRequest;
    void onSuccess(const ProgressStatus& status) override { report(Operation, status); }
    void onError(const ProgressStatus& status) override { report(Operation, status); }
};

// Starts a request built on the calling thread; returns its number.
template <class Request>
uint32_t startRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
{
    (new Request(client, packet, number))->start();
    return number;
}

} // namespace DVL
