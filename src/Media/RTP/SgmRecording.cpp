/*
 * Cuts a call's audio into overlapping segments on a clock that advances 20 ms per packet.
 * onRtpPacket updates the speaker state, lets nextSegment switch files when a cut is due, then
 * writes the packet and keeps it in m_lookBack, from which nextSegment fills the start of the
 * following file.
 */
#include "Media/RTP/SgmRecording.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Media/RTP/RecordingOptions.h"
#include "Media/RTP/RTPStream.h"

namespace {
constexpr uint32_t kFrameMs = 20;
} // namespace

SgmRecording::SgmRecording(Robo::RTPStream& stream, const RecordingOptions& options)
    : Recording("SgmRecording", stream, true), m_minMs(options.minSegmentMs), m_maxMs(options.maxSegmentMs),
      m_overlapMs(options.overlapMs), m_fullAudio(options.fullAudio)
{
}

SgmRecording::~SgmRecording()
{
    // Set before the last files are finished, since addChunkHeaders adds the closing headers only
    // when it is true. This cannot be left to the base destructor, where the override is no longer
    // reached.
    m_stopping = true;
    m_going = true;
    handOver(m_full.finishBehind());
    finishFile(m_time - m_segmentStart, true);
    reportComplete();
}

void SgmRecording::openFiles()
{
    m_chunk = 0;
    m_audioName = fileName(0, audioFileExtension(m_format));
    openAudio(m_audio, m_audioName, "Could not open audio file for recording");
    openSpeakerFile(fileName(-1, "asn"));
    if (m_fullAudio) {
        m_full.setFormat(m_format);
        m_fullName = fileName(-1, audioFileExtension(m_format));
        openAudio(m_full, m_fullName, "Could not open full audio file for recording");
    }
}

void SgmRecording::addChunkHeaders(Event& event)
{
    if (!m_stopping)
        return;
    event.addHeaderBool("LastChunk", true);
    if (m_fullAudio) {
        event.addHeader("FullAudioFile", m_fullName);
        event.addHeader("FullDuration", durationText(m_fullDuration));
    }
}

bool SgmRecording::nextSegment()
{
    LOG(Log::DBG, "SgmRecording[%p]::onRtpPacket : end of segment : chunk %d", static_cast<void*>(this), m_chunk);
    finishFile(m_time - m_segmentStart, false);
    ++m_chunk;
    m_audioName = fileName(m_chunk, audioFileExtension(m_format));
    if (!openAudio(m_audio, m_audioName, "Could not open audio file for recording"))
        return false;
    m_segmentDuration = 0;
    // The start moves back to the oldest kept frame: with m_time at 300000 and a full overlap of
    // 30000 that is 269980. The 1501 replayed frames then count 30020 ms towards the new segment's
    // length.
    m_segmentStart = m_lookBack.empty() ? m_time : m_lookBack.front()->timeTag;
    while (RefObj::Ptr<RTPFrame> queued = m_lookBack.pop()) {
        writeAudio(queued->packet, true);
        m_segmentDuration += kFrameMs;
    }
    return true;
}

void SgmRecording::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    postWritten();
    if (!m_error.empty())
        return;
    SpeakerRecord record;
    if (speakers(frame->packet, record)) {
        m_asn.update(record);
        flushFiles();
        m_full.flush();
    }
    // With bounds of 300000 and 330000 a cut waits for silence from 300 s on and comes regardless
    // at 330 s. It precedes the write, so this packet belongs to the new segment.
    if (m_segmentDuration >= m_minMs && (!m_asn.speaking() || m_segmentDuration >= m_maxMs) && !nextSegment())
        return failLive();
    writeAudio(frame->packet, false);
    m_full.write(frame->packet.payload, frame->packet.payloadSize);
    m_segmentDuration += kFrameMs;
    m_fullDuration += kFrameMs;
    frame->timeTag = m_time;
    m_lookBack.push(std::move(frame));
    // The last frame differs from itself by 0, so one frame stays even with an overlap of 0.
    while (m_lookBack.back()->timeTag - m_lookBack.front()->timeTag > m_overlapMs)
        m_lookBack.pop();
    m_time += kFrameMs;
}
