/*
 * Reads a file in binary mode, one byte per call; open must succeed before read can deliver
 * anything.
 */
#include "XML/FileInputStream.h"

#include <utility>

namespace XML {

FileInputStream::FileInputStream(const char* path) : m_path(path ? path : "") {}

FileInputStream::FileInputStream(std::string path) : m_path(std::move(path)) {}

bool FileInputStream::open()
{
    m_in.open(m_path, std::ios::in | std::ios::binary);
    return m_in.is_open();
}

int FileInputStream::read(char& c)
{
    return m_in.get(c) ? 1 : 0;
}

} // namespace XML
