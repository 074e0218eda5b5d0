/*
 * Builds a multipart/form-data body from a list of parts and hands it out as a sequence of
 * buffers. prepare() must run first: it opens the parts, tests random boundaries against their
 * contents, then has each part build its header and report its length. nextBuffer() then walks the
 * list with m_current and adds the line end or the closing boundary after a part's last piece. A
 * failed part is kept in m_stopPart, and nextBuffer() returns null while that is set.
 */
#include "Protocols/HTTP/MultipartFormData.h"

#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/MultipartParts.h"
#include "Protocols/HTTP/UrlEncoding.h"
#include "Utils/Buffer.h"
#include "Utils/Random.h"
#include "Utils/functions.h"

namespace Protocols::HTTP {

namespace {

// Random characters of the first boundary candidate, and how many more each
// further candidate gets.
constexpr uint32_t kFirstRandomLength = 16;
// Candidates carry 16, 20, 24 and so on random characters after eight dashes, so the first is 24
// characters long.
constexpr uint32_t kRandomLengthStep = 4;

// Lets a unique_ptr give a buffer back through releaseBuffer() instead of delete, also when an
// append throws before the caller gets it.
struct BufferReleaser
{
    void operator()(Utils::Buffer* buffer) const noexcept { Utils::releaseBuffer(buffer); }
};

} // namespace

const std::string MultipartFormData::DefaultContentType = "application/octet-stream";

// ---- Part ---------------------------------------------------------------------

MultipartFormData::Part::Part(const Utils::EString& name, const Utils::EString& contentType)
    : m_name(name.toString()), m_contentType(contentType.toString())
{
}

MultipartFormData::Part::~Part() = default;

// The base class counts the header only; a subclass adds the length of its content. The header is
// rebuilt from scratch on each call because it embeds the boundary.
int64_t MultipartFormData::Part::totalLength(const std::string& boundary)
{
    m_header.clear();
    m_header.append("--").append(boundary).append("\r\n");
    m_header.append("Content-Disposition: form-data");
    if (!m_name.empty()) {
        m_header.append("; name=\"");
        urlEncodeAppend(m_header, m_name);
        m_header.push_back('"');
    }
    if (!m_dispositionExtra.empty())
        m_header.append("; ").append(m_dispositionExtra);
    m_header.append("\r\n");
    if (!m_contentType.empty())
        m_header.append("Content-Type: ").append(m_contentType).append("\r\n");
    m_header.append("\r\n");
    return static_cast<int64_t>(m_header.size());
}

void MultipartFormData::Part::fail(std::string text)
{
    m_failed = true;
    m_errorText = std::move(text);
    LOG(Log::FLT, "%s", m_errorText.c_str());
}

// ---- MultipartFormData ----------------------------------------------------------

MultipartFormData::MultipartFormData() : m_current(m_parts.end()) {}

MultipartFormData::~MultipartFormData() = default;

void MultipartFormData::addPart(Part* part)
{
    std::unique_ptr<Part> owned(part);
    m_parts.push_back(std::move(owned));
}

MultipartFormData::FilePart* MultipartFormData::addFilePart(const Utils::EString& name, const Utils::EString& path,
                                                            const Utils::EString& fileName,
                                                            const Utils::EString& contentType)
{
    auto* part = new FilePart(name, path, fileName, contentType);
    addPart(part);
    return part;
}

MultipartFormData::StringPart* MultipartFormData::addStringPart(const Utils::EString& value,
                                                                const Utils::EString& name,
                                                                const Utils::EString& contentType)
{
    auto* part = new StringPart(value, name, contentType);
    addPart(part);
    return part;
}

int64_t MultipartFormData::prepare()
{
    m_stopPart = nullptr;
    m_boundary.clear();
    m_current = m_parts.end();
    for (auto& part : m_parts) {
        part->open();
        if (part->failed()) {
            m_stopPart = part.get();
            return -1;
        }
    }
    // The boundary has to be settled before lengths are computed, since every part header contains
    // it.
    if (!chooseBoundary())
        return -1;
    int64_t total = 0;
    for (auto& part : m_parts) {
        const int64_t length = part->totalLength(m_boundary);
        if (part->failed()) {
            m_stopPart = part.get();
            return -1;
        }
        // The 2 is the CRLF after each part, the 4 below the dashes around the closing boundary.
        // With a 24-character boundary, one nameless text part "abc" without content type counts
        // 62 + 3 + 2 = 67, and the total is 67 + 24 + 4 = 95.
        total += length + 2;
    }
    m_current = m_parts.begin();
    return total + static_cast<int64_t>(m_boundary.size()) + 4;
}

bool MultipartFormData::chooseBoundary()
{
    Utils::Random random;
    for (uint32_t randomLength = kFirstRandomLength;; randomLength += kRandomLengthStep) {
        std::string candidate(8, '-');
        random.appendText(candidate, randomLength);
        LOG(Log::DBG, "Test data boundary [%s] ..", candidate.c_str());
        const int verdict = testCandidate(candidate);
        if (verdict < 0)
            return false;
        if (verdict > 0) {
            m_boundary = std::move(candidate);
            LOG(Log::DBG, "Data boundary [%s] accepted", m_boundary.c_str());
            return true;
        }
    }
}

int MultipartFormData::testCandidate(const std::string& candidate)
{
    for (auto& part : m_parts) {
        if (part->testBoundary(candidate))
            continue;
        // A false result has two meanings: a read failure ends the search, while a mere occurrence
        // of the candidate only asks for a longer one.
        if (part->failed()) {
            m_stopPart = part.get();
            return -1;
        }
        return 0;
    }
    return 1;
}

Utils::Buffer* MultipartFormData::nextBuffer()
{
    if (m_stopPart || m_current == m_parts.end())
        return nullptr;
    Part* part = m_current->get();
    bool more = false;
    // Six spare bytes cover the longest ending: CRLF and two dashes before the boundary, two
    // dashes after it.
    std::unique_ptr<Utils::Buffer, BufferReleaser> buffer(
        part->nextChunk(static_cast<uint32_t>(m_boundary.size()) + 6, more));
    if (!buffer) {
        m_stopPart = part;
        return nullptr;
    }
    if (!more) {
        // Advances first, so that reaching the end identifies the last part, whose final piece
        // also takes the closing boundary.
        ++m_current;
        if (m_current == m_parts.end()) {
            buffer->append("\r\n--", 4);
            buffer->append(m_boundary.data(), m_boundary.size());
            buffer->append("--", 2);
        } else {
            buffer->append("\r\n", 2);
        }
    }
    return buffer.release();
}

void MultipartFormData::serialize(std::string& out)
{
    if (m_boundary.empty())
        Exception::raise("MultipartFormData::serialize - the body is not prepared");
    for (auto& part : m_parts) {
        part->serialize(out);
        out.append("\r\n");
    }
    out.append("--").append(m_boundary).append("--");
}

void MultipartFormData::contentType(std::string& out) const
{
    Utils::appendFormat(out, "multipart/form-data; boundary=%s", m_boundary.c_str());
}

void MultipartFormData::clear() noexcept
{
    m_parts.clear();
    m_boundary.clear();
    // Both this pointer and the iterator could otherwise still refer to a destroyed part.
    m_stopPart = nullptr;
    m_current = m_parts.end();
}

} // namespace Protocols::HTTP
