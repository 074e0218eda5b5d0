/*
 * Reads speakers from CSRC words, writes them as text lines and tracks whether anyone speaks. A
 * SpeakerRecord stands alone, while ASNProcessor counts from one record to the next, so records
 * must reach update in the order of the stream.
 */
#include "Media/RTP/ASNProcessor.h"

#include "Log/Log.h"
#include "Utils/functions.h"

namespace {

constexpr uint32_t kRecordsToStart = 3;
constexpr uint32_t kRecordsToEnd = 2;

uint32_t bigEndian32(const uint8_t* p)
{
    // The casts come before the shifts because a plain byte would be promoted to int, where a
    // shift by 24 can reach the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

SpeakerRecord SpeakerRecord::fromCsrcs(const uint8_t* csrcs, uint32_t csrcCount, uint32_t time)
{
    SpeakerRecord r;
    r.time = time;
    const uint32_t n = csrcCount < kMaxSpeakers ? csrcCount : kMaxSpeakers;
    for (uint32_t i = 0; i < n; ++i) {
        // A word of 0x00000059 gives sid 5 and level 9. The caller must supply four readable bytes
        // for each word used.
        const uint32_t word = bigEndian32(csrcs + 4 * i);
        const Speaker s{word >> 4, word & 15};
        // A skipped word still uses up one of the first four places, so count can be smaller than
        // n.
        if (s.sid == kNobody)
            continue;
        r.speakers[r.count++] = s;
        if (s.level > r.winner.level)
            r.winner = s;
    }
    return r;
}

void SpeakerRecord::appendLine(std::string& out) const
{
    Utils::appendFormat(out, "{\"ts\": %u, \"speakers\":[", time);
    for (uint32_t i = 0; i < count; ++i)
        Utils::appendFormat(out, "%s{\"sid\":%u, \"level\":%u}", i ? "," : "", speakers[i].sid, speakers[i].level);
    // The winner is written even when there are no speakers, as sid 0 and level 0.
    Utils::appendFormat(out, "], \"winner\":{\"sid\":%u, \"level\":%u}}\r\n", winner.sid, winner.level);
}

ASNProcessor::ASNProcessor()
{
    LOG(Log::MA1, "ASNProcessor[%p]::ASNProcessor()", static_cast<void*>(this));
}

ASNProcessor::~ASNProcessor()
{
    LOG(Log::MA1, "ASNProcessor[%p]::~ASNProcessor()", static_cast<void*>(this));
}

bool ASNProcessor::update(const SpeakerRecord& record)
{
    m_lastTime = record.time;
    // Presence decides, not loudness: a speaker at level 0 counts as a voice here although it
    // cannot be the winner.
    const bool voices = record.count > 0;
    if (voices != m_speaking) {
        ++m_run;
        if (m_run >= (m_speaking ? kRecordsToEnd : kRecordsToStart)) {
            m_speaking = !m_speaking;
            return true;
        }
    } else {
        m_run = 0;
    }
    return false;
}
