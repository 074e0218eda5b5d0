// Audio formats: names, the G.722 and MP3 converters, the resampler, the
// transcoding chains (checked against ffmpeg, sox, mpg123 and ffprobe) and
// the PCM listener's chunks.
#include "Media/FMT/AudioFormat.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/MP3Encoder.h"
#include "Media/FMT/PCMListener.h"
#include "Media/FMT/Resampler.h"
#include "Media/FMT/Transcoder.h"
#include "Log/Log.h"
#include "MediaTestSupport.h"
#include "Utils/EString.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <fstream>

using mediatest::readFile;
using mediatest::soxStat;
using mediatest::soxTone;
using testing::HasSubstr;

namespace {

// Replaces the file's old content. The unnamed stream is flushed and closed at the end of the
// statement, so a program started by the next statement reads the whole file.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs audio through a converter in 20 ms pieces of pieceBytes, as the media
// clock does, and returns everything it produced.
template <class Convert>
std::string inPieces(const std::string& input, size_t pieceBytes, Convert convert)
{
    std::string out;
    for (size_t pos = 0; pos < input.size(); pos += pieceBytes) {
        // The last piece is what remains: 16000 bytes in pieces of 333 make 48 whole pieces and
        // one of 16 bytes.
        Utils::Buffer piece(std::min(pieceBytes, input.size() - pos), input.data() + pos);
        // The result is a reference into storage the converter may use again, so its bytes are
        // appended before the next call.
        const Utils::Buffer& result = convert(piece);
        out.append(result.data(), result.size());
    }
    return out;
}

TEST(AudioFormat, NamesAndParsing)
{
    struct Case {
        const char* text;
        AudioFormat format;
    };
    // Case is ignored, but the whole text must match: a trailing space or a cut-off name gives 0.
    // The chain cases below use 0 for G.722, so unknown text and "g722" itself both end up as that
    // format.
    for (const Case& c : {Case{"mp3", 1}, Case{"MP3", 1}, Case{"mP3", 1}, Case{"pcm", 2}, Case{"PCM", 2},
                          Case{"", 0}, Case{"wav", 0}, Case{"pcm ", 0}, Case{"mp", 0}, Case{"g722", 0}})
        EXPECT_EQ(parseAudioFormat(Utils::EString(c.text)), c.format) << c.text;
    // Numbers that are no known format are named g722 as well, here 7 and, for the file extension,
    // 9.
    EXPECT_STREQ(audioFormatName(7), "g722");
    EXPECT_STREQ(audioFormatName(1), "mp3");
    EXPECT_STREQ(audioFormatName(2), "pcm");
    EXPECT_STREQ(audioFileExtension(2), "wav");
    EXPECT_STREQ(audioFileExtension(1), "mp3");
    EXPECT_STREQ(audioFileExtension(9), "g722");
}

TEST(G722, FrameSizesAndSilence)
{
    G722Decoder decoder;
    G722Encoder encoder;
    // 0.02 s at 16 kHz is 320 samples of 2 bytes, so 640 bytes.
    const std::string tone = soxTone(16000, 0.02);
    ASSERT_EQ(tone.size(), 640u);
    // The count passed to encode is in bytes, not samples. G.722 packs two samples into one byte,
    // so 640 bytes of PCM become 160.
    const Utils::Buffer& g722 = encoder.encode(reinterpret_cast<const int16_t*>(tone.data()), 640);
    ASSERT_EQ(g722.size(), 160u);
    EXPECT_EQ(decoder.convert(g722).size(), 640u);
    // The decoder keeps its last result, which goes back into the encoder here, so both directions
    // agree on the size of a 20 ms frame.
    EXPECT_EQ(encoder.convert(decoder.output()).size(), 160u);

    // The silence frame decodes to (nearly) nothing.
    G722Decoder quiet;
    const Utils::Buffer& pcm = quiet.decode(g722SilenceFrame(), 160);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    int peak = 0;
    // The first 40 samples, 2.5 ms, are left out of the peak. The size is in bytes, hence the
    // division by 2: 160 bytes of G.722 give 320 samples to look at.
    for (uint32_t i = 40; i < pcm.size() / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    EXPECT_LT(peak, 64);
}

TEST(Resampler, GrowthFactorAndRates)
{
    struct Case {
        uint32_t in, out, growth;
    };
    // The expected factor equals the whole quotient out/in plus one: 44100/16000 gives 2 + 1 = 3,
    // and 8000/16000 gives 0 + 1 = 1.
    for (const Case& c : {Case{8000, 16000, 3}, Case{16000, 8000, 1}, Case{16000, 44100, 3}, Case{44100, 16000, 1}})
        EXPECT_EQ(Resampler(c.in, c.out).growthFactor(), c.growth) << c.in << "->" << c.out;
    // Rates are divisors: 0 and absurd rates never reach the library.
    for (uint32_t bad : {0u, 999u, 192001u, 0xFFFFFFFFu}) {
        // The other rate is a good one, so the refusal can only come from the bad rate, first as
        // input and then as output.
        EXPECT_THAT(support::raisedText([&] { Resampler r(bad, 16000); }), HasSubstr("bad sample rates")) << bad;
        EXPECT_THAT(support::raisedText([&] { Resampler r(16000, bad); }), HasSubstr("bad sample rates")) << bad;
    }
}

// One chain: what the Transcoder is built from, then the stages and rates it must end up with.
struct ChainCase {
    AudioFormat in, out;
    // Rate of the PCM or MP3 side. A G.722 side runs at 16000 whatever is given here.
    uint32_t rate;
    bool decoder, resampler, encoder;
    uint32_t inRate, outRate;
};
// Names the case in test listings (the default prints the struct's bytes).
void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << int(c.in) << "->" << int(c.out) << "@" << c.rate;
}

class TranscoderChain : public testing::TestWithParam<ChainCase>
{
};

TEST_P(TranscoderChain, HasTheStagesItNeeds)
{
    const ChainCase& c = GetParam();
    Transcoder t(c.in, c.out, c.rate);
    EXPECT_EQ(t.decoder() != nullptr, c.decoder);
    EXPECT_EQ(t.resampler() != nullptr, c.resampler);
    EXPECT_EQ(t.encoder() != nullptr, c.encoder);
    EXPECT_EQ(t.inputRate(), c.inRate);
    EXPECT_EQ(t.outputRate(), c.outRate);
    // The cast holds only because an MP3 output means that the chain's encoder is an MP3Encoder.
    if (t.encoder() != nullptr && c.out == AudioFormats::MP3) {
        EXPECT_EQ(static_cast<const MP3Encoder*>(t.encoder())->rate(), c.outRate) << "LAME gets the chain's rate";
    }
    Utils::Buffer input(640);
    const bool passes = !c.decoder && !c.resampler && !c.encoder;
    // A chain without stages returns the caller's own buffer, not a copy, so the addresses are
    // equal. With at least one stage the result must be another buffer.
    EXPECT_EQ(&t.convert(input) == &input, passes);
}

// A resampler appears only where the two sides differ in rate: PCM at 8000 is raised to 16000
// before the G.722 encoder, while MP3 at 44100 takes PCM of that rate directly. G.722 to G.722 at
// 8000 is decoded and encoded again with no resampler, since both sides are at 16000; at 16000 it
// passes untouched.
INSTANTIATE_TEST_SUITE_P(
    Chains, TranscoderChain,
    testing::Values(ChainCase{2, 0, 8000, false, true, true, 8000, 16000},
                    ChainCase{0, 2, 8000, true, true, false, 16000, 8000},
                    ChainCase{0, 0, 8000, true, false, true, 16000, 16000},
                    ChainCase{0, 0, 16000, false, false, false, 16000, 16000},
                    ChainCase{2, 2, 8000, false, false, false, 8000, 8000},
                    ChainCase{2, 2, 16000, false, false, false, 16000, 16000},
                    ChainCase{0, 2, 44100, true, true, false, 16000, 44100},
                    ChainCase{0, 1, 16000, true, false, true, 16000, 16000},
                    ChainCase{0, 1, 8000, true, true, true, 16000, 8000},
                    ChainCase{2, 1, 44100, false, false, true, 44100, 44100}));

TEST(Transcoder, RefusesMp3InputAndBadRates)
{
    EXPECT_EQ(support::raisedText([] { Transcoder t(AudioFormats::MP3, AudioFormats::PCM, 16000); }),
              "MP3 input is not supported");
    // The formats are a valid pair, so only the rate can be what is refused.
    for (uint32_t bad : {0u, 1u, 500000u})
        EXPECT_THAT(support::raisedText([&] { Transcoder t(AudioFormats::PCM, AudioFormats::G722, bad); }),
                    HasSubstr("Bad audio rate")) << bad;
}

struct ToneCase {
    uint32_t rate; // of the PCM side
};

// Carries the rate for both tests of this name, the trip through ffmpeg and the comparison of
// piece sizes.
class ToneRoundTrip : public testing::TestWithParam<ToneCase>
{
};

// A 1 kHz tone at the PCM rate goes into G.722 through our chain, ffmpeg
// decodes the raw G.722, and sox finds the tone's pitch and level again;
// then ffmpeg's own G.722 comes back through our chain at the PCM rate.
TEST_P(ToneRoundTrip, ThroughG722AndFfmpeg)
{
    const uint32_t rate = GetParam().rate;
    const std::string tone = soxTone(rate, 1.0);
    ASSERT_EQ(tone.size(), rate * 2) << "sox made the tone";
    support::TempDir dir;
    // The level of the tone as sox made it is the reference for both directions, so the test
    // depends on no fixed amplitude.
    const double level = soxStat(dir.write("in.raw", tone), rate, "RMS     amplitude");

    Transcoder encode(AudioFormats::PCM, AudioFormats::G722, rate);
    // Bytes in 20 ms of PCM: 320 at 8000, 640 at 16000, and 882 samples or 1764 bytes at 44100.
    const size_t piece = rate / 50 * 2;
    writeFile(dir.path("ours.g722"), inPieces(tone, piece, [&](const Utils::Buffer& b) -> const Utils::Buffer& {
                  return encode.convert(b);
              }));
    // One second is 50 frames of 160 bytes at every PCM rate. The exact count shows that the
    // resampled chains drop no audio either.
    EXPECT_EQ(readFile(dir.path("ours.g722")).size(), 8000u);
    // Raw G.722 has no header, so the input format must be named.
    ASSERT_EQ(support::runShell("ffmpeg -v error -y -f g722 -i " + dir.path("ours.g722") +
                                " -f s16le -ac 1 -ar 16000 " + dir.path("ffmpeg.raw")),
              0);
    // A wrong rate anywhere in the chain would shift the pitch far beyond these 30 Hz.
    EXPECT_NEAR(soxStat(dir.path("ffmpeg.raw"), 16000, "Rough   frequency"), 1000, 30);
    EXPECT_NEAR(soxStat(dir.path("ffmpeg.raw"), 16000, "RMS     amplitude"), level, level * 0.1);

    ASSERT_EQ(support::runShell("ffmpeg -v error -y -f s16le -ar " + std::to_string(rate) + " -ac 1 -i " +
                                dir.path("in.raw") + " -ar 16000 -c:a g722 -f g722 " + dir.path("theirs.g722")),
              0);
    Transcoder decode(AudioFormats::G722, AudioFormats::PCM, rate);
    // 160 bytes are 20 ms of G.722, whatever PCM rate comes out.
    const std::string back = inPieces(readFile(dir.path("theirs.g722")), 160,
                                      [&](const Utils::Buffer& b) -> const Utils::Buffer& { return decode.convert(b); });
    // Two bytes a sample for one second, give or take 5 percent: 16000 plus or minus 800 bytes at
    // 8000 Hz.
    EXPECT_NEAR(static_cast<double>(back.size()), rate * 2.0, rate * 0.1);
    const std::string backPath = dir.write("back.raw", back);
    EXPECT_NEAR(soxStat(backPath, rate, "Rough   frequency"), 1000, 30);
    EXPECT_NEAR(soxStat(backPath, rate, "RMS     amplitude"), level, level * 0.1);
}

// Applies to each TEST_P of ToneRoundTrip, also to the one defined below, because gtest combines
// tests and parameters at run time. The rate becomes the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Rates, ToneRoundTrip, testing::Values(ToneCase{8000}, ToneCase{16000}, ToneCase{44100}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// PCM that comes in pieces of any byte count encodes as it does in whole
// 20 ms pieces: a sample split between two pieces is put together, and the
// encoder pairs an odd last sample with the next piece's first.
TEST_P(ToneRoundTrip, PcmInPiecesOfAnyByteCountEncodesAsInWholePackets)
{
    const uint32_t rate = GetParam().rate;
    const std::string tone = soxTone(rate, 1.0);
    const auto encoded = [&](size_t piece) {
        // A new chain for each piece size, so that no split sample or filter state is carried from
        // one run into the next.
        Transcoder encode(AudioFormats::PCM, AudioFormats::G722, rate);
        return inPieces(tone, piece, [&](const Utils::Buffer& b) -> const Utils::Buffer& { return encode.convert(b); });
    };
    const std::string whole = encoded(rate / 50 * 2);
    // Makes sure that the reference is a full second, as two empty results would compare equal
    // too.
    ASSERT_EQ(whole.size(), 8000u);
    // 8001 and 333 split samples: 333 bytes are 166 samples and one byte that waits for the next
    // piece. 6 bytes are 3 whole samples, so at 16 kHz one is left without a partner each time.
    // The strings are compared inside EXPECT_TRUE to keep 8000 binary bytes out of a failure
    // message.
    for (size_t piece : {size_t(8001), size_t(333), size_t(6)})
        EXPECT_TRUE(encoded(piece) == whole) << "pieces of " << piece << " bytes";
}

class Mp3Out : public testing::TestWithParam<ToneCase>
{
};

// G.722 call audio into MP3 at the chain's rate: ffprobe reads the stream at
// that rate and the tone's length, and mpg123 plays it at the right pitch.
TEST_P(Mp3Out, PlaysAtTheRightSpeed)
{
    const uint32_t rate = GetParam().rate;
    G722Encoder toG722;
    const std::string tone = soxTone(16000, 2.0);
    // The written return type keeps the lambda returning the converter's buffer by reference; a
    // deduced one would return a copy.
    const std::string g722 = inPieces(tone, 640, [&](const Utils::Buffer& b) -> const Utils::Buffer& {
        return toG722.convert(b);
    });
    Transcoder t(AudioFormats::G722, AudioFormats::MP3, rate);
    std::string mp3 = inPieces(g722, 160, [&](const Utils::Buffer& b) -> const Utils::Buffer& { return t.convert(b); });
    // The encoder still holds the end of the tone, which only flush gives out. The chain hands its
    // encoder out as a const Converter, hence the two casts; they are valid because this chain's
    // output is MP3.
    const Utils::Buffer& rest = static_cast<MP3Encoder*>(const_cast<Converter*>(t.encoder()))->flush();
    mp3.append(rest.data(), rest.size());
    support::TempDir dir;
    const std::string path = dir.write("x.mp3", mp3);

    std::string probe;
    ASSERT_EQ(support::runShell("ffprobe -v error -show_entries stream=sample_rate,codec_name:format=duration "
                                "-of default=nw=1 " + path, &probe),
              0);
    EXPECT_THAT(probe, HasSubstr("codec_name=mp3"));
    EXPECT_THAT(probe, HasSubstr("sample_rate=" + std::to_string(rate)));
    // Skips the 9 characters of "duration="; the number ends at the line break.
    const double duration = std::stod(probe.substr(probe.find("duration=") + 9));
    EXPECT_NEAR(duration, 2.0, 0.25) << "a wrong rate would halve or double it";
    ASSERT_EQ(support::runShell("mpg123 -q -s " + path + " > " + dir.path("out.raw")), 0);
    // The samples are read at the chain's rate, so the pitch is right only if the MP3 was encoded
    // from audio of that rate.
    EXPECT_NEAR(soxStat(dir.path("out.raw"), rate, "Rough   frequency"), 1000, 30);
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp3Out, testing::Values(ToneCase{8000}, ToneCase{16000}, ToneCase{44100}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// Ten seconds in one call: far more than a fixed 8 KB output could hold.
TEST(MP3Encoder, LargeChunksAndFlush)
{
    // Set up before the encoder so that a fatal log line from any of its calls is caught.
    support::LogCapture log(Log::FLT);
    const std::string tone = soxTone(16000, 10.0);
    MP3Encoder encoder;
    // 640 bytes are 320 samples, fewer than one MP3 frame holds, so an empty result is right here
    // and no error.
    EXPECT_TRUE(encoder.encode(reinterpret_cast<const int16_t*>(tone.data()), 640).size() == 0)
        << "the first frame stays in the encoder";
    const Utils::Buffer& big = encoder.encode(reinterpret_cast<const int16_t*>(tone.data()),
                                              static_cast<uint32_t>(tone.size()));
    EXPECT_GT(big.size(), 8192u) << "more than a fixed 8 KB output holds";
    // Copied before flush, which also returns a reference to a buffer of the encoder.
    std::string mp3(big.data(), big.size());
    const Utils::Buffer& rest = encoder.flush();
    EXPECT_GT(rest.size(), 0u);
    mp3.append(rest.data(), rest.size());
    EXPECT_TRUE(log.messagesAt("FLT").empty());
    support::TempDir dir;
    std::string probe;
    ASSERT_EQ(support::runShell("ffprobe -v error -show_entries format=duration -of default=nw=1 " +
                                dir.write("big.mp3", mp3), &probe), 0);
    // Only the duration was asked for, so the first equals sign belongs to it. The 0.02 s encoded
    // first lies well within the tolerance.
    EXPECT_NEAR(std::stod(probe.substr(probe.find('=') + 1)), 10.0, 0.2);
    EXPECT_THAT(support::raisedText([] { MP3Encoder e(0); }), HasSubstr("bad sample rate"));
}

// Chunks of the PCM listener: (rate, samples, frames fed) -> the DataLen of
// every chunk, each followed by its raw block.
struct ChunkCase {
    // The chunk size is in samples of 2 bytes, and each frame fed is 640 bytes of 16 kHz PCM.
    uint32_t rate, samples, frames;
    std::vector<size_t> lengths;
};
void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.rate << "Hz/" << c.samples << "x" << c.frames;
}

class ListenerChunks : public testing::TestWithParam<ChunkCase>
{
};

TEST_P(ListenerChunks, EveryFullChunkAndNoOther)
{
    const ChunkCase& c = GetParam();
    // Outlives the listener and is read after the listener is gone, so a part chunk sent on
    // destruction would be counted and fail the test.
    mediatest::EventCapture events;
    {
        PCMListener listener(7, c.rate, c.samples);
        Utils::Buffer frame(640);
        std::memset(frame.data(), 0, 640);
        for (uint32_t i = 0; i < c.frames; ++i)
            listener.onFrame(frame);
    }
    const auto items = events.items();
    // Two events for each chunk, the header line at the even index and its raw block at the odd
    // one.
    ASSERT_EQ(items.size(), c.lengths.size() * 2);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
        // The whole line is compared, so the order of the fields counts too. DataLen is in bytes,
        // twice the number of samples.
        EXPECT_EQ(items[2 * i].text, "{\"headers\":{\"Event\":\"ListenAudioChunk\",\"CallID\":7,\"Format\":\"PCM\","
                                     "\"Rate\":" + std::to_string(c.rate) + ",\"Samples\":" +
                                         std::to_string(c.samples) + ",\"DataLen\":" +
                                         std::to_string(c.samples * 2) + "}}");
        ASSERT_TRUE(items[2 * i + 1].raw) << "the raw block follows its line";
        EXPECT_EQ(items[2 * i + 1].text.size(), c.lengths[i]);
    }
}

// With 800 samples a chunk is 1600 bytes: the third frame brings 1920, which sends one and keeps
// 320, and the fifth fills the second exactly. With 100 samples one frame gives three chunks of
// 200 bytes, and a chunk of one sample turns a frame into 320 chunks.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ListenerChunks,
    testing::Values(ChunkCase{16000, 320, 3, {640, 640, 640}},
                    ChunkCase{16000, 800, 5, {1600, 1600}},                          // 2.5 frames per chunk
                    ChunkCase{16000, 100, 1, {200, 200, 200}},                       // 3 chunks, 40 bytes kept
                    ChunkCase{16000, 100, 2, {200, 200, 200, 200, 200, 200}},        // the kept bytes join
                    ChunkCase{16000, 1, 1, std::vector<size_t>(320, 2)}));

