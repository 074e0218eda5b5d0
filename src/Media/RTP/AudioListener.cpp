/*
 * Gathers the G.722 payloads of incoming packets until they hold enough samples, then turns the
 * whole collection into one chunk and posts it. G.722 goes out as collected; PCM passes through
 * the decoder, MP3 through decoder and encoder. One decoder and one encoder serve the listener for
 * its whole life, so coding runs on from chunk to chunk.
 */
#include "Media/RTP/AudioListener.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Exception.h"
#include "Media/FMT/G722Codec.h"
#include "Media/FMT/MP3Encoder.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"
#include "Media/RTP/RTPStream.h"
#include "Utils/EString.h"

AudioListener::AudioListener(Robo::RTPStream& stream, uint32_t samples, const std::string& format)
    : RTPReceiver("AudioListener", stream), m_samples(samples), m_format(parseAudioFormat(Utils::EString(format)))
{
    if (!isValidChunkSamples(samples))
        Exception::raise("Bad listen chunk of %u samples (1 to %u)", samples, kMaxChunkSamples);
    // onRtpPacket uses the decoder for both PCM and MP3 and the encoder for MP3 alone, so these
    // conditions must match its branches.
    if (m_format != AudioFormats::G722)
        m_decoder = std::make_unique<G722Decoder>();
    if (m_format == AudioFormats::MP3)
        m_encoder = std::make_unique<MP3Encoder>(kG722Rate);
    m_collected.reserve(samples / 2);
}

AudioListener::~AudioListener() = default;

void AudioListener::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    const RTP::BasePacket& p = frame->packet;
    m_collected.append(p.payload, p.payloadSize);
    // One G.722 byte stands for two samples: with 160-byte packets and a limit of 1000, the counts
    // 320, 640 and 960 wait and 1280 is posted.
    const uint64_t collectedSamples = uint64_t(m_collected.size()) * 2;
    if (collectedSamples < m_samples)
        return;
    LOG(Log::DBG, "AudioListener[%p]::onRtpPacket: audio frame ready, samples %u, len %u", static_cast<void*>(this),
        m_samples, m_collected.size());
    if (m_format == AudioFormats::G722) {
        post(collectedSamples, m_collected);
    } else {
        const Utils::Buffer& pcm = m_decoder->convert(m_collected);
        if (m_format == AudioFormats::PCM) {
            m_chunk.append(pcm.data(), pcm.size());
            post(collectedSamples, m_chunk);
        } else {
            // The encoder may return no bytes for a chunk, so the samples (two PCM bytes each) add
            // up until a post reports them.
            m_pending += pcm.size() / 2;
            const Utils::Buffer& mp3 = m_encoder->convert(pcm);
            if (mp3.size() > 0) {
                m_chunk.append(mp3.data(), mp3.size());
                post(m_pending, m_chunk);
                m_pending = 0;
            }
        }
    }
    m_collected.resize(0);
    m_collected.reserve(m_samples / 2);
}

void AudioListener::post(uint64_t samples, Utils::Buffer& bytes)
{
    RefObj::Ptr<Event> event = makeRef<CallEvent>(EventType::ListenAudioChunk, stream().callId());
    event->addHeader("Format", audioFormatName(m_format));
    event->addHeaderU64("Rate", kG722Rate);
    event->addHeaderU64("Samples", samples);
    event->addHeaderU64("DataLen", bytes.size());
    // The event must precede the raw block, whose length its DataLen announces.
    Event::post(event);
    RDEvent::post(makeRef<RDEvent>(stream().callId(), bytes));
}
