/*
 * Supplies the content of form parts, either from a string in memory or from a file read through a
 * buffer. Text goes out as one piece, while a file keeps a read position that the boundary test
 * and the streaming share, so rewind() resets it between those phases. The expected order is
 * open(), testBoundary() for each candidate, totalLength(), then nextChunk() until more is false.
 * A file failure is recorded through fail() and ends both testing and streaming.
 */
#include "Protocols/HTTP/MultipartParts.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/UrlEncoding.h"
#include "Utils/Buffer.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace Protocols::HTTP {

namespace {

struct BufferReleaser
{
    void operator()(Utils::Buffer* buffer) const noexcept { Utils::releaseBuffer(buffer); }
};

bool holds(std::string_view bytes, const Utils::EString& boundary) noexcept
{
    return bytes.find(boundary.view()) != std::string_view::npos;
}

// An error of 0 stands for a read that ended early with no stream error, as when the file shrank,
// and gets its own text.
std::string fileError(const std::string& path, const char* what, int error)
{
    std::string text;
    Utils::appendFormat(text, "File [%s] %s: %i '%s'", path.c_str(), what, error,
                        error ? std::strerror(error) : "unexpected end of file");
    return text;
}

} // namespace

// ---- StringPart -------------------------------------------------------------------

MultipartFormData::StringPart::StringPart(const Utils::EString& value, const Utils::EString& name,
                                          const Utils::EString& contentType)
    : Part(name, contentType), m_value(value.toString())
{
}

MultipartFormData::StringPart::~StringPart() = default;

bool MultipartFormData::StringPart::testBoundary(const Utils::EString& boundary)
{
    return !holds(m_value, boundary);
}

int64_t MultipartFormData::StringPart::totalLength(const std::string& boundary)
{
    return Part::totalLength(boundary) + static_cast<int64_t>(m_value.size());
}

void MultipartFormData::StringPart::serialize(std::string& out)
{
    out.append(m_header).append(m_value);
}

Utils::Buffer* MultipartFormData::StringPart::nextChunk(uint32_t extraRoom, bool& more)
{
    more = false;
    std::unique_ptr<Utils::Buffer, BufferReleaser> buffer(new Utils::Buffer());
    buffer->reserve(m_header.size() + m_value.size() + extraRoom);
    buffer->append(m_header.data(), m_header.size());
    buffer->append(m_value.data(), m_value.size());
    return buffer.release();
}

// ---- FilePart ---------------------------------------------------------------------

MultipartFormData::FilePart::FilePart(const Utils::EString& name, const Utils::EString& path,
                                      const Utils::EString& fileName, const Utils::EString& contentType)
    : Part(name, contentType.empty() ? Utils::EString(DefaultContentType) : contentType),
      m_path(path.toString()),
      m_fileName(fileName.empty() ? path.baseName().toString() : fileName.toString())
{
    if (!m_fileName.empty()) {
        m_dispositionExtra = "filename=\"";
        urlEncodeAppend(m_dispositionExtra, m_fileName);
        m_dispositionExtra.push_back('"');
    }
}

MultipartFormData::FilePart::~FilePart()
{
    if (m_file)
        std::fclose(m_file);
}

void MultipartFormData::FilePart::open()
{
    if (m_file)
        Exception::raise("MultipartFormData::FilePart::open() file [%s] already opened", m_path.c_str());
    std::string why;
    m_file = Utils::openRegularFile(m_path.c_str(), &why);
    if (!m_file) {
        // Saves errno before any string work can change it; when it is 0, the reason comes from
        // why instead.
        const int error = errno;
        fail(error ? fileError(m_path, "open error", error) : "File [" + m_path + "] open error: " + why);
        return;
    }
    // Measures by seeking to the end, then returns to the start. This size fixes the announced
    // length, even if the file changes later.
    const int64_t size = Utils::seekFile(m_file, 0, SEEK_END) == 0 ? Utils::tellFile(m_file) : -1;
    if (size < 0 || Utils::seekFile(m_file, 0, SEEK_SET) != 0) {
        fail(fileError(m_path, "open error", errno));
        return;
    }
    m_fileSize = static_cast<uint64_t>(size);
    LOG(Log::DBG, "File [%s] size is %lu bytes", m_path.c_str(), static_cast<unsigned long>(m_fileSize));
}

