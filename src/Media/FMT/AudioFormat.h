#pragma once
// The audio formats of the media commands, recordings and listeners: their
// numbers, names and file extensions, and the limits of the rates and chunk
// sizes that commands may ask for.
//
// Thread: any (plain functions).

#include <cstdint>

namespace Utils {
class EString;
} // namespace Utils

// Format numbers. Any number other than 1 and 2 counts as g722.
using AudioFormat = uint32_t;
namespace AudioFormats {
enum : AudioFormat {
    G722 = 0, // 64 kbit/s, 16 kHz, one byte per two samples
    MP3 = 1,  // the encoder's byte stream as it comes
    PCM = 2,  // mono 16-bit samples in machine order, no header
};
} // namespace AudioFormats

// G.722 always runs at 16 kHz; one 20 ms call frame is 160 bytes of G.722
// and 320 samples (640 bytes) of PCM.
constexpr uint32_t kG722Rate = 16000;
constexpr uint32_t kG722FrameBytes = 160;
constexpr uint32_t kPcmFrameBytes = 640;

// The rates a resampler, transcoder or listener accepts. Rates are divisors
// in the resampler's set-up, so 0 must never get that far.
constexpr uint32_t kMinAudioRate = 1000;
constexpr uint32_t kMaxAudioRate = 192000;
// The largest chunk a listener may ask for, in samples (32 MiB of PCM).
constexpr uint32_t kMaxChunkSamples = 1u << 24;

// The format number of a format name: "mp3" gives 1, "pcm" 2 (any case,
// exact length), anything else, the empty name included, 0.
AudioFormat parseAudioFormat(const Utils::EString& name);
// "g722", "mp3", "pcm".
const char* audioFormatName(AudioFormat format) noexcept;
// "g722", "mp3", "wav".
const char* audioFileExtension(AudioFormat format) noexcept;

// Whether a sample rate lies in [kMinAudioRate, kMaxAudioRate].
bool isValidAudioRate(uint64_t rate) noexcept;
// Whether a chunk size in samples lies in [1, kMaxChunkSamples].
bool isValidChunkSamples(uint64_t samples) noexcept;
