/*
 * Gives a stdio file a buffer whose size varies from one call to the next.
 */
#include "Media/RTP/FileBuffer.h"

#include <atomic>
#include <cstdint>

bool FileBuffer::attach(std::FILE* file, size_t base)
{
    constexpr uint32_t kSteps = 16;
    static std::atomic<uint32_t> next{0};
    // A base of 4096 yields 4096, 4352 and so on to 7936, then 4096 again.
    const size_t size = base + base * (next.fetch_add(1) % kSteps) / kSteps;
    if (size != m_size) {
        m_bytes = std::make_unique<char[]>(size);
        m_size = size;
    }
    return std::setvbuf(file, m_bytes.get(), _IOFBF, m_size) == 0;
}
