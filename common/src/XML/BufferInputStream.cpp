/*
 * Serves bytes from borrowed memory one at a time; a null block counts as empty whatever its
 * length.
 */
#include "XML/BufferInputStream.h"

namespace XML {

BufferInputStream::BufferInputStream(const char* data, uint32_t length, const char* name)
    : m_data(data), m_length(data ? length : 0), m_name(name ? name : "XML Data")
{
}

int BufferInputStream::read(char& c)
{
    if (m_pos >= m_length)
        return 0;
    c = m_data[m_pos++];
    return 1;
}

} // namespace XML
