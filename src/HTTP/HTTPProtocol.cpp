/*
 * Picks the answer to a parsed request by its method and exact path, and builds the body on the
 * spot from process-wide sources. Those sources may not exist yet or any more, so the metrics and
 * channel branches test for null and still answer 200. Whatever is not matched goes to the base
 * class.
 */
#include "HTTP/HTTPProtocol.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Events/EventsProcessor.h"
#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "App/Metrics.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/Status.h"
#include "Utils/functions.h"
#include "App/Version.h"

namespace {

constexpr uint32_t kInitialBuffer = 4096;
constexpr uint32_t kMaxBuffer = 32768;

} // namespace

HTTPProtocol::HTTPProtocol() : SrvProtocol(kMaxBuffer, kInitialBuffer)
{
    LOG(Log::MA1, "HTTPProtocol[%p]::HTTPProtocol()", static_cast<void*>(this));
}

HTTPProtocol::~HTTPProtocol()
{
    LOG(Log::MA1, "HTTPProtocol[%p]::~HTTPProtocol()", static_cast<void*>(this));
}

std::string HTTPProtocol::versionText()
{
    std::string out;
    Utils::appendFormat(out, "PELLQUIST version: %d.%d (%s)\r\n", PellquistVersion::kMajor, PellquistVersion::kMinor,
                        PellquistVersion::kKind);
    return out;
}

void HTTPProtocol::onRequest(const Protocols::HTTP::Request& request)
{
    // Without a stream there is no loop to compare with, so null is passed instead.
    ASSERT_ON(stream ? &stream->getIOContext() : nullptr);
    namespace HTTP = Protocols::HTTP;
    const Utils::EString& path = request.path();
    // The method is tested first, so a POST to "/metrics" never reaches the path comparisons.
    if (request.method() != HTTP::Request::GET) {
        SrvProtocol::onRequest(request);
    } else if (path == "/metrics") {
        Metrics* metrics = Metrics::instance();
        // With no registered Metrics, a temporary default-constructed one supplies the text.
        std::string text = metrics ? metrics->text() : Metrics().text();
        // Whether standard output keeps up: the events it holds, since when.
        if (EventsProcessor* events = EventsProcessor::instance())
            text += events->outputStatus();
        sendResponse(200, HTTP::Status::OK, HTTP::Mime::TextPlain, text);
    } else if (path == "/meminfo") {
        sendResponse(200, HTTP::Status::OK, HTTP::Mime::TextPlain, LiveObjects::memInfoText());
    } else if (path == "/channels") {
        EventsProcessor* events = EventsProcessor::instance();
        // "[]" is an empty JSON array, so a client can parse the body even when no processor
        // exists.
        sendResponse(200, HTTP::Status::OK, HTTP::Mime::ApplicationJson, events ? events->channelList() : "[]");
    } else if (path == "/version") {
        sendResponse(200, HTTP::Status::OK, HTTP::Mime::TextPlain, versionText());
    } else {
        SrvProtocol::onRequest(request);
    }
}
