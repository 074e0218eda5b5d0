/*
 * Turns a stream of 16 kHz frames into equal chunks at the listener's rate. Each frame goes
 * through the resampler, if there is one, into m_collected, and a chunk is posted the moment that
 * buffer is full. Frame and chunk borders need not meet.
 */
#include "Media/FMT/PCMListener.h"

#include "Events/Event.h"
#include "Exception.h"
#include "Media/FMT/AudioFormat.h"
#include "Media/FMT/Resampler.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"

namespace {

// Runs in the initialiser list, so bad values raise before the resampler or the buffer is set up.
// The sample limit of 1 << 24 also keeps the doubling well inside 32 bits.
uint32_t checkedChunkBytes(uint32_t rate, uint32_t samples)
{
    if (!isValidAudioRate(rate))
        Exception::raise("Bad listen rate %u (%u to %u)", rate, kMinAudioRate, kMaxAudioRate);
    if (!isValidChunkSamples(samples))
        Exception::raise("Bad listen chunk of %u samples (1 to %u)", samples, kMaxChunkSamples);
    return samples * 2;
}

} // namespace

PCMListener::PCMListener(uint32_t callId, uint32_t rate, uint32_t samples)
    : m_callId(callId), m_rate(rate), m_samples(samples), m_chunkBytes(checkedChunkBytes(rate, samples))
{
    if (rate != kG722Rate)
        m_resampler = std::make_unique<Resampler>(kG722Rate, rate);
    m_collected.reserve(m_chunkBytes);
    LOG(Log::MA1, "PCMListener[%p]::PCMListener()", static_cast<void*>(this));
}

PCMListener::~PCMListener()
{
    LOG(Log::MA1, "PCMListener[%p]::~PCMListener()", static_cast<void*>(this));
}

void PCMListener::onFrame(const Utils::Buffer& pcm)
{
    ASSERT_ON(m_thread);
    const Utils::Buffer& audio = m_resampler ? m_resampler->convert(pcm) : pcm;
    collect(audio.data(), audio.size());
}

// With 500 of 640 bytes collected, 1000 new ones fill the last 140 and post, fill another 640 and
// post, and leave 220 waiting. A full buffer is reported at once, and report must leave it empty:
// with no room left this loop could not advance.
void PCMListener::collect(const char* bytes, uint32_t length)
{
    while (length > 0) {
        const uint32_t room = m_chunkBytes - m_collected.size();
        const uint32_t take = length < room ? length : room;
        m_collected.append(bytes, take);
        bytes += take;
        length -= take;
        if (m_collected.size() == m_chunkBytes)
            report();
    }
}

void PCMListener::report()
{
    LOG(Log::DBG, "PCMListener[%p]::onFrame: audio frame ready, samples %u, len %u", static_cast<void*>(this),
        m_samples, m_collected.size());
    RefObj::Ptr<Event> event = makeRef<CallEvent>(EventType::ListenAudioChunk, m_callId);
    event->addHeader("Format", "PCM");
    event->addHeaderU64("Rate", m_rate);
    event->addHeaderU64("Samples", m_samples);
    // The length is read before the buffer is handed to the RDEvent.
    event->addHeaderU64("DataLen", m_collected.size());
    Event::post(event);
    RDEvent::post(makeRef<RDEvent>(m_callId, m_collected));
    m_collected.reserve(m_chunkBytes);
}
