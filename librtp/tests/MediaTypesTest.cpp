// Media types: codec look-ups by rtpmap and payload type, codec lists with
// dynamic payload types and telephone events, rtpmap lines, and the payload
// tables of SDP::Parser2.

#include "Log/Log.h"
#include "SDP/MediaTypes.h"
#include "SDP/Parser2.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace SDP;

TEST(MediaTypesTest, CodecFromRtpmap)
{
    // Letter case must match, so "opus/48000/2" gives Opus and "OPUS/48000/2" falls back to
    // NoVoice. For ISAC the rate picks the codec, and 8000 is unknown. "G722" matches without any
    // rate.
    const std::pair<const char*, int32_t> cases[] = {
        {"G722/8000", G722},        {"PCMU/8000", PCMU},     {"PCMA/8000", PCMA},        {"AMR/8000", AMR},
        {"AMR-WB/16000", AMRWB},    {"opus/48000/2", Opus},  {"NOVOICE/8000", NoVoice},  {"telephone-event/8000", TelephoneEvent},
        {"ISAC/16000/1", ISAC16},   {"ISAC/32000", ISAC32},  {"ISAC/8000", NoVoice},     {"OPUS/48000/2", NoVoice},
        {"G722", G722},             {"", NoVoice},
    };
    for (const auto& [text, codec] : cases)
        EXPECT_EQ(audioCodecFromRtpmap(text, false), codec) << text;

    support::LogCapture log(Log::PNC);
    EXPECT_EQ(audioCodecFromRtpmap("speex/16000", true), NoVoice);
    EXPECT_THAT(log.messagesAt("PNC"), testing::ElementsAre("Unknown audio codec info [speex/16000]"));
}

TEST(MediaTypesTest, CodecFromPayload)
{
    // The payload number is judged before the rtpmap text: 34 gives -1 even with "opus/48000/2",
    // the text that makes 111 Opus. Failure is -1 here, not the NoVoice of audioCodecFromRtpmap,
    // because NoVoice is a valid answer for payload type 22.
    EXPECT_EQ(audioCodecFromPayload(9, ""), G722);
    EXPECT_EQ(audioCodecFromPayload(22, ""), NoVoice);
    EXPECT_EQ(audioCodecFromPayload(3, "GSM/8000"), -1);
    EXPECT_EQ(audioCodecFromPayload(34, "opus/48000/2"), -1);
    EXPECT_EQ(audioCodecFromPayload(111, "opus/48000/2"), Opus);
    EXPECT_EQ(audioCodecFromPayload(111, "speex/8000"), -1);
}

TEST(MediaTypesTest, NamesAndFallbacks)
{
    // The expected log at the end lists the lines in call order, so it depends on the order of the
    // look-ups. codecName(5) falls back too, but leaves no PNC line.
    support::LogCapture log(Log::PNC);
    EXPECT_STREQ(codecName(Opus), "opus");
    EXPECT_STREQ(codecName(TelephoneEvent), "DTMF");
    EXPECT_STREQ(codecName(5), "UNKNOWN");
    EXPECT_STREQ(audioRtpmapName(G722), "G722/8000");
    EXPECT_STREQ(audioRtpmapName(TelephoneEvent), "UNKNOWN/8000");
    EXPECT_STREQ(videoRtpmapName(VP8), "VP8/90000");
    EXPECT_STREQ(videoRtpmapName(96), "UNKNOWN/90000");
    // Video look-up accepts lower-case "vp8", unlike the audio one, and answers VP8 even for H264.
    // Only the log line tells the two results apart.
    EXPECT_EQ(videoCodecFromRtpmap("vp8/90000"), VP8);
    EXPECT_EQ(videoCodecFromRtpmap("H264/90000"), VP8);
    EXPECT_STREQ(modeName(1), "sendonly");
    EXPECT_STREQ(modeName(2), "recvonly");
    EXPECT_STREQ(modeName(0), "sendrecv");
    EXPECT_THAT(log.messagesAt("PNC"),
                testing::ElementsAre("Unknown audio codec id 101", "Unknown video codec id 96",
                                     "Unknown video codec info [H264/90000]"));
}

// Prints "type:name/rate " for each codec in list order; the expected strings therefore end in a
// space.
std::string describe(const AudioCodecList& list)
{
    std::string out;
    for (const AudioCodec& c : list)
        out += std::to_string(c.payloadType) + ":" + codecName(c.codec) + "/" + std::to_string(c.clockRate) + " ";
    return out;
}

TEST(MediaTypesTest, DynamicPayloadTypesMoveToTheFreeRange)
{
    AudioCodecList list;
    // A rate of 0 takes the codec's default, here 16000 for G722 and 48000 for Opus. The first
    // Opus gets 104; the second finds 104 taken and moves to 105.
    addAudioCodec(list, G722, 0);
    addAudioCodec(list, Opus, 0);
    addAudioCodec(list, Opus, 24000);
    addAudioCodec(list, PCMU, 0);
    addAudioCodec(list, PCMU, 0); // static types stay as they are
    EXPECT_EQ(describe(list), "9:G722/16000 104:opus/48000 105:opus/24000 0:PCMU/8000 0:PCMU/8000 ");

    support::LogCapture log(Log::PNC);
    AudioCodecList full;
    // Gives Opus each number from 104 to 127, so the next one finds none free. The search does not
    // turn to the unused numbers below 104, and the codec is appended with the duplicate 104.
    for (int type = 104; type <= 127; ++type) {
        AudioCodec c;
        initAudioCodec(c, Opus);
        c.payloadType = uint8_t(type);
        full.push_back(c);
    }
    addAudioCodec(full, Opus, 0);
    EXPECT_EQ(full.back().payloadType, 104);
    EXPECT_THAT(log.messagesAt("PNC"), testing::ElementsAre("Unable get free payload ID for codec 104, freq: 48000"));
}

