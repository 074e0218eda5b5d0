#pragma once
// XML::FileInputStream: reads a file byte by byte; its path is its name.
//
// Thread: the reader's.

#include "XML/InputStream.h"

#include <fstream>
#include <string>

namespace XML {

class FileInputStream : public InputStream
{
public:
    explicit FileInputStream(const char* path);
    explicit FileInputStream(std::string path);

    // Opens the path for reading; false when it cannot be opened (errno tells why).
    bool open();

    const char* name() const override { return m_path.c_str(); }
    int read(char& c) override;

private:
    std::string m_path;
    std::ifstream m_in;
};

} // namespace XML