void MultipartFormData::FilePart::rewind()
{
    m_position = 0;
    m_headerSent = false;
    if (m_file)
        std::rewind(m_file);
}

// The limit is the wanted total size of the buffer, not the number of bytes to add: with 23 bytes
// held and a limit of 32768, at most 32745 are read. Clamping to the measured size keeps bytes
// added to the file later out of the body.
void MultipartFormData::FilePart::readInto(Utils::Buffer& buffer, uint32_t limit)
{
    const uint32_t held = buffer.size();
    if (held >= limit)
        return;
    const uint64_t count = std::min<uint64_t>(limit - held, m_fileSize - m_position);
    if (count == 0)
        return;
    buffer.resize(held + count);
    const size_t got = std::fread(buffer.data() + held, 1, count, m_file);
    const int error = std::ferror(m_file) ? errno : 0;
    m_position += got;
    if (got < count) {
        // Cuts off the tail that fread() did not fill.
        buffer.resize(held + got);
        fail(fileError(m_path, "file read error", error));
    }
}

bool MultipartFormData::FilePart::testBoundary(const Utils::EString& boundary)
{
    if (m_failed)
        return false;
    if (!m_file)
        Exception::raise("MultipartFormData::FilePart file [%s] is not open", m_path.c_str());
    rewind();
    const auto length = static_cast<uint32_t>(boundary.length());
    // The window keeps the last length - 1 bytes of each pass, so that an
    // occurrence across two passes is found; it must hold more than that.
    const uint32_t window = std::max(TestWindow, 2 * length);
    // For a 24-character boundary 23 bytes are kept: enough to complete a match that straddles two
    // reads, too few to contain one already searched.
    const uint32_t keep = length > 0 ? length - 1 : 0;
    Utils::Buffer held;
    held.reserve(window);
    for (;;) {
        readInto(held, window);
        if (m_failed)
            return false;
        if (holds(std::string_view(held.data(), held.size()), boundary))
            return false;
        // Tested after the search, so an empty file gets one pass over an empty buffer and accepts
        // a non-empty boundary.
        if (m_position >= m_fileSize)
            return true;
        if (held.size() > keep)
            held.lshift(held.size() - keep);
    }
}

int64_t MultipartFormData::FilePart::totalLength(const std::string& boundary)
{
    // The boundary test left the file at its end; streaming has to start at byte 0 with the header
    // unsent.
    rewind();
    return Part::totalLength(boundary) + static_cast<int64_t>(m_fileSize);
}

void MultipartFormData::FilePart::serialize(std::string&)
{
    Exception::raise("MultipartFormData::FilePart::serialize - not implemented");
}

Utils::Buffer* MultipartFormData::FilePart::nextChunk(uint32_t extraRoom, bool& more)
{
    more = false;
    if (m_failed)
        return nullptr;
    if (!m_file)
        Exception::raise("MultipartFormData::FilePart file [%s] is not open", m_path.c_str());
    const uint64_t rest = m_fileSize - m_position;
    const uint64_t header = m_headerSent ? 0 : m_header.size();
    // Judged by the file bytes alone. With a 200-byte header and a 63800-byte file the pieces
    // carry 31800, 32000 and 0 file bytes; the third still exists to take the part's ending.
    more = rest >= ChunkSize;
    // The last piece also holds the header when it was not sent yet, and the
    // caller's extra room (the closing line of the body).
    const uint64_t limit = more ? ChunkSize : rest + header;
    std::unique_ptr<Utils::Buffer, BufferReleaser> buffer(new Utils::Buffer());
    // Only the last piece needs the spare room, as the form appends nothing while more is true.
    buffer->reserve(more ? limit : limit + extraRoom);
    if (!m_headerSent) {
        buffer->append(m_header.data(), m_header.size());
        m_headerSent = true;
    }
    // reserve() refused anything past 32 bits, so the limit fits.
    readInto(*buffer, static_cast<uint32_t>(limit));
    return m_failed ? nullptr : buffer.release();
}

} // namespace Protocols::HTTP
