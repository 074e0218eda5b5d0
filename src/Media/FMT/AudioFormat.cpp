/*
 * Maps format names to numbers and back, with g722 as the answer for whatever is not recognised,
 * and checks rates and chunk sizes against their limits.
 */
#include "Media/FMT/AudioFormat.h"

#include "Utils/EString.h"

#include <strings.h>

AudioFormat parseAudioFormat(const Utils::EString& name)
{
    // strncasecmp looks at three characters at most, so without this check "mp3x" would pass as
    // mp3. "wav" gives g722, although it is the file extension of pcm.
    if (name.length() != 3)
        return AudioFormats::G722;
    if (strncasecmp(name.data(), "mp3", 3) == 0)
        return AudioFormats::MP3;
    if (strncasecmp(name.data(), "pcm", 3) == 0)
        return AudioFormats::PCM;
    return AudioFormats::G722;
}

const char* audioFormatName(AudioFormat format) noexcept
{
    switch (format) {
    case AudioFormats::MP3:
        return "mp3";
    case AudioFormats::PCM:
        return "pcm";
    default:
        return "g722";
    }
}

const char* audioFileExtension(AudioFormat format) noexcept
{
    switch (format) {
    case AudioFormats::MP3:
        return "mp3";
    case AudioFormats::PCM:
        return "wav";
    default:
        return "g722";
    }
}

bool isValidAudioRate(uint64_t rate) noexcept
{
    // The 64-bit parameter keeps an oversized value from wrapping into the range: 4294983296 cut
    // to 32 bits would be 16000.
    return rate >= kMinAudioRate && rate <= kMaxAudioRate;
}

bool isValidChunkSamples(uint64_t samples) noexcept
{
    return samples >= 1 && samples <= kMaxChunkSamples;
}