// The listener hands out audio at the rate it reports: a 1 kHz tone at 16 kHz
// comes out as 8 kHz samples that sox still hears as 1 kHz.
TEST(PCMListener, ResamplesToItsRate)
{
    mediatest::EventCapture events;
    const std::string tone = soxTone(16000, 1.0);
    {
        // A chunk of 8000 samples is a full second at 8000 Hz, so the whole tone has to come
        // through the resampler to fill it.
        PCMListener listener(3, 8000, 8000);
        // The tone is 32000 bytes, exactly 50 frames, so no read goes past its end.
        for (size_t pos = 0; pos < tone.size(); pos += 640)
            listener.onFrame(Utils::Buffer(640, tone.data() + pos));
    }
    const auto items = events.items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_THAT(items[0].text, HasSubstr("\"Rate\":8000,\"Samples\":8000,\"DataLen\":16000"));
    support::TempDir dir;
    // Samples still at 16 kHz but labelled 8000 would be heard as 500 Hz.
    EXPECT_NEAR(soxStat(dir.write("chunk.raw", items[1].text), 8000, "Rough   frequency"), 1000, 30);
}

TEST(PCMListener, RefusesEmptyAndHugeChunksAndBadRates)
{
    EXPECT_THAT(support::raisedText([] { PCMListener l(1, 16000, 0); }), HasSubstr("Bad listen chunk"));
    // Two bytes a sample would make this count 2 to the power of 32, which wraps to 0 in 32 bits;
    // it is refused just as 0 is.
    EXPECT_THAT(support::raisedText([] { PCMListener l(1, 16000, 0x80000000u); }), HasSubstr("Bad listen chunk"));
    // The chunk size is valid here, so the message must be the one about the rate.
    EXPECT_THAT(support::raisedText([] { PCMListener l(1, 0, 320); }), HasSubstr("Bad listen rate"));
}

} // namespace
