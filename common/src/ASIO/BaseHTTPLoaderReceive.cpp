// The loader's receiving side: the response header, redirects, and sized,
// chunked and close-delimited bodies.
#include "ASIO/BaseHTTPLoader.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Error.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/URL.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ASIO {

namespace {

// Bounds an unfinished size line, the white space in front of it included, so that a server which
// sends no line end cannot grow the buffer through it.
constexpr uint32_t kMaxChunkHeader = 256;
// Must equal the code that BaseIOStream gives its "IO Timeout" error, because onIOError tells a
// silent server from a closed connection by this number.
constexpr uint32_t kIOTimeoutCode = 110;
// The largest read a streamed body grows to.
constexpr uint32_t kMaxStreamedRead = 256 * 1024;

// CR and LF count as space because the line end that closes a chunk's data is skipped as leading
// space of the next size line.
bool isChunkSpace(char c) noexcept
{
    return c == '\t' || c == '\r' || c == '\n' || c == ' ';
}

// The chunk size at the front of the line (extensions after it ignored).
// Raises Exception when the line has no hexadecimal digits or the size does
// not fit in 64 bits: taking either for the last chunk would end the body
// early and report a truncated body as complete.
uint64_t chunkSize(const char* line, uint32_t length)
{
    uint64_t size = 0;
    uint32_t digits = 0;
    uint32_t significant = 0;
    // Stops at the first character that is no hex digit, so "1a;x=1" reads 1, then 1 * 16 + 10 =
    // 26, and ends at the semicolon.
    for (; digits < length && Utils::hexDigitValue(line[digits]) >= 0; ++digits) {
        size = size << 4 | static_cast<uint64_t>(Utils::hexDigitValue(line[digits]));
        if (size != 0 && ++significant > 16)
            Exception::raise("Too large chunk size [%.*s]", static_cast<int>(std::min(length, 64u)), line);
    }
    if (digits == 0) {
        // The line was cut at its LF and normally still ends in CR, which is left out of the
        // message; at most 64 characters are shown.
        const uint32_t shown = std::min(length && line[length - 1] == '\r' ? length - 1 : length, 64u);
        Exception::raise("Bad chunk header [%.*s]", static_cast<int>(shown), line);
    }
    return size;
}

// A URL text as it may appear in a log line or an error: cut before its
// query and fragment.
std::string withoutQuery(const std::string& text)
{
    return text.substr(0, text.find_first_of("?#"));
}

// Scheme, host and port must all agree, so http and https on one host are different origins.
// followRedirect calls onOriginChanged when this is false.
bool sameOrigin(const Protocols::HTTP::URL& a, const Protocols::HTTP::URL& b)
{
    return Protocols::HTTP::equalsNoCase(a.scheme(), b.scheme().toString().c_str()) &&
           Protocols::HTTP::equalsNoCase(a.host(), b.host().toString().c_str()) && a.port() == b.port();
}

} // namespace

// Response header -------------------------------------------------------------

BaseHTTPLoader::ResponseHdr::~ResponseHdr() = default;

void BaseHTTPLoader::ResponseHdr::reset()
{
    setFirstLine(true);
    m_status = 0;
    m_statusText = Utils::EString();
    m_statusTextCopy.clear();
    m_contentLength = 0;
    // The flag has to go with the length: left set, it would make onHeader compare the next
    // response's length with the old one and raise a conflict.
    m_chunked = m_hasContentLength = false;
    m_location.clear();
    m_contentType.clear();
    m_contentTypeInfo = Protocols::HTTP::ContentType();
}

void BaseHTTPLoader::ResponseHdr::onFirstLine(const Utils::EString& line)
{
    // The base class goes first because the loader is then handed m_status and m_statusText.
    Response::onFirstLine(line);
    if (m_loader)
        m_loader->onStatusLine(line, m_status, m_statusText);
}

