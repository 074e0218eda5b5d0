// The parts of a recording that need no stream: the option texts, the
// duration text, speaker records and the speaking state, and the file writer
// checked by sox, ffprobe and mpg123.
#include "Media/FMT/G722Codec.h"
#include "MediaTestSupport.h"
#include "Media/RTP/ASNProcessor.h"
#include "Media/RTP/AudioFileWriter.h"
#include "Media/RTP/RecordingOptions.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

using mediatest::readFile;
using mediatest::soxStat;
using mediatest::soxTone;
using testing::HasSubstr;

namespace {

// Pairs an option text with the value each parsed field must have, the untouched defaults
// included, so a row also shows what an option leaves alone. The same pattern of fixed input and
// exact result runs through the tests below, from speaker words to WAV header bytes. The file
// writer is the exception: it is fed G.722 frames of a generated tone, and other programs judge
// what it made.
struct OptionCase {
    const char* text;
    RecordingOptions::Kind kind;
    bool speakerFile;
    uint32_t minMs, maxMs, overlapMs;
    bool full;
    AudioFormat format;
    bool listen;
    uint32_t rate, samples;
    const char* error; // substring of the error, "" for none
};
// googletest finds this by argument type, so it has to stay in the namespace of OptionCase;
// failures then show the option text instead of raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class OptionText : public testing::TestWithParam<OptionCase>
{
};

TEST_P(OptionText, Parses)
{
    const OptionCase& c = GetParam();
    const RecordingOptions o = RecordingOptions::parse(c.text);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.speakerFile, c.speakerFile);
    EXPECT_EQ(o.minSegmentMs, c.minMs);
    EXPECT_EQ(o.maxSegmentMs, c.maxMs);
    EXPECT_EQ(o.overlapMs, c.overlapMs);
    EXPECT_EQ(o.fullAudio, c.full);
    EXPECT_EQ(o.format, c.format);
    EXPECT_EQ(o.listen, c.listen);
    EXPECT_EQ(o.listenRate, c.rate);
    EXPECT_EQ(o.listenSamples, c.samples);
    // An empty expected text has to mean no error at all: as a substring it would match every
    // message.
    if (*c.error)
        EXPECT_THAT(o.error, HasSubstr(c.error));
    else
        EXPECT_EQ(o.error, "");
}

