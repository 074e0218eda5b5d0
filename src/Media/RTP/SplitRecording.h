#pragma once
// SplitRecording: one chunk file per stretch of speech, found from the
// speaker information of the received packets. While nobody speaks, frames
// wait in a pre-roll queue of the last 1.28 s (by the recording's own frame
// clock, so silence without speaker lists never grows it); when speech
// starts they are written first, and when it ends the chunk is finished and
// the next one opened ("<base>-<n>.<ext>" with "<base>-<n>.asn"). A chunk's
// RecordingChunk "Duration" is the audio its file holds: the pre-roll and the
// speech (none for a chunk in which nobody spoke).
//
// Thread: the UI thread. Ownership: as Recording.

#include "Media/RTP/Recording.h"

class SplitRecording : public Recording
{
public:
    static constexpr uint32_t kPreRollMs = 1280;

    explicit SplitRecording(Robo::RTPStream& stream);
    ~SplitRecording() override;
    void onRtpPacket(RefObj::Ptr<RTPFrame>& frame) override;

    // Frames waiting as pre-roll.
    uint32_t preRollFrames() const noexcept { return m_preRoll.size(); }

protected:
    void openFiles() override;

private:
    // Finishes the open chunk and opens the next; false after an error.
    bool nextChunk();
    void onSpeakers(const SpeakerRecord& record);
    // Writes a frame's audio into the open chunk, counting its length.
    void writeChunk(const RTP::BasePacket& packet);
    // The length of the audio in the open chunk, in milliseconds.
    uint32_t chunkMs() const noexcept;

    ASNProcessor m_asn;
    FrameQueue m_preRoll;
    uint64_t m_chunkG722Bytes = 0; // G.722 written into the open chunk
};
