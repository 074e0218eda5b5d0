#pragma once
// Active speakers of a conference, from the CSRC lists of the received RTP
// packets (the server puts one word per speaker there: sid in the high 28
// bits, level in the low 4).
//
// SpeakerRecord is one packet's view, written as one line of the speaker
// file; ASNProcessor turns the records into a speaking / not speaking state
// with a little hysteresis (speech starts on the third record in a row with
// speakers and ends on the second without).
//
// Thread: the owner's (UI). Ownership: values and members of recordings.

#include <cstdint>
#include <string>

struct SpeakerRecord
{
    struct Speaker {
        uint32_t sid = 0;
        uint32_t level = 0;
    };
    static constexpr uint32_t kMaxSpeakers = 4;
    // The sid that names nobody.
    static constexpr uint32_t kNobody = 0xFFFFFFF;

    uint32_t time = 0;
    uint32_t count = 0;
    Speaker speakers[kMaxSpeakers];
    Speaker winner; // the loudest above level 0, the first on a tie; else {0, 0}

    // From the first min(csrcCount, 4) big-endian CSRC words at csrcs.
    static SpeakerRecord fromCsrcs(const uint8_t* csrcs, uint32_t csrcCount, uint32_t time);
    // {"ts": 1000, "speakers":[{"sid":5, "level":9}], "winner":{"sid":5, "level":9}}\r\n
    void appendLine(std::string& out) const;
};

class ASNProcessor
{
public:
    ASNProcessor();
    ~ASNProcessor();
    ASNProcessor(const ASNProcessor&) = delete;
    ASNProcessor& operator=(const ASNProcessor&) = delete;

    // Takes one record; true when the speaking state changed.
    bool update(const SpeakerRecord& record);

    bool speaking() const noexcept { return m_speaking; }
    uint32_t lastTime() const noexcept { return m_lastTime; }

private:
    uint32_t m_run = 0; // records in a row against the state
    uint32_t m_lastTime = 0;
    bool m_speaking = false;
};