void BaseHTTPLoader::ResponseHdr::onHeader(const Utils::EString& name, const Utils::EString& value)
{
    using Protocols::HTTP::equalsNoCase;
    // The loader sees each header line before it is checked below, so also a line that is then
    // refused.
    if (m_loader)
        m_loader->onHeaderLine(name, value);
    if (equalsNoCase(name, "content-length")) {
        // A longer or non-numeric text is no length at all.
        if (!value.isUInt64())
            Exception::raise("Bad Content-Length [%.*s]", std::min(value.length(), 64), value.data());
        const uint64_t length = value.toUInt64();
        // A repeated equal length is harmless, but two different ones leave the end of the body
        // undecided: 10 and 10 pass, 10 and 12 raise.
        if (m_hasContentLength && length != m_contentLength)
            Exception::raise("Conflicting Content-Length %lu and %lu", static_cast<unsigned long>(m_contentLength),
                             static_cast<unsigned long>(length));
        m_contentLength = length;
        m_hasContentLength = true;
    } else if (equalsNoCase(name, "transfer-encoding")) {
        // The whole value is compared, so a list such as "gzip, chunked" is refused as well;
        // chunked is the one coding the body code can undo.
        if (!equalsNoCase(value, "chunked"))
            Exception::raise("Unsuported transfer encoding [%.*s]", value.length(), value.data());
        m_chunked = true;
    } else if (equalsNoCase(name, "content-type")) {
        m_contentType = value.toString();
        // Built from the stored copy, so m_contentType has to be assigned first.
        m_contentTypeInfo = Protocols::HTTP::ContentType(Utils::EString(m_contentType));
    } else if (equalsNoCase(name, "location")) {
        m_location = value.toString();
    }
}

BaseHTTPLoader::ResponseHdr* BaseHTTPLoader::createResponseHeader()
{
    return new ResponseHdr();
}

// Receiving ---------------------------------------------------------------------

bool BaseHTTPLoader::onDataReceived(IOStream* s, char*& position, size_t& length)
{
    // On entry length counts the bytes just read. When the result is true, position and length
    // name the free room for the next read; when it is false they are left as they were, because
    // the load has ended or moved to another connection.
    ASSERT_ON(m_io);
    if (m_state == READING_BODY) {
        if (m_traceBodyReads)
            LOG(Log::DG2, "BaseHTTPLoader[%p] received %u bytes", static_cast<void*>(this),
                static_cast<uint32_t>(length));
    } else {
        LOG(Log::DBG, "BaseHTTPLoader[%p] received %u bytes", static_cast<void*>(this), static_cast<uint32_t>(length));
    }
    // Data that still arrives after the load has ended is ignored.
    if (m_state >= kFinalState)
        return false;
    // Compares this read with the room the previous call offered, before m_readRoom is replaced
    // below; 0 means that no room has been offered yet.
    const bool filledRoom = m_readRoom != 0 && length >= m_readRoom;
    // The read landed in the free tail of the buffer.
    m_readBuffer.resize(m_readBuffer.size() + length);
    try {
        if (!consumeReceived(static_cast<uint32_t>(length)))
            return false;
    } catch (const std::exception& e) {
        // Malformed body framing: the load cannot go on on this connection.
        fail(NETWORK_ERROR, -1, e.what());
        return false;
    }
    if (m_state >= kFinalState || m_state == STARTED)
        return false; // ended, or redirected to a new connection
    // The streamed limit is checked here, once the subclass has had the whole read; the body
    // methods check the limit for a body kept in memory.
    if (m_state == READING_BODY && m_streamBody && !checkBodyLimit())
        return false;
    // A full buffer would offer a read of zero bytes, so it has to grow first. The other branch
    // doubles the capacity up to the cap: 100 KiB becomes 200 KiB, then 256 KiB.
    if (m_readBuffer.size() == m_readBuffer.capacity())
        m_readBuffer.reserve(static_cast<size_t>(m_readBuffer.capacity()) + m_growthStep);
    else if (filledRoom && m_streamBody && m_state == READING_BODY && m_readBuffer.capacity() < kMaxStreamedRead)
        // The consumer keeps up and every read comes back full: the server
        // is faster than reads of this size. Larger reads cost fewer system
        // calls; the buffer stays bounded all the same.
        m_readBuffer.reserve(std::min<size_t>(static_cast<size_t>(m_readBuffer.capacity()) * 2, kMaxStreamedRead));
    // Taken after the reserve calls above, which may move the storage.
    position = m_readBuffer.data() + m_readBuffer.size();
    length = m_readRoom = m_readBuffer.capacity() - m_readBuffer.size();
    if (m_state == CONNECTED) {
        sendRequest();
        // sendRequest may itself have moved the state on, and that must not be overwritten.
        if (m_state == CONNECTED)
            setState(REQUEST_SENT);
    }
    return true;
}

