/*
 * Maps a three-letter audio format name to its number by comparing without regard to case.
 */
#include "Robo/AudioFormat.h"

#include "Utils/EString.h"

#include <strings.h>

uint32_t parseAudioFormat(const Utils::EString& name)
{
    // Checked first, so that "mp3x" doesn't pass as "mp3".
    if (name.length() != 3)
        return 0;
    if (strncasecmp(name.data(), "mp3", 3) == 0)
        return 1;
    if (strncasecmp(name.data(), "pcm", 3) == 0)
        return 2;
    return 0;
}