TEST(MediaTypesTest, TelephoneEventsForEveryClockRate)
{
    AudioCodecList list;
    addAudioCodec(list, G722, 0);
    addAudioCodec(list, Opus, 48000);
    // G722 is listed at 16000, yet the events come out at 8000 and 48000, with none at 16000; 8000
    // is the rate in G722's rtpmap text. The first event keeps 101, and the second takes 105
    // because 101 and 104 are in use.
    addDtmfCodecs(list);
    EXPECT_EQ(describe(list), "9:G722/16000 104:opus/48000 101:DTMF/8000 105:DTMF/48000 ");
    ASSERT_NE(findDtmfCodec(list, 48000), nullptr);
    EXPECT_EQ(findDtmfCodec(list, 48000)->payloadType, 105);
    EXPECT_EQ(findDtmfCodec(list, 16000), nullptr);

    // A telephone event ahead of the first codec of its rate covers it.
    AudioCodecList covered;
    addAudioCodec(covered, TelephoneEvent, 8000);
    addAudioCodec(covered, PCMU, 0);
    addDtmfCodecs(covered);
    EXPECT_EQ(describe(covered), "101:DTMF/8000 0:PCMU/8000 ");
}

TEST(MediaTypesTest, RtpmapLines)
{
    AudioCodecList list;
    for (int32_t codec : {PCMU, PCMA, G722, NoVoice, AMR, AMRWB, ISAC16, ISAC32, Opus, TelephoneEvent})
        addAudioCodec(list, codec, 0);
    // Index 4 is AMR. The flag adds its fmtp line, while AMR-WB, left without the flag, gets none.
    list[4].flags = AudioCodec::kOctetAlign;
    std::string out;
    for (const AudioCodec& c : list)
        writeAudioRtpmap(out, c);
    writeAudioRtpmap(out, list[2], "\r\n");
    EXPECT_EQ(out, "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:9 G722/8000\na=rtpmap:22 NOVOICE/8000\n"
                   "a=rtpmap:96 AMR/8000\na=fmtp:96 octet-align=1\na=rtpmap:97 AMR-WB/16000\n"
                   "a=rtpmap:102 ISAC/16000/1\na=rtpmap:103 ISAC/32000/1\na=rtpmap:104 opus/48000/2\n"
                   "a=rtpmap:101 telephone-event/8000\na=rtpmap:9 G722/8000\r\n");
}

TEST(Parser2Test, PayloadTablesAndAudioCodecs)
{
    // The text holds several special cases: two blanks after 9, formats 3 and 120 without a known
    // codec, an rtpmap for 77, which the m= line does not list, and an rtpmap for 9 in the
    // application section that must not reach the audio table.
    const std::string text = "m=audio 4000 RTP/AVP 9  111 96 101 3 120\n"
                             "a=rtpmap:111 opus/48000/2\na=rtpmap:96 AMR/8000\na=fmtp:96 mode-set=7\n"
                             "a=fmtp:96 mode-change-period=2; OCTET-ALIGN=1\na=rtpmap:101 telephone-event/16000\n"
                             "a=rtpmap:120 speex/8000\na=rtpmap:77 unknown/8000\n"
                             "m=video 5000 RTP/AVP 100 101\na=rtpmap:100 VP8/90000\na=fmtp:100 max-fr=30\n"
                             "m=application 6000 UDP x\na=rtpmap:9 NOT/AUDIO\n";
    support::LogCapture log(Log::WRN);
    const Parser2 parser(text);
    ASSERT_EQ(parser.audioTable().entries().size(), 6u);
    EXPECT_EQ(parser.audioTable().entries()[1].rtpmap.toString(), "opus/48000/2");
    EXPECT_TRUE(parser.audioTable().entries()[0].rtpmap.empty());
    EXPECT_EQ(parser.audioTable().findPayload("AMR"), 96);
    // findPayload searches the rtpmap texts: 9 is in the table, but without an rtpmap line it is
    // not found as G722.
    EXPECT_EQ(parser.audioTable().findPayload("G722"), -1);
    EXPECT_EQ(parser.videoTable().findPayload("VP8"), 100);
    EXPECT_EQ(parser.videoTable().fmtps().size(), 1u);
    EXPECT_TRUE(parser.audio().rtpmap.empty()) << "the first format, 9, has no rtpmap line";

    Parser2::PayloadTable::Cursor cursor{-1, 96};
    std::vector<std::string> fmtps;
    while (const auto* fmtp = parser.audioTable().nextFmtp(cursor))
        fmtps.push_back(fmtp->parameters.toString());
    EXPECT_THAT(fmtps, testing::ElementsAre("mode-set=7", "mode-change-period=2; OCTET-ALIGN=1"));

    // A default entry goes in first to show that audioCodecs replaces the old content of the list.
    AudioCodecList codecs;
    codecs.push_back(AudioCodec{});
    parser.audioCodecs(codecs);
    EXPECT_EQ(describe(codecs), "9:G722/16000 111:opus/48000 96:AMR-NB/8000 101:DTMF/16000 ");
    // Index 2 is AMR; the flag comes from its second fmtp line, written there in capitals.
    EXPECT_EQ(codecs[2].flags, AudioCodec::kOctetAlign);
    EXPECT_THAT(log.messagesAt("WRN"), testing::ElementsAre("SDP: ignore unknown audio payload 3 []",
                                                            "SDP: ignore unknown audio payload 120 [speex/8000]"));
}

} // namespace
