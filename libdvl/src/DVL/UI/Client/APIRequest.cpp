/*
 * Carries a request from the UI thread to the network loop and its outcome back. start and cancel
 * check m_status and post io_start or io_cancel, which use the request queue of the resolver
 * chosen by m_owner. Replies, errors and aborts come in on the network thread and turn into
 * io_onCompleted or io_onError, which post ui_finish through the delegate. Only ui_finish sets a
 * final status and calls the delegate's outcome methods.
 */
#include "DVL/UI/Client/APIRequest.h"

#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

APIRequest::APIRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet, UIDelegate* delegate)
    : DVLRequest(name, netClient, packet), m_delegate(delegate)
{
}

// The API code is narrowed to 16 bits, so 0x12345 would go out as 0x2345.
APIRequest::APIRequest(const char* name, NetClient& netClient, uint32_t apiCode, UIDelegate* delegate)
    : APIRequest(name, netClient, new ZWT::PKT::APIRequest(static_cast<uint16_t>(apiCode), 0), delegate)
{
}

APIRequest::~APIRequest() { delete m_delegate; }

void APIRequest::release()
{
    // fetch_sub returns the old count, so the holder that sees 1 computes 0 and deletes. Reading
    // m_refs again instead could race with another release.
    if (m_refs.fetch_sub(1) - 1 <= 0)
        delete this;
}

void APIRequest::hook() { m_refs.fetch_add(1); }

std::shared_ptr<APIRequest> APIRequest::self()
{
    // The shared_ptr stands for exactly this one reference: its copies share it, and the deleter
    // gives it back when the last copy goes, on whichever thread that happens.
    hook();
    return std::shared_ptr<APIRequest>(this, [](APIRequest* request) { request->release(); });
}

void APIRequest::start(uint64_t owner)
{
    ASSERT_ON(m_uiThread);
    if (m_status != CREATED) {
        LOG(Log::PNC, "DVL::UI %s[%p] fail start in status %u", name(), static_cast<void*>(this), m_status);
        return;
    }
    LOG(Log::EVT, "DVL::UI %s[%p] start on owner %lu", name(), static_cast<void*>(this), owner);
    // Must be set before the post, because findResolver reads it on the network thread.
    m_owner = owner;
    m_status = STARTED;
    postIO(&APIRequest::io_start);
}

void APIRequest::cancel()
{
    ASSERT_ON(m_uiThread);
    if (m_status != STARTED) {
        LOG(Log::DBG, "DVL::UI %s[%p] ignore cancel for status %u", name(), static_cast<void*>(this), m_status);
        return;
    }
    // The status stays STARTED until an outcome arrives through ui_finish.
    postIO(&APIRequest::io_cancel);
}

void APIRequest::postIO(void (APIRequest::*step)())
{
    RefObj::Ptr<NetClient> nc(&netClient());
    nc->addRef();
    std::shared_ptr<APIRequest> request = self();
    nc->postIO([nc, request, step] {
        // Checked when the closure runs, not when it is posted: if the client has gone by then,
        // the step is skipped and only the captured references are dropped.
        if (nc->client())
            ((*request).*step)();
    });
}

void APIRequest::io_start()
{
    ASSERT_ON(netClient().io());
    findResolver(true)->requests().add(this);
}

void APIRequest::io_cancel()
{
    ASSERT_ON(netClient().io());
    findResolver(true)->requests().cancel(this);
}

Resolver* APIRequest::findResolver(bool log) const
{
    Resolver* main = netClient().mainResolver();
    // Owner 0 selects the main resolver, and an owner without a resolver falls back to it too.
    if (m_owner == 0)
        return main;
    for (Resolver* resolver : netClient().resolvers())
        if (resolver->owner() == m_owner)
            return resolver;
    if (log)
        LOG(Log::PNC, "DVL::UI resolver for %lu not found", m_owner);
    return main;
}

void APIRequest::sendOnChannel(uint32_t channel)
{
    ASSERT_ON(netClient().io());
    packet().setChannel(channel);
    BaseRequest::send();
}

void APIRequest::onReply(ZWT::PKT::BasePacket& packet)
{
    // Runs before completion is posted, so the final packet has been handled by the time
    // onCompleted is called. A packet without FLAG_FINAL stops here and leaves the request open
    // for more.
    onAnswer(packet);
    if (packet.flags() & ZWT::PKT::FLAG_FINAL)
        io_onCompleted();
}

void APIRequest::onOk(ZWT::PKT::Ok& packet)
{
    ASSERT_ON(netClient().io());
    onReply(packet);
}

void APIRequest::onOther(ZWT::PKT::BasePacket& packet)
{
    ASSERT_ON(netClient().io());
    onReply(packet);
}

void APIRequest::onError(const ProgressStatus& status)
{
    ASSERT_ON(netClient().io());
    io_onError({ErrorInfo::CORE_FAILURE, -1, status.text, status.detail});
}

void APIRequest::onErr(ZWT::PKT::Error& packet)
{
    ASSERT_ON(netClient().io());
    ZWT::PKT::Error::Record record;
    packet.read(record);
    const uint32_t kind = (packet.flags() & ZWT::PKT::FLAG_FIRST_PARTY) ? ErrorInfo::SERVER_FLAGGED : ErrorInfo::SERVER;
    io_onError({kind, static_cast<int32_t>(record.code), record.message.toString(), record.detail.toString()});
}

void APIRequest::abort()
{
    ASSERT_ON(netClient().io());
    io_onError({ErrorInfo::CANCELLED, 0, {}, {}});
}

void APIRequest::io_onCompleted()
{
    ASSERT_ON(netClient().io());
    std::shared_ptr<APIRequest> request = self();
    m_delegate->post([request] { request->ui_finish(COMPLETED, nullptr); });
}

void APIRequest::io_onError(const ErrorInfo& info)
{
    ASSERT_ON(netClient().io());
    std::shared_ptr<APIRequest> request = self();
    // The error is captured by value because the caller's object may be gone when the closure
    // runs; ui_finish gets a pointer to that copy, valid only during the call.
    m_delegate->post([request, info] { request->ui_finish(FAILED, &info); });
}

void APIRequest::ui_finish(Status status, const ErrorInfo* error)
{
    ASSERT_ON(m_uiThread);
    if (m_status == COMPLETED || m_status == FAILED)
        return;
    // Set before the delegate is called, so the delegate already reads the final status.
    m_status = status;
    if (!error) {
        LOG(Log::EVT, "DVL::UI %s[%p] completed", name(), static_cast<void*>(this));
        m_delegate->onCompleted(this);
        return;
    }
    LOG(Log::FLT, "DVL::UI %s[%p] failed %u : %i [%s] : %s", name(), static_cast<void*>(this), error->kind,
        error->code, error->detail.c_str(), error->message.c_str());
    m_delegate->onFailed(this, *error);
}

} // namespace DVL::UI
