/*
 * Implements the default behaviour of a stream's protocol: attaching, detaching, error reporting
 * and self-release. The stream pointer set on connect and cleared on detach is the state most
 * calls depend on. A reported violation goes out to the stream and comes back through onError,
 * where an error filter gets the first chance before the default log line is printed.
 */
#include "Protocols/IProtocol.h"

#include "ASIO/Error.h"
#include "ASIO/IErrorFilter.h"
#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "Log/Log.h"
#include "Protocols/StreamLoop.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>

#include <cstdarg>
#include <memory>
#include <string>

namespace Protocols {

IProtocol::~IProtocol()
{
    if (errorFilter)
        errorFilter->release();
}

const char* IProtocol::getCommandName(unsigned)
{
    return nullptr;
}

ASIO::IOStream* IProtocol::getTopStream(ASIO::IOStream* s)
{
    return s;
}

bool IProtocol::onIdle(unsigned, unsigned)
{
    return false;
}

void IProtocol::onConnected(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    stream = s;
}

void IProtocol::onAllBuffersWriten(ASIO::IOStream*) {}

void IProtocol::reportError(unsigned command, const ASIO::Error& error)
{
    ASSERT_ON(streamLoop(this));
    if (!stream) {
        LOG(Log::WRN, "IProtocol[%p]::reportError without a stream: %s", static_cast<void*>(this),
            error.message().c_str());
        return;
    }
    stream->onProtocolError(command, error);
}

void IProtocol::reportError(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    Utils::VaListEnd end(args);
    Utils::appendFormatV(text, format, args);
    // Resolves to the virtual overload, so a subclass that overrides it also receives the
    // formatted reports.
    reportError(ASIO::IOStream::READ, ASIO::Error(text));
}

void IProtocol::onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    ASSERT_ON(s->getIOContext());
    // A true result from the filter means it has dealt with the error, and the default print is
    // skipped.
    if (errorFilter && errorFilter->filter(s, command, error))
        return;
    std::string who;
    Utils::appendFormat(who, "%s[%p]", s->getName(), static_cast<void*>(s));
    error.print(who.c_str(), s->getCommandName(command));
}

void IProtocol::onConnectionClosed(ASIO::IOStream*) {}

void IProtocol::onStreamDetached(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    if (!stream) {
        // Never attached: the owner gave up on a connect that did not come.
        LOG(Log::DBG, "IProtocol[%p]::onStreamDetached from %p, never attached", static_cast<void*>(this),
            static_cast<void*>(s));
        return;
    }
    // A mismatched stream leaves the attachment untouched, so a stray notification cannot cut the
    // protocol off from the stream it is really using.
    if (s != stream) {
        LOG(Log::PNC, "IProtocol[%p]::onStreamDetached from %p, attached to %p", static_cast<void*>(this),
            static_cast<void*>(s), static_cast<void*>(stream));
        return;
    }
    stream = nullptr;
}

boost::asio::io_context* streamLoop(const IProtocol* protocol)
{
    return protocol && protocol->stream ? &protocol->stream->getIOContext() : nullptr;
}

void IProtocol::release()
{
    // The default needs an object made with plain new; a subclass with another lifetime must
    // override release().
    delete this;
}

void IProtocol::close(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    s->postClose(true);
}

void IProtocol::postRelease(IProtocol* protocol, boost::asio::io_context& ioService)
{
    if (!protocol)
        return;
    // The holder releases the protocol also when the loop is destroyed with
    // the handler unrun, so a protocol taken off a stream never leaks.
    struct Releaser
    {
        // Goes through the virtual release() instead of delete, so a subclass's own way of ending
        // is respected.
        void operator()(IProtocol* p) const { p->release(); }
    };
    std::unique_ptr<IProtocol, Releaser> holder(protocol);
    // The lambda must be mutable because reset() changes the captured holder. Resetting inside the
    // handler ends the protocol there, not whenever the handler object is destroyed.
    ASIO::postTo(ioService, [holder = std::move(holder)]() mutable { holder.reset(); });
}

} // namespace Protocols
