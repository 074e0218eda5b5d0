#pragma once
// XML::BufferInputStream: reads bytes from memory that it does not own.
//
// The bytes must stay valid while the stream is read. Thread: the reader's.

#include "XML/InputStream.h"

#include <cstdint>
#include <string>

namespace XML {

class BufferInputStream : public InputStream
{
public:
    // name null: "XML Data".
    BufferInputStream(const char* data, uint32_t length, const char* name = nullptr);

    const char* name() const override { return m_name.c_str(); }
    int read(char& c) override;

private:
    const char* m_data;
    uint32_t m_length;
    uint32_t m_pos = 0;
    std::string m_name;
};

} // namespace XML