bool BaseHTTPLoader::consumeReceived(uint32_t count)
{
    // Takes the buffer through skipping, header and body, one step a round, until it is empty or a
    // round has not changed its size, which means that more bytes are needed. The result is false
    // once the load has ended or failed.
    uint32_t newBytes = count;
    uint32_t before = 0;
    do {
        before = m_readBuffer.size();
        // Comes before the state tests because the rest of an ignored response lies in front of
        // the next header.
        if (m_skipBytes != 0) {
            skipReceived();
        } else if (m_state == REQUEST_SENT) {
            if (!processHeaderGuarded())
                return false;
            // With the header gone, everything left in the buffer is body that has not been
            // counted yet, including bytes from earlier reads.
            newBytes = m_readBuffer.size();
        } else if (m_state == READING_BODY) {
            return onBody(newBytes);
        } else {
            break; // the request is not sent yet; the bytes wait for it
        }
    } while (m_readBuffer.size() != 0 && m_readBuffer.size() != before);
    return true;
}

void BaseHTTPLoader::skipReceived()
{
    // With 1000 bytes held and 300 to skip, 700 stay and the count drops to 0; with 2500 to skip,
    // the buffer empties and 1500 remain for later reads.
    const uint32_t held = m_readBuffer.size();
    if (m_skipBytes >= held) {
        LOG(Log::DBG, "BaseHTTPLoader[%p] skip %u bytes", static_cast<void*>(this), held);
        m_readBuffer.resize(0);
        m_skipBytes -= held;
    } else {
        LOG(Log::DBG, "BaseHTTPLoader[%p] skip %u bytes", static_cast<void*>(this), m_skipBytes);
        m_readBuffer.lshift(m_skipBytes);
        m_skipBytes = 0;
    }
}

bool BaseHTTPLoader::processHeaderGuarded()
{
    // Turns whatever header processing throws into a failed load, with the response status as its
    // code. Body errors are caught in onDataReceived instead and count as network errors.
    try {
        return processHeader();
    } catch (const Exception& e) {
        fail(SERVER_ERROR, static_cast<int32_t>(m_responseHdr->status()), e.what());
    } catch (const std::exception& e) {
        fail(SERVER_ERROR, static_cast<int32_t>(m_responseHdr->status()), e.what());
    } catch (...) {
        fail(SERVER_ERROR, static_cast<int32_t>(m_responseHdr->status()), "UNKNOWN");
    }
    return false;
}

bool BaseHTTPLoader::processHeader()
{
    const uint32_t held = m_readBuffer.size();
    const uint32_t headerLength = Protocols::HTTP::findHeaderEnd(m_readBuffer.data(), held);
    // A length of 0 means that the end of the header is not there yet. Waiting is allowed only
    // below the limit, so an endless header cannot keep filling the buffer.
    if (headerLength == 0 && held < kMaxHeaderSize)
        return true; // wait for more
    if (headerLength == 0 || headerLength > kMaxHeaderSize)
        Exception::raise("Response header larger than %u bytes", kMaxHeaderSize);
    // The level is tested first because the text for the log needs a copy of the whole header.
    if (Log::enabled(Log::DG2)) {
        const std::string shown = Protocols::HTTP::loggableHeader(std::string(m_readBuffer.data(), headerLength));
        LOG(Log::DG2, "BaseHTTPLoader[%p] HTTP response header received (%u bytes):\n%s", static_cast<void*>(this),
            headerLength, shown.c_str());
    }
    // True means that this is the response to load. False means that it was redirected or that
    // onHeaderParsed turned it down, and then its header is dropped below.
    if (onResponseHeader(m_readBuffer.data(), headerLength)) {
        LOG(Log::EVT, "BaseHTTPLoader[%p] response received (content length: %lu, is chunked: %s)",
            static_cast<void*>(this), static_cast<unsigned long>(m_responseHdr->contentLength()),
            m_responseHdr->chunked() ? "YES" : "NO");
        m_readBuffer.lshift(headerLength);
        if (m_responseHdr->status() == 204 || (m_responseHdr->hasContentLength() && m_responseHdr->contentLength() == 0) ||
            m_method == Protocols::HTTP::Method::HEAD) {
            // Such a response has no body, whatever bytes came after it.
            m_readBuffer.resize(0);
            end(FINISHED);
            return false;
        }
        // Counts body bytes only, so it starts here and not with the first byte of the response.
        m_received = 0;
        setState(READING_BODY);
        return true;
    }
    // A redirect has restarted the load by now and may have emptied the buffer; headerLength would
    // then describe bytes that are gone.
    if (m_readBuffer.size() != 0)
        dropIgnoredHeader(headerLength);
    LOG(Log::DG2, "Skip bytes is %u", m_skipBytes);
    return true;
}

