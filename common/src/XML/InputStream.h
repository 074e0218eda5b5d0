#pragma once
// XML::InputStream: the byte source of the XML parser.
//
// Thread: whoever reads it (one at a time).

namespace XML {

class InputStream
{
public:
    virtual ~InputStream() = default;
    // Names the input in error texts.
    virtual const char* name() const = 0;
    // Stores the next byte in c and returns 1, or returns 0 at the end.
    virtual int read(char& c) = 0;
};

} // namespace XML
