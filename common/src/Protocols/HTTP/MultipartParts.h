#pragma once
// The two kinds of part of a MultipartFormData body.
//
// StringPart: a text value held in memory, delivered in one piece.
//
// FilePart: a file read in pieces of at most 32000 bytes. open() opens it
// and measures its size; the boundary test reads it once through a
// 32768-byte buffer. A file that cannot be opened, fails to read or shrinks
// below its measured size sets failed() with one of
//   "File [<path>] open error: <errno> '<text>'"
//   "File [<path>] file read error: <errno> '<text>'"
// Bytes a file gains after open() are not sent.
//
// Thread: that of the owning MultipartFormData. Ownership: the form's.

#include "Protocols/HTTP/MultipartFormData.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Protocols::HTTP {

class MultipartFormData::StringPart : public MultipartFormData::Part
{
public:
    StringPart(const Utils::EString& value, const Utils::EString& name, const Utils::EString& contentType);
    ~StringPart() override;

    bool testBoundary(const Utils::EString& boundary) override;
    int64_t totalLength(const std::string& boundary) override;
    void serialize(std::string& out) override;
    Utils::Buffer* nextChunk(uint32_t extraRoom, bool& more) override;

    const std::string& value() const noexcept { return m_value; }

private:
    std::string m_value;
};

class MultipartFormData::FilePart : public MultipartFormData::Part
{
public:
    // Bytes of file per piece, and the size of the boundary test's window.
    static constexpr uint32_t ChunkSize = 32000;
    static constexpr uint32_t TestWindow = 0x8000;

    FilePart(const Utils::EString& name, const Utils::EString& path, const Utils::EString& fileName,
             const Utils::EString& contentType);
    ~FilePart() override;

    // Raises Exception "MultipartFormData::FilePart::open() file [<path>]
    // already opened" when called twice.
    void open() override;
    bool testBoundary(const Utils::EString& boundary) override;
    int64_t totalLength(const std::string& boundary) override;
    // Raises Exception "MultipartFormData::FilePart::serialize - not
    // implemented": files are streamed with nextChunk.
    void serialize(std::string& out) override;
    Utils::Buffer* nextChunk(uint32_t extraRoom, bool& more) override;

    const std::string& path() const noexcept { return m_path; }
    const std::string& fileName() const noexcept { return m_fileName; }
    uint64_t fileSize() const noexcept { return m_fileSize; }

private:
    // Back to the start of the file, nothing read or sent.
    void rewind();
    // Appends file bytes to buffer up to its first `limit` bytes (and the
    // file's measured end); a short read sets failed.
    void readInto(Utils::Buffer& buffer, uint32_t limit);

    FILE* m_file = nullptr;
    uint64_t m_fileSize = 0;
    uint64_t m_position = 0;
    bool m_headerSent = false;
    std::string m_path;
    std::string m_fileName;
};

} // namespace Protocols::HTTP