void BaseHTTPLoader::dropIgnoredHeader(uint32_t headerLength)
{
    m_readBuffer.lshift(headerLength);
    if (m_skipBytes != 0) {
        // If 500 bytes are to be skipped and 300 have arrived behind the header, these 300 go now
        // and skipReceived takes the other 200 from later reads.
        const uint32_t drop = std::min(m_skipBytes, m_readBuffer.size());
        m_readBuffer.lshift(drop);
        m_skipBytes -= drop;
    }
    if (m_readBuffer.size() != 0)
        LOG(Log::PNC, "Remain %u bytes in read buffer after ignored header", m_readBuffer.size());
}

bool BaseHTTPLoader::onResponseHeader(const char* bytes, uint32_t length)
{
    m_responseHdr->parse(bytes, static_cast<int32_t>(length));
    // The log lines and errors below print the copy, so it has to be taken straight after parsing.
    m_responseHdr->keepStatusText();
    const uint32_t status = m_responseHdr->status();
    LOG(Log::DBG, "BaseHTTPLoader[%p] received HTTP response %u [%s]", static_cast<void*>(this), status,
        m_responseHdr->statusTextCopy().c_str());
    // Asked before the status is judged, so a subclass can turn down a response whose status would
    // otherwise raise an error.
    if (m_responseHdr->loader() && !onHeaderParsed())
        return false;
    // Other 3xx codes are not followed; they go on to isAcceptableStatus, whose range here ends at
    // 299.
    if (status == 301 || status == 302) {
        followRedirect(status);
        return false;
    }
    if (!isAcceptableStatus(status))
        Exception::raise("Bad HTTP response status %u [%s]", status, m_responseHdr->statusTextCopy().c_str());
    // The same test as in processHeader, and the two must agree. A HEAD response may declare a
    // huge length without sending a body, so neither the limit nor the reserve may apply to it.
    if (status == 204 || (m_responseHdr->hasContentLength() && m_responseHdr->contentLength() == 0) ||
        m_method == Protocols::HTTP::Method::HEAD)
        return true; // no body follows
    // Checked before anything is reserved: the declared length is the
    // server's word, up to 64 bits.
    if (!m_streamBody && !m_responseHdr->chunked() && m_responseHdr->contentLength() > m_maxBodySize)
        Exception::raise("Response body of %lu bytes exceeds the limit of %u bytes",
                         static_cast<unsigned long>(m_responseHdr->contentLength()), m_maxBodySize);
    prepareBodyBuffer();
    if (!m_responseHdr->hasContentLength() && !m_responseHdr->chunked())
        LOG(Log::WRN, "Content length not found in response, and transfer encoding not chunked");
    return true;
}

void BaseHTTPLoader::prepareBodyBuffer()
{
    // A streamed body is consumed as it arrives; reserving its whole length
    // would hold it in memory all the same.
    if (m_streamBody || m_responseHdr->chunked())
        return;
    // This is 0 when the header gave no length; nothing is reserved then, and the buffer grows in
    // steps as data arrives.
    const uint64_t length = m_responseHdr->contentLength();
    if (length > m_maxBodySize)
        Exception::raise("Response body of %lu bytes exceeds the limit of %u bytes", static_cast<unsigned long>(length),
                         m_maxBodySize);
    if (length > m_readBuffer.capacity())
        m_readBuffer.reserve(static_cast<size_t>(length));
}

bool BaseHTTPLoader::canRedirect(uint32_t)
{
    // With 1 left, the first redirect passes and the second is refused, so a redirect loop comes
    // to an end.
    if (m_redirectsLeft > 0) {
        --m_redirectsLeft;
        return true;
    }
    LOG(Log::FLT, "BaseHTTPLoader[%p] too much redirects", static_cast<void*>(this));
    return false;
}

bool BaseHTTPLoader::isAcceptableStatus(uint32_t status)
{
    return status >= 200 && status <= 299;
}

