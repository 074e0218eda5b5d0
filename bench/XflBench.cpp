// The conference control link's frames: building an invite frame of about
// 1 KB (SDP escaped into the frame, envelope, WebSocket encoding with a
// client mask, queued), encoding the frame text alone, and parsing it with
// the frame layer and the signalling parser behind it. Beside each, its
// limit in the same run: escaping the SDP into a string, encodeFrame of the
// same bytes into a plain buffer, and the bare XML reader with a listener
// that does nothing.
//
// Reported: items_per_second = frames/s; bytes_per_second over the frame text.
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/Buffer.h"
#include "WS2SIP/FrameParserListener.h"
#include "WS2SIP/FrameWriter.h"
#include "WS2SIP/Session.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/OutFrame.h"
#include "XML/Escaping.h"
#include "XML/Listener.h"
#include "XML/Parser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

class Quiet : public WS2SIP::FrameParserListener
{
public:
    void onHello(const WS2SIP::HelloInfo&, uint32_t) override {}
    void onWelcome(const WS2SIP::WelcomeInfo&, uint32_t) override {}
    void onInvite(const std::string& sdp) override { benchmark::DoNotOptimize(sdp.data()); }
    void onResponse(int32_t, const std::string&) override {}
    void onMessage(const std::string&) override {}
    void onChatMsg(const WS2SIP::ChatMsg&) override {}
    void onStoped(const std::string&) override {}
    void onReplaced() override {}
    void onDtmf(const std::string&) override {}
    void onAsn(bool) override {}
};

class Nothing : public XML::Listener
{
public:
    void onChar(char c) override { benchmark::DoNotOptimize(c); }
    XML::Listener* onStart(const std::string&, const XML::AttributesStorage&) override { return nullptr; }
    bool onEnd(const std::string&) override { return false; }
    void release() override {}
};

// An offer of about 1 KB, as the call sends it.
std::string sdp1k()
{
    std::string sdp = "v=0\no=- 3912345678 3912345678 IN IP4 192.168.10.20\ns=-\nc=IN IP4 192.168.10.20\nt=0 0\n"
                      "m=audio 40000 RTP/AVP 9 0 8 101\na=rtpmap:9 G722/8000\na=rtpmap:0 PCMU/8000\n"
                      "a=rtpmap:8 PCMA/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\na=sendrecv\n"
                      "a=ptime:20\na=rtcp:40001 IN IP4 192.168.10.20\n";
    for (int i = 0; sdp.size() < 1000; ++i)
        sdp += "a=candidate:" + std::to_string(i) + " 1 udp 2130706431 192.168.10.20 " + std::to_string(40000 + i) +
               " typ host generation 0 & <ufrag>\n";
    return sdp;
}

// The frame text of one invite, as the peer receives it (out of band, so that
// it is read every time).
std::string inviteFrame(const std::string& sdp)
{
    std::string text = "<frame id=\"0\" ack=\"0\"><invite>";
    XML::appendEscaped(text, sdp);
    return text + "</invite></frame>";
}

void report(benchmark::State& state, size_t bytes)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_XflInviteBuild_Own(benchmark::State& state)
{
    Quiet quiet;
    WS2SIP::Session session(true, &quiet);
    const std::string sdp = sdp1k();
    for (auto _ : state) {
        session.frameWriter().writeInvite(sdp);
        session.frameWriter().send();
        session.clearQueue();
    }
    report(state, inviteFrame(sdp).size());
}
BENCHMARK(BM_XflInviteBuild_Own);

void BM_XflInviteBuild_LimitEscape(benchmark::State& state)
{
    const std::string sdp = sdp1k();
    std::string out;
    out.reserve(4096);
    for (auto _ : state) {
        out.clear();
        XML::appendEscaped(out, sdp);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, inviteFrame(sdp).size());
}
BENCHMARK(BM_XflInviteBuild_LimitEscape);

void BM_XflInviteEncode_Own(benchmark::State& state)
{
    Quiet quiet;
    WS2SIP::Session session(true, &quiet);
    const std::string text = inviteFrame(sdp1k());
    for (auto _ : state) {
        XFL::OutFrame* frame = session.newOutFrame(text.data(), uint32_t(text.size()), 1);
        benchmark::DoNotOptimize(frame->data());
        frame->release();
    }
    report(state, text.size());
}
BENCHMARK(BM_XflInviteEncode_Own);

void BM_XflInviteEncode_LimitEncodeFrame(benchmark::State& state)
{
    const std::string text = inviteFrame(sdp1k());
    Utils::Buffer buffer;
    for (auto _ : state) {
        Protocols::WEBSocket::encodeFrame(buffer, true, Protocols::WSFrame::TEXT, true, text.data(),
                                          uint32_t(text.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    report(state, text.size());
}
BENCHMARK(BM_XflInviteEncode_LimitEncodeFrame);

void BM_XflInviteParse_Own(benchmark::State& state)
{
    Quiet quiet;
    WS2SIP::Session session(true, &quiet);
    const std::string text = inviteFrame(sdp1k());
    for (auto _ : state)
        session.parser()->parse(text.data(), uint32_t(text.size()));
    report(state, text.size());
}
BENCHMARK(BM_XflInviteParse_Own);

void BM_XflInviteParse_LimitXmlReader(benchmark::State& state)
{
    const std::string text = inviteFrame(sdp1k());
    Nothing nothing;
    for (auto _ : state) {
        XML::Parser parser;
        parser.parse(text.data(), uint32_t(text.size()), &nothing);
    }
    report(state, text.size());
}
BENCHMARK(BM_XflInviteParse_LimitXmlReader);

} // namespace
