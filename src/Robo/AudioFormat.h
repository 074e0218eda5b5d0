#pragma once
// Audio format names of the media commands (LISTEN, MEDIA-PROXY) and their
// numbers.
//
// Thread: any.

#include <cstdint>

namespace Utils {
class EString;
} // namespace Utils

// The audio format number of a format name: "mp3" gives 1, "pcm" 2 (any
// case, exact length), anything else, the empty name included, 0.
uint32_t parseAudioFormat(const Utils::EString& name);