void BaseHTTPLoader::followRedirect(uint32_t status)
{
    // Spends one redirect before the target is looked at, even if that target is refused below.
    if (!canRedirect(status))
        Exception::raise("Bad HTTP response status %u [%s]", status, m_responseHdr->statusTextCopy().c_str());
    std::string target = m_responseHdr->location();
    // A fragment is of no use to the server and is cut off. A '#' in first place stays, since
    // cutting there would leave an empty text.
    const size_t fragment = target.find('#');
    if (fragment != std::string::npos && fragment != 0)
        target.resize(fragment);
    auto next = std::make_unique<Protocols::HTTP::URL>();
    try {
        next->assign(Utils::EString(target));
    } catch (const Exception&) {
        // The parser's text would show the whole location, query included.
        Exception::raise("Malformed URL '%s'", withoutQuery(target).c_str());
    }
    // Only the step from a secure to an insecure URL is refused; the opposite direction passes.
    if (m_url->isSecure() && !next->isSecure())
        Exception::raise("Redirect from %s to %s refused: it leaves TLS", logText(*m_url).c_str(),
                         logText(*next).c_str());
    // Has to be worked out while the old URL still exists; it is deleted below.
    const bool keepsOrigin = sameOrigin(*m_url, *next);
    // The request goes on as a GET, so the body and its content type must not travel with it.
    m_method = Protocols::HTTP::Method::GET;
    m_body.clear();
    m_contentType.clear();
    LOG(Log::INF, "BaseHTTPLoader[%p] redirected to: %s", static_cast<void*>(this), logText(*next).c_str());
    // m_url is an owning raw pointer. It is replaced only after every check has passed, so a
    // refused redirect leaves the old URL in place.
    delete m_url;
    m_url = next.release();
    // Runs when m_url is already the new URL but before the restart, so what it changes can still
    // affect the next request.
    if (!keepsOrigin)
        onOriginChanged();
    restart(true);
}

// Bodies ------------------------------------------------------------------------

bool BaseHTTPLoader::onBody(uint32_t count)
{
    // Chunked framing wins when the response also carries a Content-Length.
    return m_responseHdr->chunked() ? onChunkedBody(count) : onSizedBody(count);
}

bool BaseHTTPLoader::checkBodyLimit()
{
    // Not streamed, the whole body stays in memory; streamed, what the
    // subclass leaves unconsumed once a read has been handled.
    const uint64_t held = m_streamBody ? m_readBuffer.size() : m_received;
    // A body of exactly the limit is accepted.
    if (held <= m_maxBodySize)
        return true;
    fail(SERVER_ERROR, static_cast<int32_t>(m_responseHdr->status()),
         "Response body exceeds the limit of " + std::to_string(m_maxBodySize) + " bytes");
    return false;
}


bool BaseHTTPLoader::onSizedBody(uint32_t count)
{
    const bool sized = m_responseHdr->hasContentLength();
    const uint64_t declared = m_responseHdr->contentLength();
    // With 100 declared, 90 received and 25 new bytes, the sum is 115: the 15 extra bytes are cut
    // from the end of the buffer, count becomes 10 and the body is complete.
    if (sized && m_received + count > declared) {
        // Bytes past the declared length are no part of the body: cut
        // before anyone (a streaming subclass included) sees them.
        LOG(Log::WRN, "BaseHTTPLoader[%p] truncate data from %lu to %lu", static_cast<void*>(this),
            static_cast<unsigned long>(m_received + count), static_cast<unsigned long>(declared));
        const auto extra = static_cast<uint32_t>(m_received + count - declared);
        m_readBuffer.resize(m_readBuffer.size() - extra);
        count -= extra;
    }
    m_received += count;
    if (!m_streamBody && !checkBodyLimit())
        return false;
    if (m_streamBody && count != 0) {
        onProgress(count);
        // onProgress can end the load, and the code below must not end it a second time.
        if (m_state >= kFinalState)
            return false;
    }
    // Without a declared length the body goes on until the connection ends, which onIOError
    // handles. With one, the load finishes on the last byte and does not wait for the server to
    // close.
    if (!sized || m_received < declared)
        return true;
    LOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu of %lu bytes)", static_cast<void*>(this),
        static_cast<unsigned long>(m_received), static_cast<unsigned long>(declared));
    end(FINISHED);
    return false;
}

bool BaseHTTPLoader::onChunkedBody(uint32_t count)
{
    // Alternates between chunk data and size lines, since one read may hold several chunks or only
    // part of one. count is what remains of the read and has not been looked at yet.
    while (count > 0) {
        if (m_chunkLeft != 0) {
            // The minimum is taken in 64 bits because a chunk may be larger than count can
            // express; the result never exceeds count, so the cast loses nothing.
            const auto part = static_cast<uint32_t>(std::min<uint64_t>(count, m_chunkLeft));
            m_received += part;
            m_chunkLeft -= part;
            count -= part;
            if (!m_streamBody && !checkBodyLimit())
                return false;
            if (m_streamBody) {
                onProgress(part);
                if (m_state >= kFinalState)
                    return false;
            }
            continue;
        }
        // Reached only between chunks. The call lowers count by what it used up, and sets it to 0
        // if the line is not complete.
        switch (takeChunkHeader(count)) {
        case ChunkHeader::Incomplete:
            return true;
        case ChunkHeader::Last:
            return false;
        case ChunkHeader::Data:
            break;
        }
    }
    return true;
}

