#pragma once
// SgmRecording: segments of bounded length ("<base>-<n>.<ext>"), each lasting
// from the minimum to the maximum length and ending at the first silence
// after the minimum; each new segment begins with the look-back of up to the
// overlap, so consecutive segments overlap. One speaker file "<base>.asn" for
// all, and with the full-audio flag a file "<base>.<ext>" of the whole call
// in the recording's format. The last RecordingChunk says "LastChunk" and
// names the full audio file with its duration.
//
// Thread: the UI thread. Ownership: as Recording.

#include "Media/RTP/Recording.h"

struct RecordingOptions;

class SgmRecording : public Recording
{
public:
    SgmRecording(Robo::RTPStream& stream, const RecordingOptions& options);
    ~SgmRecording() override;
    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;

    const std::string& fullAudioFileName() const noexcept { return m_fullName; }

protected:
    void openFiles() override;
    void addChunkHeaders(Event& event) override;

private:
    // Finishes the segment, opens the next and replays the look-back into
    // it; false after an error.
    bool nextSegment();

    ASNProcessor m_asn;
    FrameQueue m_lookBack;
    AudioFileWriter m_full{AudioFormats::G722};
    std::string m_fullName;
    const uint32_t m_minMs;
    const uint32_t m_maxMs;
    const uint32_t m_overlapMs;
    const bool m_fullAudio;
    uint32_t m_segmentDuration = 0;
    uint32_t m_fullDuration = 0;
    bool m_stopping = false;
};
