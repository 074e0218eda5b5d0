#pragma once
// PCMListener: cuts a call's decoded audio (16 kHz PCM, one 20 ms frame at a
// time) into chunks of a fixed number of samples at the rate the client
// asked for, and reports each chunk as a ListenAudioChunk event of the call
// followed by a raw block with the samples.
//
//   PCMListener l(callId, 8000, 320);   // 40 ms chunks of 8 kHz audio
//   l.onFrame(pcm16k);                  // posts every chunk that is full
//
// Audio collected but not yet reported when the listener goes is dropped.
//
// Thread: the thread that made it (its recording's loop, where events are
// posted). Ownership: not counted;
// owned by the recording that was asked to listen.

#include "ASIO/ThreadCheck.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <memory>

class Resampler;

class PCMListener
{
public:
    // rate must pass isValidAudioRate and samples isValidChunkSamples, else
    // Exception is raised.
    PCMListener(uint32_t callId, uint32_t rate, uint32_t samples);
    ~PCMListener();
    PCMListener(const PCMListener&) = delete;
    PCMListener& operator=(const PCMListener&) = delete;

    // Takes one buffer of 16 kHz PCM and reports every chunk it completes.
    void onFrame(const Utils::Buffer& pcm);

    uint32_t rate() const noexcept { return m_rate; }
    uint32_t samples() const noexcept { return m_samples; }
    uint32_t chunkBytes() const noexcept { return m_chunkBytes; }

private:
    void collect(const char* bytes, uint32_t length);
    void report();

    Utils::Buffer m_collected;
    std::unique_ptr<Resampler> m_resampler; // when rate is not 16 kHz
    const uint32_t m_callId;
    const uint32_t m_rate;
    const uint32_t m_samples;
    const uint32_t m_chunkBytes;
    [[no_unique_address]] ASIO::ThreadMark m_thread;
};