BaseHTTPLoader::ChunkHeader BaseHTTPLoader::takeChunkHeader(uint32_t& count)
{
    // The unparsed tail: an incomplete size line held from before, then the
    // new bytes; everything in front of it is body data.
    const uint32_t tailLength = count + m_pendingChunkHeader;
    char* tail = m_readBuffer.data() + m_readBuffer.size() - tailLength;
    uint32_t skipped = 0;
    while (skipped < tailLength && isChunkSpace(tail[skipped]))
        ++skipped;
    // If the tail is nothing but white space, zero bytes are searched, no line end is found and
    // the space is held as an incomplete header.
    const auto* lineEnd = static_cast<const char*>(std::memchr(tail + skipped, '\n', tailLength - skipped));
    if (!lineEnd) {
        // The bytes stay in the buffer and are only remembered by number; the next call adds them
        // to its own count and parses the line from its start.
        m_pendingChunkHeader = tailLength;
        count = 0;
        if (tailLength > kMaxChunkHeader)
            Exception::raise("Too large chunk header %u bytes", tailLength);
        return ChunkHeader::Incomplete;
    }
    const auto lineLength = static_cast<uint32_t>(lineEnd - (tail + skipped));
    const uint64_t size = chunkSize(tail + skipped, lineLength);
    if (size == 0) {
        LOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu bytes)", static_cast<void*>(this),
            static_cast<unsigned long>(m_received));
        // The last-chunk line, trailers and anything after them go.
        m_readBuffer.resize(m_readBuffer.size() - tailLength);
        m_pendingChunkHeader = 0;
        count = 0;
        end(FINISHED);
        return ChunkHeader::Last;
    }
    LOG(Log::DG2, "HTTPLoader[%p] new chunk started %lu bytes", static_cast<void*>(this),
        static_cast<unsigned long>(size));
    // For "\r\n5\r\nhello" 2 bytes are skipped, the line "5\r" has 2 and its LF 1, so 5 are cut
    // and "hello" moves up behind the earlier body data. The ranges may overlap, hence memmove.
    const uint32_t cut = skipped + lineLength + 1;
    std::memmove(tail, tail + cut, tailLength - cut);
    m_readBuffer.resize(m_readBuffer.size() - cut);
    m_chunkLeft = size;
    m_pendingChunkHeader = 0;
    // Tells onChunkedBody how many bytes follow the size line; they belong to the new chunk first,
    // and what exceeds it is parsed as the next header.
    count = tailLength - cut;
    return ChunkHeader::Data;
}

// Errors of the stream ------------------------------------------------------------

void BaseHTTPLoader::onIOError(IOStream*, unsigned command, const Error& error)
{
    // A body with neither a length nor chunks has no end mark of its own. processHeader sets
    // READING_BODY after parsing a header, so m_responseHdr can be used once the first test holds.
    const bool closeDelimited =
        m_state == READING_BODY && !m_responseHdr->hasContentLength() && !m_responseHdr->chunked();
    // The end of the connection ends such a body; a silent server that hits
    // the I/O time-out has not finished it.
    if (closeDelimited && error.code() != static_cast<int32_t>(kIOTimeoutCode)) {
        LOG(Log::EVT, "BaseHTTPLoader[%p] load finished (%lu bytes by close connection)", static_cast<void*>(this),
            static_cast<unsigned long>(m_received));
        end(FINISHED);
        return;
    }
    // An ended load has already reported its result, so a later error of the connection changes
    // nothing.
    if (m_state >= kFinalState)
        return;
    LOG(Log::FLT, "BaseHTTPLoader[%p] eror on state %u, received %lu of %lu bytes, oc: %u, code: %i, msg: %s",
        static_cast<void*>(this), m_state, static_cast<unsigned long>(m_received),
        static_cast<unsigned long>(m_responseHdr ? m_responseHdr->contentLength() : 0), command, error.code(),
        error.message().c_str());
    // A sized or chunked body that is cut off ends up here too, so a partial body is not reported
    // as finished.
    fail(NETWORK_ERROR, error.code(), error.message());
}

} // namespace ASIO
