/*
 * Turns the option text of a recording into a RecordingOptions value, starting from the struct's
 * defaults. RecordingOptions::parse picks the kind, then hands the text after a matched word to a
 * helper that stores its numbers only once all of them have passed. What the checks refuse is
 * added to error and parsing goes on, so a caller must look at error before using the other
 * fields.
 */
#include "Media/RTP/RecordingOptions.h"

#include "Utils/EString.h"
#include "Utils/EVector.h"
#include "Utils/functions.h"

#include <strings.h>

namespace {

// The text after word up to the next comma; empty when word is absent.
Utils::EString valueOf(const Utils::EString& text, const char* word)
{
    Utils::EString value = text.after(word);
    value.truncateAt(',');
    return value;
}

// Reads a decimal part into out when it is not empty; false for anything
// but digits or a value above max.
bool readPart(const Utils::EString& part, uint64_t max, uint64_t& out)
{
    if (part.empty())
        return true;
    // Ten digits are enough for 4294967295, the largest segment limit, and the length is tested
    // before the conversion so that a long run of digits cannot overflow it. Leading zeros count
    // towards the ten.
    if (!part.isDigits() || part.length() > 10 || part.toUInt64() > max)
        return false;
    out = part.toUInt64();
    return true;
}

void parseSegments(const Utils::EString& value, RecordingOptions& o)
{
    Utils::EVector<Utils::EString> parts;
    value.split(':', parts, false);
    // Seeded with the current settings in seconds, so an empty part keeps its value: "60::5" gives
    // 60, 330, 5 and 1, stored as 60000, 330000 and 5000 ms with full audio on. Parts after the
    // fourth are ignored.
    uint64_t n[4] = {o.minSegmentMs / 1000, o.maxSegmentMs / 1000, o.overlapMs / 1000, 1};
    const uint64_t limits[4] = {RecordingOptions::kMaxSegmentSeconds, RecordingOptions::kMaxSegmentSeconds,
                                RecordingOptions::kMaxSegmentSeconds, 0xFFFFFFFFull};
    for (uint32_t i = 0; i < parts.size() && i < 4; ++i)
        if (!readPart(parts[i], limits[i], n[i])) {
            Utils::appendFormat(o.error, "Bad segment option sgm:%.*s", value.length(), value.data());
            return;
        }
    o.minSegmentMs = static_cast<uint32_t>(n[0] * 1000);
    o.maxSegmentMs = static_cast<uint32_t>(n[1] * 1000);
    o.overlapMs = static_cast<uint32_t>(n[2] * 1000);
    o.fullAudio = n[3] != 0;
}

void parseListen(const Utils::EString& value, RecordingOptions& o)
{
    Utils::EVector<Utils::EString> parts;
    value.split(':', parts, false);
    uint64_t rate = o.listenRate, samples = o.listenSamples;
    const bool ok = (parts.size() < 1 || readPart(parts[0], kMaxAudioRate, rate)) &&
                    (parts.size() < 2 || readPart(parts[1], kMaxChunkSamples, samples));
    // The pair is checked after defaults have filled the gaps, and listen is set only when both
    // numbers pass.
    if (!ok || !isValidAudioRate(rate) || !isValidChunkSamples(samples)) {
        Utils::appendFormat(o.error, "Bad listen option listen:%.*s", value.length(), value.data());
        return;
    }
    o.listen = true;
    o.listenRate = static_cast<uint32_t>(rate);
    o.listenSamples = static_cast<uint32_t>(samples);
}

// A word that names none of the options is a mistake, not something to
// record without: the error names it. Empty words (a trailing comma) are
// nothing.
void checkWords(const Utils::EString& all, RecordingOptions& o)
{
    Utils::EVector<Utils::EString> words;
    all.split(',', words, false);
    for (const Utils::EString& word : words) {
        if (word.empty())
            continue;
        bool known = false;
        for (const char* option : {"split", "sgm:", "asn", "fmt:", "listen:"})
            known = known || word.contains(option);
        if (!known) {
            Utils::appendFormat(o.error, "Unknown option %.*s", word.length(), word.data());
            return;
        }
    }
}

} // namespace

RecordingOptions RecordingOptions::parse(const std::string& text)
{
    RecordingOptions o;
    const Utils::EString all(text);
    // "split" is tested first and wins: with both words present the sgm: value is not read.
    if (all.contains("split")) {
        o.kind = Split;
        o.speakerFile = true;
    } else if (all.contains("sgm:")) {
        o.kind = Segmented;
        o.speakerFile = true;
        parseSegments(valueOf(all, "sgm:"), o);
    } else {
        o.speakerFile = all.contains("asn");
    }
    if (all.contains("fmt:")) {
        const Utils::EString fmt = valueOf(all, "fmt:");
        // The length is compared too because strncasecmp looks at three characters only and would
        // accept "mp3x".
        if (fmt.length() == 3 && strncasecmp(fmt.data(), "mp3", 3) == 0)
            o.format = AudioFormats::MP3;
        else if (fmt.length() == 3 && strncasecmp(fmt.data(), "pcm", 3) == 0)
            o.format = AudioFormats::PCM;
        else if (!(fmt.length() == 4 && strncasecmp(fmt.data(), "g722", 4) == 0))
            Utils::appendFormat(o.error, "Bad format option fmt:%.*s", fmt.length(), fmt.data());
    }
    checkWords(all, o);
    if (all.contains("listen:"))
        parseListen(valueOf(all, "listen:"), o);
    return o;
}

std::string durationText(uint32_t ms)
{
    std::string out;
    // The zero padding keeps the fraction in thousandths: 61007 gives 61 and 7, written "61.007"
    // and not "61.7".
    Utils::appendFormat(out, "%u.%03u", ms / 1000, ms % 1000);
    return out;
}
