#include "Media/RTP/SplitRecording.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

namespace {
constexpr uint32_t kFrameMs = 20;
} // namespace

SplitRecording::SplitRecording(Robo::RTPStream& stream) : Recording("SplitRecording", stream, true) {}

SplitRecording::~SplitRecording()
{
    m_going = true;
    finishFile(m_time, true);
    reportComplete();
}

void SplitRecording::openFiles()
{
    nextChunk();
}

bool SplitRecording::nextChunk()
{
    if (m_chunk >= 0) {
        finishFile(m_time, true);
        m_time = 0;
    }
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
            writeAudio(queued->packet, false);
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
    if (!m_error.empty())
        return;
    if (m_asn.speaking()) {
        writeAudio(frame->packet, false);
    } else {
        frame->timeTag = m_time;
        m_preRoll.push(std::move(frame));
        while (m_time - m_preRoll.front()->timeTag > kPreRollMs)
            m_preRoll.pop();
    }
    m_time += kFrameMs;
}
