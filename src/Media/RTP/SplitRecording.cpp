/*
 * Writes speech into numbered chunk files and holds silence back in m_preRoll. Speaker changes
 * drive it: onSpeakers empties the pre-roll into the chunk already open when speech starts, and
 * calls nextChunk when it ends. The packet that brought the change is stored afterwards, by the
 * new state.
 */
#include "Media/RTP/SplitRecording.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

namespace {

constexpr uint32_t kFrameMs = 20;
constexpr uint64_t kG722BytesPerMs = 8; // 64 kbit/s

} // namespace

SplitRecording::SplitRecording(Robo::RTPStream& stream) : Recording("SplitRecording", stream, true) {}

SplitRecording::~SplitRecording()
{
    m_going = true;
    finishFile(chunkMs(), true);
    reportComplete();
}

void SplitRecording::openFiles()
{
    nextChunk();
}

bool SplitRecording::nextChunk()
{
    if (m_chunk >= 0) {
        finishFile(chunkMs(), true);
        // Pre-roll tags are measured on this clock. The queue was drained when speech began and
        // takes nothing while it lasts, so no old tag meets the restarted time.
        m_time = 0;
    }
    m_chunkG722Bytes = 0;
    ++m_chunk;
    m_audioName = fileName(m_chunk, audioFileExtension(m_format));
    openAudio(m_audio, m_audioName, "Could not open audio file for recording");
    openSpeakerFile(fileName(m_chunk, "asn"));
    return m_error.empty();
}

void SplitRecording::onSpeakers(const SpeakerRecord& record)
{
    if (!m_asn.update(record))
        return;
    if (m_asn.speaking()) {
        LOG(Log::DBG, "SplitRecording[%p]::onRtpPacket : found chunk start : chunk %d", static_cast<void*>(this),
            m_chunk);
        while (RefObj::Ptr<RTPFrame> queued = m_preRoll.pop())
            writeChunk(queued->packet);
    } else {
        LOG(Log::DBG, "SplitRecording[%p]::onRtpPacket : found chunk end : chunk %d", static_cast<void*>(this),
            m_chunk);
        if (!nextChunk())
            failLive();
    }
}

void SplitRecording::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    postWritten();
    if (!m_error.empty())
        return;
    SpeakerRecord record;
    if (speakers(frame->packet, record)) {
        onSpeakers(record);
        flushFiles();
    }
    // Asked again because onSpeakers may just have failed to open the next chunk.
    if (!m_error.empty())
        return;
    if (m_asn.speaking()) {
        writeChunk(frame->packet);
    } else {
        frame->timeTag = m_time;
        m_preRoll.push(std::move(frame));
        // Keeps tags from m_time - 1280 to m_time, at most 65 frames. The frame just pushed has a
        // difference of 0, so the queue never runs empty here.
        while (m_time - m_preRoll.front()->timeTag > kPreRollMs)
            m_preRoll.pop();
    }
    m_time += kFrameMs;
}

void SplitRecording::writeChunk(const RTP::BasePacket& packet)
{
    writeAudio(packet, false);
    m_chunkG722Bytes += packet.payloadSize;
}

uint32_t SplitRecording::chunkMs() const noexcept
{
    // Counted from the received payload, whatever format the file has: 160 bytes make 20 ms.
    const uint64_t ms = m_chunkG722Bytes / kG722BytesPerMs;
    return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}
