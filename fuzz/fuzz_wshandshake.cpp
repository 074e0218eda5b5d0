// The WebSocket opening handshake on arbitrary bytes: the server's parsing
// of an upgrade request (and its answer), and the client's parsing and check
// of the server's answer. Only Exception may come out; slices must lie
// inside the input and the answer must be exactly its four lines.
#include "Exception.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkInside(const Utils::EString& slice, const std::string& text)
{
    if (!slice.empty())
        check(slice.data() >= text.data() && slice.data() + slice.length() <= text.data() + text.size());
}

class Server : public Protocols::WEBSocket
{
public:
    Server() : WEBSocket(64, 4096) {}

protected:
    void onFrameData(unsigned, const char*, uint32_t) override {}
};

void serverSide(const std::string& text)
{
    const uint32_t end = Protocols::HTTP::findHeaderEnd(text.data(), uint32_t(text.size()));
    if (end == 0)
        return;
    Protocols::WSRequest request(nullptr);
    try {
        request.parse(text.data(), int32_t(end));
    } catch (const Exception&) {
        return;
    }
    checkInside(request.key(), text);
    checkInside(request.origin(), text);
    checkInside(request.userAgent(), text);
    if (request.upgradeProblem())
        return;
    std::string answer;
    Protocols::WSResponse::formatSwitchingProtocols(answer, request);
    size_t lines = 0;
    for (size_t at = answer.find("\r\n"); at != std::string::npos; at = answer.find("\r\n", at + 2))
        ++lines;
    check(lines == 5 && answer.find('\n') == answer.find("\r\n") + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool immediate = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    serverSide(text);

    // The protocol itself, without a stream: the answer is dropped.
    Server server;
    std::string held = text;
    try {
        const int r = server.onNewData(held.data(), uint32_t(held.size()));
        check(r >= 0 && size_t(r) <= held.size());
    } catch (const Exception&) {
    }

    Protocols::WSResponse response(immediate, "dGhlIHNhbXBsZSBub25jZQ==");
    try {
        response.parse(text.data(), uint32_t(text.size()));
        response.verify();
        check(response.status() == 101);
    } catch (const Exception&) {
    }
    return 0;
}
