/*
 * Translates between codec ids, SDP encoding names and payload types, and builds audio codec lists
 * and their rtpmap lines. One constant table supplies the audio defaults that the name lookups and
 * initAudioCodec() share. Lists grow through addAudioCodec(), which resolves payload type clashes
 * against the entries already present, so the order of additions decides who keeps a default type.
 * addDtmfCodecs() belongs after the voice codecs, because it derives its entries from their clock
 * rates.
 */
#include "SDP/MediaTypes.h"

#include "Log/Log.h"
#include "Utils/functions.h"

#include <set>

namespace SDP {

namespace {

struct CodecInfo
{
    int32_t id;
    const char* name;
    const char* rtpmap; // null: none of its own
    uint32_t clockRate;
    uint8_t ptime;
};

// Audio only: VP8 has no row, so findCodec() gives null for it. The G722 row holds the sampling
// rate, which differs from the rate in its rtpmap text.
constexpr CodecInfo kCodecs[] = {
    {PCMU, "PCMU", "PCMU/8000", 8000, 20},
    {PCMA, "PCMA", "PCMA/8000", 8000, 20},
    {G722, "G722", "G722/8000", 16000, 20},
    {NoVoice, "NOVOICE", "NOVOICE/8000", 8000, 20},
    {AMR, "AMR-NB", "AMR/8000", 8000, 20},
    {AMRWB, "AMR-WB", "AMR-WB/16000", 16000, 20},
    {TelephoneEvent, "DTMF", nullptr, 8000, 20},
    {ISAC16, "ISAC16", "ISAC/16000/1", 16000, 30},
    {ISAC32, "ISAC32", "ISAC/32000/1", 32000, 30},
    {Opus, "opus", "opus/48000/2", 48000, 20},
};

const CodecInfo* findCodec(int32_t id)
{
    for (const CodecInfo& info : kCodecs)
        if (info.id == id)
            return &info;
    return nullptr;
}

// The RTP clock: G.722 counts 8000 Hz in RTP for its 16000 Hz audio
// (RFC 3551, 4.5.2).
uint32_t rtpClockRate(const AudioCodec& entry)
{
    return entry.codec == G722 ? 8000 : entry.clockRate;
}

} // namespace

const char* codecName(int32_t codec)
{
    const CodecInfo* info = findCodec(codec);
    return info ? info->name : "UNKNOWN";
}

const char* audioRtpmapName(int32_t codec)
{
    const CodecInfo* info = findCodec(codec);
    // Telephone-event has a row but no fixed text, because its rate follows the voice codec it
    // accompanies; it therefore takes the logged fallback too.
    if (info && info->rtpmap)
        return info->rtpmap;
    LOG(Log::PNC, "Unknown audio codec id %i", codec);
    return "UNKNOWN/8000";
}

int32_t audioCodecFromRtpmap(const Utils::EString& rtpmap, bool logUnknown)
{
    Utils::EString rest = rtpmap;
    // Without a slash the whole text is the name. Otherwise rest is left holding what follows it,
    // such as "16000/1" of "ISAC/16000/1".
    const Utils::EString name = rest.indexOf('/') >= 0 ? rest.cut('/') : rtpmap;
    struct Name
    {
        const char* text;
        int32_t codec;
    };
    static const Name names[] = {{"AMR", AMR},   {"G722", G722},      {"PCMA", PCMA},       {"PCMU", PCMU},
                                 {"opus", Opus}, {"AMR-WB", AMRWB}, {"NOVOICE", NoVoice}, {"telephone-event", TelephoneEvent}};
    for (const Name& n : names)
        if (name == n.text)
            return n.codec;
    // Two ids share this name, so the rate picks between them; an ISAC of another rate counts as
    // unknown.
    if (name == "ISAC") {
        const uint32_t rate = rest.leadingUInt();
        if (rate == 16000)
            return ISAC16;
        if (rate == 32000)
            return ISAC32;
    }
    if (logUnknown)
        LOG(Log::PNC, "Unknown audio codec info [%.*s]", rtpmap.length(), rtpmap.data());
    return NoVoice;
}

int32_t audioCodecFromPayload(uint32_t payloadType, const Utils::EString& rtpmap)
{
    if (payloadType == PCMU || payloadType == PCMA || payloadType == G722 || payloadType == NoVoice)
        return int32_t(payloadType);
    if (payloadType <= 34)
        return -1;
    // Logging is off here because -1 already tells the caller, and Parser2::audioCodecs() writes
    // its own line with the payload type.
    const int32_t codec = audioCodecFromRtpmap(rtpmap, false);
    return codec == NoVoice ? -1 : codec;
}

const char* videoRtpmapName(int32_t codec)
{
    if (codec == VP8)
        return "VP8/90000";
    LOG(Log::PNC, "Unknown video codec id %i", codec);
    return "UNKNOWN/90000";
}

int32_t videoCodecFromRtpmap(const Utils::EString& rtpmap)
{
    if (!rtpmap.startsWithNoCase("VP8"))
        LOG(Log::PNC, "Unknown video codec info [%.*s]", rtpmap.length(), rtpmap.data());
    return VP8;
}

const char* modeName(uint32_t mode)
{
    return mode == SendOnly ? "sendonly" : mode == RecvOnly ? "recvonly" : "sendrecv";
}

void initAudioCodec(AudioCodec& entry, int32_t codec)
{
    const CodecInfo* info = findCodec(codec);
    // The codec id serves as the payload type until the caller replaces it, as addAudioCodec()
    // does on a clash and Parser2 does with the negotiated number.
    entry.payloadType = uint8_t(codec);
    entry.codec = uint8_t(codec);
    entry.ptime = info ? info->ptime : 0;
    entry.flags = 0;
    entry.clockRate = info ? info->clockRate : 0;
}

void addAudioCodec(AudioCodecList& list, int32_t codec, uint32_t clockRate)
{
    AudioCodec entry;
    initAudioCodec(entry, codec);
    if (clockRate != 0)
        entry.clockRate = clockRate;
    // Ids below 96 are static payload types with a fixed meaning, so they are not renumbered.
    if (codec >= 96) {
        auto used = [&list](uint32_t type) {
            for (const AudioCodec& e : list)
                if (e.payloadType == type)
                    return true;
            return false;
        };
        if (used(entry.payloadType)) {
            // The search starts just above Opus (104), the highest audio id, so a moved entry does
            // not take another audio codec's default. It ends at 127, the largest value the 7-bit
            // RTP field holds.
            uint32_t type = 105;
            while (type <= 127 && used(type))
                ++type;
            if (type <= 127)
                entry.payloadType = uint8_t(type);
            else
                LOG(Log::PNC, "Unable get free payload ID for codec %u, freq: %u", unsigned(codec), entry.clockRate);
        }
    }
    list.push_back(entry);
}

void addDtmfCodecs(AudioCodecList& list)
{
    // Holds the rates already dealt with, whether by a telephone-event entry or by a voice codec.
    // PCMU, G722 and Opus give 8000 once and 48000, so events are added as type 101 at 8000 and
    // type 105 at 48000.
    std::set<uint32_t> seen;
    std::vector<uint32_t> rates;
    for (const AudioCodec& entry : list) {
        const uint32_t rate = rtpClockRate(entry);
        if (entry.codec == TelephoneEvent)
            seen.insert(rate);
        else if (seen.insert(rate).second)
            rates.push_back(rate);
    }
    // Appending waits until the scan is over, since push_back could invalidate the iterators of
    // the loop above.
    for (uint32_t rate : rates)
        addAudioCodec(list, TelephoneEvent, rate);
}

const AudioCodec* findDtmfCodec(const AudioCodecList& list, uint32_t clockRate)
{
    // The rate is compared as stored, and events for G.722 are stored with 8000. A search with
    // that codec's own clockRate of 16000 would not find them.
    for (const AudioCodec& entry : list)
        if (entry.codec == TelephoneEvent && entry.clockRate == clockRate)
            return &entry;
    return nullptr;
}

void writeAudioRtpmap(std::string& out, const AudioCodec& e, const char* lineEnd)
{
    const char* end = lineEnd ? lineEnd : "\n";
    const unsigned pt = e.payloadType;
    // The first three cases print their static numbers and ignore the entry's payloadType; the
    // others print it. An id without a case appends nothing.
    switch (e.codec) {
    case PCMU: Utils::appendFormat(out, "a=rtpmap:0 PCMU/8000%s", end); break;
    case PCMA: Utils::appendFormat(out, "a=rtpmap:8 PCMA/8000%s", end); break;
    case G722: Utils::appendFormat(out, "a=rtpmap:9 G722/8000%s", end); break;
    case NoVoice: Utils::appendFormat(out, "a=rtpmap:%u NOVOICE/8000%s", pt, end); break;
    case AMR:
    case AMRWB:
        Utils::appendFormat(out, "a=rtpmap:%u %s%s", pt, e.codec == AMR ? "AMR/8000" : "AMR-WB/16000", end);
        if (e.flags & AudioCodec::kOctetAlign)
            Utils::appendFormat(out, "a=fmtp:%u octet-align=1%s", pt, end);
        break;
    case TelephoneEvent: Utils::appendFormat(out, "a=rtpmap:%u telephone-event/%u%s", pt, e.clockRate, end); break;
    case ISAC16: Utils::appendFormat(out, "a=rtpmap:%u ISAC/16000/1%s", pt, end); break;
    case ISAC32: Utils::appendFormat(out, "a=rtpmap:%u ISAC/32000/1%s", pt, end); break;
    case Opus: Utils::appendFormat(out, "a=rtpmap:%u opus/%u/2%s", pt, e.clockRate, end); break;
    default: break;
    }
}

} // namespace SDP
