// SDP texts from the media server on arbitrary bytes: both parsers with the
// audio codec list, and the offer/answer controller taking the text as an
// answer and as an offer. The records must point into the text, and nothing
// may raise.
#include "HGW/ASDPController.h"
#include "SDP/Parser2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Controller : public HGW::ASDPController
{
public:
    Controller() : ASDPController(nullptr, "Fuzz", [] { return int64_t(1000); }) {}
    void sendOffer(const std::string&) override {}
    void setTimer(uint32_t) override {}
};

void checkInside(const Utils::EString& slice, const char* begin, const char* end)
{
    if (!slice.empty() && (slice.data() < begin || slice.data() + slice.length() > end))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1u << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.data();
    const char* end = begin + text.size();

    const SDP::Parser2 parser(text);
    for (const SDP::Parser::Media* m : {&parser.audio(), &parser.video(), &parser.lumaview(), &parser.ignored()}) {
        checkInside(m->address, begin, end);
        checkInside(m->rtpmap, begin, end);
        checkInside(m->cryptoKey, begin, end);
    }
    SDP::AudioCodecList codecs;
    parser.audioCodecs(codecs);
    SDP::addDtmfCodecs(codecs);
    std::string lines;
    for (const SDP::AudioCodec& codec : codecs)
        SDP::writeAudioRtpmap(lines, codec);

    Controller controller;
    controller.setMediaEnabled(controller.audio(), true);
    controller.setMediaEnabled(controller.lumaview(), (size & 1) != 0);
    controller.commit();
    controller.onAnswer(text);
    const std::string answer = controller.buildAnswer(text);
    if (answer.compare(0, 4, "v=0\n") != 0)
        std::abort();
    controller.onTimer();
    return 0;
}
