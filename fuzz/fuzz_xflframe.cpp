// One received XFL message as the control channel's session reads it: the
// frame layer's envelope and sequence checks with the signalling parser
// behind it, in client and in server mode (the first byte picks). The
// session keeps its numbers across the messages of one input, cut at NUL
// bytes. Only XML::XMLException and Exception may come out.
#include "WS2SIP/FrameParserListener.h"
#include "WS2SIP/FrameWriter.h"
#include "WS2SIP/Session.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/LogRedaction.h"
#include "XML/XMLException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Listener : public WS2SIP::FrameParserListener
{
public:
    void onHello(const WS2SIP::HelloInfo& info, uint32_t) override { touch(info.to + info.userToken); }
    void onWelcome(const WS2SIP::WelcomeInfo& info, uint32_t) override { touch(info.sbcURL + info.stun); }
    void onInvite(const std::string& sdp) override { touch(sdp); }
    void onResponse(int32_t, const std::string& sdp) override { touch(sdp); }
    void onMessage(const std::string& text) override { touch(text); }
    void onChatMsg(const WS2SIP::ChatMsg& m) override { touch(m.text + m.meta); }
    void onStoped(const std::string& reason) override { touch(reason); }
    void onReplaced() override {}
    void onDtmf(const std::string& event) override { touch(event); }
    void onAsn(bool) override {}

private:
    // What reaches the log: masking twice changes nothing more.
    static void touch(const std::string& text)
    {
        const std::string once = XFL::redactForLog(text);
        if (XFL::redactForLog(once) != once)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1u << 16)
        return 0;
    Listener listener;
    WS2SIP::Session session((data[0] & 1) != 0, &listener);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        try {
            session.parser()->parse(input.data() + start, uint32_t(end - start));
        } catch (const Exception&) {
        }
        start = end + 1;
    }
    // What was received is acknowledged in the next frame.
    session.frameWriter().writeMessage(input.substr(0, 64));
    session.frameWriter().send();
    if (session.queuedFrames() != 1)
        std::abort();
    return 0;
}
