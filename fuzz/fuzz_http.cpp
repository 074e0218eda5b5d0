// The HTTP header parsers, the header-end search and the URL parser on
// arbitrary bytes, as replies from servers and requests to local services
// arrive. Only Exception may come out; every slice must lie inside its
// input, a parsed URL must render without control bytes, and percent
// encoding must round-trip.
#include "Exception.h"
#include "Protocols/HTTP/ContentType.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/HTTP/URL.h"
#include "Protocols/HTTP/UrlEncoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Aborts rather than throws, so a failed check inside a try block is not swallowed by the handlers
// for Exception.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkInside(const Utils::EString& slice, const char* data, size_t size)
{
    // An empty slice has no bytes to read, so its pointer is not held to any range.
    if (slice.empty())
        return;
    check(slice.data() >= data && slice.data() + slice.length() <= data + size);
}

// Checks each header while the response parser is still running, since the slices are handed over
// only in the callback.
class HeaderReader : public Protocols::HTTP::Response
{
public:
    HeaderReader(const char* data, size_t size) : m_data(data), m_size(size) {}

protected:
    void onHeader(const Utils::EString& name, const Utils::EString& value) override
    {
        checkInside(name, m_data, m_size);
        checkInside(value, m_data, m_size);
        check(!name.empty());
        // The type and charset are cut from the value, and their slices must still point into the
        // original input.
        Protocols::HTTP::ContentType type(value);
        checkInside(type.type(), m_data, m_size);
        checkInside(type.charset(), m_data, m_size);
    }

private:
    const char* m_data;
    size_t m_size;
};

void parseHeaders(const char* data, uint32_t size)
{
    const uint32_t end = Protocols::HTTP::findHeaderEnd(data, size);
    check(end <= size);
    // Zero means no header end was found; otherwise the end lies just past a line-break byte.
    check(end == 0 || (end >= 2 && (data[end - 1] == '\r' || data[end - 1] == '\n')));
    // Without a header end the whole input is parsed, so truncated headers are covered too.
    const uint32_t length = end ? end : size;

    Protocols::HTTP::Request request;
    try {
        request.parse(data, static_cast<int32_t>(length));
    } catch (const Exception&) {
    }
    // Done outside the try block, so slices set before a parse failed are checked as well.
    checkInside(request.path(), data, length);
    checkInside(request.host(), data, length);
    checkInside(request.contentType(), data, length);

    HeaderReader response(data, length);
    try {
        response.parse(data, static_cast<int32_t>(length));
        check(response.status() <= 999);
    } catch (const Exception&) {
    }
    checkInside(response.statusText(), data, length);
}

bool hasControlByte(const std::string& text, size_t skipTail)
{
    for (size_t i = 0; i + skipTail < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes
        // without this cast.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

void parseUrl(const char* data, uint32_t size)
{
    Protocols::HTTP::URL url;
    try {
        url.assign(Utils::EString(data, static_cast<int32_t>(size)));
    } catch (const Exception&) {
        check(url.text().empty());
        return;
    }
    // The URL's slices are checked against its own text, not against the input.
    const std::string& text = url.text();
    checkInside(url.scheme(), text.data(), text.size());
    checkInside(url.host(), text.data(), text.size());
    checkInside(url.portText(), text.data(), text.size());
    checkInside(url.path(), text.data(), text.size());
    check(url.port() >= 1 && url.port() <= 65535);

    std::string line, host;
    url.requestLine(Protocols::HTTP::Method::GET, line);
    url.appendHostHeader(host);
    // The two skipped bytes are the closing CR LF.
    check(!hasControlByte(line, 2) && !hasControlByte(host, 2));
    // The search starts after "GET ", and " HTTP/1.1" with CR LF takes 11 bytes: "GET /a HTTP/1.1"
    // plus CR LF is 17 long with the space at 6, so the target itself holds no space.
    check(line.find(' ', 4) == line.size() - 11 && line.find('#') == std::string::npos);
}

void roundTrip(const char* data, uint32_t size)
{
    const Utils::EString in(data, static_cast<int32_t>(size));
    std::string encoded, decoded, lenient;
    Protocols::HTTP::urlEncodeAppend(encoded, in);
    Protocols::HTTP::urlDecodeAppend(decoded, Utils::EString(encoded));
    check(decoded == in.view());
    Protocols::HTTP::urlDecodeAppend(lenient, in);
    // The raw input may hold broken escapes; decoding it may shrink the text but never lengthen
    // it.
    check(lenient.size() <= size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // The 1 MiB cap also keeps the narrowing casts to 32-bit lengths lossless.
    if (size > 1u << 20)
        return 0;
    const char* data = reinterpret_cast<const char*>(bytes);
    const auto length = static_cast<uint32_t>(size);
    parseHeaders(data, length);
    parseUrl(data, length);
    roundTrip(data, length);
    return 0;
}