using K = RecordingOptions::Kind;
// Segment times are given in seconds and kept in milliseconds: "sgm:60:90:10:0" gives 60000, 90000
// and 10000, and its last 0 turns the full audio off. An empty place keeps the default, as the
// maximum in "sgm:60::5" does. The largest number of seconds accepted is 4294967, as 4294967000
// still fits 32 bits and 4294968000 does not. A bad option leaves its numbers at the defaults,
// while "asn,bogus" keeps what the good word set.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionText,
    testing::Values(
        OptionCase{"", K::Simple, false, 300000, 330000, 30000, true, 0, false, 16000, 8000, ""},
        OptionCase{"asn", K::Simple, true, 300000, 330000, 30000, true, 0, false, 16000, 8000, ""},
        OptionCase{"split,fmt:mp3", K::Split, true, 300000, 330000, 30000, true, 1, false, 16000, 8000, ""},
        OptionCase{"nosplit", K::Split, true, 300000, 330000, 30000, true, 0, false, 16000, 8000, ""},
        OptionCase{"sgm:", K::Segmented, true, 300000, 330000, 30000, true, 0, false, 16000, 8000, ""},
        OptionCase{"sgm:60:90:10:0,fmt:pcm", K::Segmented, true, 60000, 90000, 10000, false, 2, false, 16000, 8000,
                   ""},
        OptionCase{"sgm:60::5", K::Segmented, true, 60000, 330000, 5000, true, 0, false, 16000, 8000, ""},
        OptionCase{"asn,listen:16000:320", K::Simple, true, 300000, 330000, 30000, true, 0, true, 16000, 320, ""},
        OptionCase{"listen:8000", K::Simple, false, 300000, 330000, 30000, true, 0, true, 8000, 8000, ""},
        OptionCase{"fmt:PCM,asn", K::Simple, true, 300000, 330000, 30000, true, 2, false, 16000, 8000, ""},
        OptionCase{"fmt:g722,asn,", K::Simple, true, 300000, 330000, 30000, true, 0, false, 16000, 8000, ""},
        // A format or a word it does not know: the error names it.
        OptionCase{"fmt:ogg", K::Simple, false, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad format option fmt:ogg"},
        OptionCase{"asn,bogus", K::Simple, true, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Unknown option bogus"},
        // Numbers out of range or not numbers: a clear error, never a wrapped value.
        OptionCase{"sgm:4294968", K::Segmented, true, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad segment option sgm:4294968"},
        OptionCase{"sgm:60a", K::Segmented, true, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad segment option"},
        OptionCase{"sgm:4294967:4294967", K::Segmented, true, 4294967000u, 4294967000u, 30000, true, 0, false, 16000,
                   8000, ""},
        OptionCase{"listen:0:320", K::Simple, false, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad listen option listen:0:320"},
        OptionCase{"listen:16000:0", K::Simple, false, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad listen option"},
        OptionCase{"listen:16000:2147483648", K::Simple, false, 300000, 330000, 30000, true, 0, false, 16000, 8000,
                   "Bad listen option"}));

TEST(RecordingOptions, DurationText)
{
    // The milliseconds keep three digits, so 50 is written as 050; longer times stay in seconds
    // and are not split into minutes.
    EXPECT_EQ(durationText(1050), "1.050");
    EXPECT_EQ(durationText(0), "0.000");
    EXPECT_EQ(durationText(61999), "61.999");
}

// Lays the words out in network byte order, as the CSRC list of an RTP packet has them: (5 << 4) |
// 9 is 0x59 and becomes 00 00 00 59.
std::vector<uint8_t> csrcs(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

TEST(SpeakerRecord, LinesAndWinner)
{
    std::string line;
    // A word holds the speaker's id in its upper 28 bits and the level in the lowest four.
    const auto two = csrcs({(5u << 4) | 9, (7u << 4) | 3});
    SpeakerRecord::fromCsrcs(two.data(), 2, 1000).appendLine(line);
    EXPECT_EQ(line, "{\"ts\": 1000, \"speakers\":[{\"sid\":5, \"level\":9},{\"sid\":7, \"level\":3}], "
                    "\"winner\":{\"sid\":5, \"level\":9}}\r\n");

    // Nobody (sid 0xFFFFFFF) is skipped; a tie goes to the first; silence has no winner;
    // more than four words: only the first four count.
    const auto mixed = csrcs({0xFFFFFFF0u | 7, (3u << 4) | 4, (8u << 4) | 4, (9u << 4) | 1, (10u << 4) | 15});
    // The fifth word has the highest level, 15, and would win if it were read. Of the first four,
    // one is nobody, which leaves a count of 3; speakers 3 and 8 tie at level 4.
    const SpeakerRecord r = SpeakerRecord::fromCsrcs(mixed.data(), 5, 20);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.winner.sid, 3u);
    const auto quiet = csrcs({(4u << 4)});
    // A winner with sid 0 stands for no winner; speaker 4 is listed, but at level 0.
    EXPECT_EQ(SpeakerRecord::fromCsrcs(quiet.data(), 1, 0).winner.sid, 0u);
    const auto nobody = csrcs({0xFFFFFFFFu});
    EXPECT_EQ(SpeakerRecord::fromCsrcs(nobody.data(), 1, 0).count, 0u);
}

TEST(ASNProcessor, SpeechStartsOnTheThirdAndEndsOnTheSecond)
{
    const auto one = csrcs({(5u << 4) | 9});
    const SpeakerRecord voice = SpeakerRecord::fromCsrcs(one.data(), 1, 0);
    // A default record has no speakers and counts as silence.
    const SpeakerRecord silence;
    ASNProcessor asn;
    // (record, changed, speaking after it)
    const std::vector<std::tuple<bool, bool, bool>> script = {
        {true, false, false}, {false, false, false}, {true, false, false}, {true, false, false},
        {true, true, true},   {true, false, true},   {false, false, true}, {true, false, true},
        {false, false, true}, {false, true, false},  {false, false, false}};
    // Both rules need an unbroken run. The silence at step 1 discards the voice at step 0, so
    // speech starts at step 4, the third voice in a row. The voice at step 7 likewise cancels the
    // silence at step 6, and speech ends only at step 9.
    for (size_t i = 0; i < script.size(); ++i) {
        const auto [speaks, changed, speaking] = script[i];
        // update() tells whether the state flipped with this record, so it has to run before
        // speaking() is asked.
        EXPECT_EQ(asn.update(speaks ? voice : silence), changed) << i;
        EXPECT_EQ(asn.speaking(), speaking) << i;
    }
}

// Half a second of a tone in G.722 frames, as they arrive from a call.
std::vector<std::string> g722Frames(double seconds)
{
    // Empty when sox fails, which then gives no frames; callers should check the number they get.
    const std::string tone = soxTone(16000, seconds);
    G722Encoder encoder;
    std::vector<std::string> frames;
    // 640 bytes are 320 samples of 16 bits, 20 ms at 16000 Hz; one second of 32000 bytes gives 50
    // frames, and an incomplete tail is dropped.
    for (size_t pos = 0; pos + 640 <= tone.size(); pos += 640) {
        const Utils::Buffer& b = encoder.encode(reinterpret_cast<const int16_t*>(tone.data() + pos), 640);
        // Copies the bytes, as encode() returns a reference and the frames have to outlive the
        // encoder.
        frames.emplace_back(b.data(), b.size());
    }
    return frames;
}

TEST(AudioFileWriter, FilesThePeersRead)
{
    const auto frames = g722Frames(1.0);
    // Stops here if the tone could not be made; the sizes below and the use of frames[0] rest on
    // it.
    ASSERT_EQ(frames.size(), 50u);
    support::TempDir dir;
    for (AudioFormat format : {AudioFormats::G722, AudioFormats::PCM, AudioFormats::MP3}) {
        AudioFileWriter writer(format);
        const std::string path = dir.path(std::string("x.") + audioFileExtension(format));
        ASSERT_TRUE(writer.open(path));
        for (const std::string& f : frames)
            writer.write(reinterpret_cast<const uint8_t*>(f.data()), 160);
        // Has to come before the size and the file are read, so that they show the finished
        // recording.
        writer.finish();
        const uint64_t written = writer.dataBytes();
        const std::string bytes = readFile(path);
        std::string probe;
        // Raw G.722 carries no header to recognise it by, so ffprobe is told the format; the other
        // two are detected from the file.
        ASSERT_EQ(support::runShell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:"
                                    "format=duration -of default=nw=1 " +
                                        (format == AudioFormats::G722 ? "-f g722 " + path : path),
                                    &probe),
                  0)
            << probe;
        EXPECT_THAT(probe, HasSubstr("sample_rate=16000"));
        EXPECT_THAT(probe, HasSubstr("channels=1"));
        if (format == AudioFormats::G722) {
            // 50 frames of 160 bytes, stored as they came.
            EXPECT_EQ(bytes.size(), 8000u);
        } else if (format == AudioFormats::PCM) {
            // Each 160-byte frame decodes to 640 bytes of PCM, 32000 in all; the file adds the
            // 44-byte header, which dataBytes() leaves out.
            EXPECT_EQ(written, 32000u);
            EXPECT_EQ(bytes.size(), 32044u);
            EXPECT_THAT(probe, HasSubstr("codec_name=pcm_s16le"));
            EXPECT_THAT(probe, HasSubstr("duration=1.000000"));
            // The three spaces are part of the name as sox prints it; a name not found gives -1
            // and fails the check. The tone is 1000 Hz.
            EXPECT_NEAR(soxStat(path, 16000, "Rough   frequency", "-t wav"), 1000, 30);
        } else {
            EXPECT_EQ(written, bytes.size());
            EXPECT_THAT(probe, HasSubstr("codec_name=mp3"));
            // Decoded to raw samples first, which soxStat reads with its default type.
            ASSERT_EQ(support::runShell("mpg123 -q -s " + path + " > " + dir.path("mp3.raw")), 0);
            EXPECT_NEAR(soxStat(dir.path("mp3.raw"), 16000, "Rough   frequency"), 1000, 30);
        }
    }
    AudioFileWriter nowhere(AudioFormats::PCM);
    EXPECT_FALSE(nowhere.open(dir.path("no/such/dir/x.wav")));
    // After a failed open, write() has to return null and not crash, so a caller may go on feeding
    // packets.
    EXPECT_EQ(nowhere.write(reinterpret_cast<const uint8_t*>(frames[0].data()), 160), nullptr);
}

TEST(AudioFileWriter, WavHeaderSaysWhatWasWritten)
{
    uint8_t h[AudioFileWriter::kWavHeaderSize];
    AudioFileWriter::wavHeader(h, 640);
    // Sizes are little-endian: 640 data bytes are 0x280, stored as 80 02, and the RIFF size is 36
    // more, 676 or 0x2A4, stored as A4 02. 0x3E80 is the rate of 16000 and 0x7D00 the 32000 bytes
    // per second.
    const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0xA4, 2, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                  16,  0,   0,   0,   1,    0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0,
                                  2,   0,   16,  0,   'd',  'a', 't', 'a', 0x80, 2, 0, 0};
    // The explicit length matters, since the header contains zero bytes that would end a C string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 44), std::string(reinterpret_cast<const char*>(expected), 44));
    AudioFileWriter::wavHeader(h, 1ull << 33); // saturates, never wraps
    // The limit is 36 below the 32-bit maximum so that the RIFF size, which adds 36, still fits.
    // Cut to 32 bits, 1 << 33 would read as 0. The top byte is widened to unsigned before the
    // shift, as it would otherwise reach the sign bit of an int.
    EXPECT_EQ(h[40] | h[41] << 8 | h[42] << 16 | uint32_t(h[43]) << 24, 0xFFFFFFFFu - 36);
}

} // namespace
