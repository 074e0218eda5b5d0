// URLs: splitting, default ports, refused texts, request-line and Host
// rendering; percent-encoding, path joining, query building and
// Content-Type parameters.
#include "Exception.h"
#include "Protocols/HTTP/ContentType.h"
#include "Protocols/HTTP/QueryBuilder.h"
#include "Protocols/HTTP/URL.h"
#include "Protocols/HTTP/UrlEncoding.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Protocols::HTTP::URL;

// Returns the text of the exception that building the URL raised. An accepted text gives an empty
// string, which the last check of RefusedTexts relies on.
std::string urlError(const std::string& text)
{
    return support::raisedText([&] { URL url(text); });
}

TEST(HttpUrl, Splitting)
{
    struct Case
    {
        // The scheme is expected in the letter case it was written in, and the path includes the
        // query. A port that is missing or empty leaves portText empty, while port still carries
        // the default.
        std::string text, scheme, host, portText, path;
        int port;
    };
    const Case cases[] = {
        {"https://h/x", "https", "h", "", "/x", 443},
        {"wss://h", "wss", "h", "", "", 443},
        {"Https://h", "Https", "h", "", "", 443},
        {"WSS://h", "WSS", "h", "", "", 443},
        {"ws://h", "ws", "h", "", "", 80},
        {"http://h", "http", "h", "", "", 80},
        {"httpss://h", "httpss", "h", "", "", 80},
        {"ftp://h", "ftp", "h", "", "", 80},
        {"http://h:8080/x?y", "http", "h", "8080", "/x?y", 8080},
        {"https://h:8443", "https", "h", "8443", "", 8443},
        {"http://h:81?x", "http", "h", "81", "?x", 81},
        {"http://h?q=1/2", "http", "h", "", "?q=1/2", 80},
        {"http://h:/p", "http", "h", "", "/p", 80},
        {"http://h:65535/", "http", "h", "65535", "/", 65535},
        {"http://h/a:b/c", "http", "h", "", "/a:b/c", 80},
        // The fragment stays in the text but goes nowhere else.
        {"http://h/p?q#frag", "http", "h", "", "/p?q", 80},
        {"http://h#frag", "http", "h", "", "", 80},
        {"http://h:8080#f/x", "http", "h", "8080", "", 8080},
        {"http://", "http", "", "", "", 80},
        {"http:///p", "http", "", "", "/p", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        URL url(c.text);
        EXPECT_EQ(url.text(), c.text);
        EXPECT_EQ(url.scheme().view(), c.scheme);
        EXPECT_EQ(url.host().view(), c.host);
        EXPECT_EQ(url.portText().view(), c.portText);
        EXPECT_EQ(url.path().view(), c.path);
        EXPECT_EQ(url.port(), c.port);
    }
}

TEST(HttpUrl, RefusedTexts)
{
    struct Case
    {
        std::string text, error;
    };
    // Texts without "://" fail first, then ports that are not a number from 1 to 65535. "000080"
    // is refused although its value would be 80. There is no support for user info or bracketed
    // addresses: what follows a colon after the scheme is read as the port, so "user:pw@h" fails
    // on "pw@h". The case with a NUL gives its length, 11, because a plain literal would end at
    // that byte.
    const Case cases[] = {
        {"h:80/x", "Malformed URL 'h:80/x'"},
        {"//h/x", "Malformed URL '//h/x'"},
        {":x", "Malformed URL ':x'"},
        {"", "Malformed URL ''"},
        {"http:/h", "Malformed URL 'http:/h'"},
        {"http", "Malformed URL 'http'"},
        {"http://h:abc/", "Malformed URL 'http://h:abc/' - bad port"},
        {"http://h:0/", "Malformed URL 'http://h:0/' - bad port"},
        {"http://h:65536/", "Malformed URL 'http://h:65536/' - bad port"},
        {"http://h:000080/", "Malformed URL 'http://h:000080/' - bad port"},
        {"http://user:pw@h/", "Malformed URL 'http://user:pw@h/' - bad port"},
        {"http://[::1]:8080/", "Malformed URL 'http://[::1]:8080/' - bad port"},
        // Bytes that would be written raw into the request line, the Host
        // line or a CONNECT line; the message shows them escaped.
        {"http://h/a b", "Malformed URL 'http://h/a%20b' - control or space byte"},
        {"http://h/x\r\nX-Injected: 1", "Malformed URL 'http://h/x%0D%0AX-Injected:%201' - control or space byte"},
        {"http://h\r\n/", "Malformed URL 'http://h%0D%0A/' - control or space byte"},
        {"http://h:80\n/", "Malformed URL 'http://h:80%0A/' - control or space byte"},
        {"http://h/\tx", "Malformed URL 'http://h/%09x' - control or space byte"},
        {"http://h/\x7f", "Malformed URL 'http://h/%7F' - control or space byte"},
        {std::string("http://h/\0x", 11), "Malformed URL 'http://h/%00x' - control or space byte"},
        {"ht\x01tp://h/", "Malformed URL 'ht%01tp://h/' - control or space byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlError(c.text), c.error) << testing::PrintToString(c.text);

    // Bytes of 0x80 and above are not control bytes.
    EXPECT_EQ(urlError("http://h/\xc3\xa9"), "");
}

TEST(HttpUrl, AssignKeepsTheOldUrlOnError)
{
    // Port 1 differs from both defaults, so a failed assign that had already reset the port would
    // show up below.
    URL url("http://a:1/x");
    // The new text is refused for its CR and LF although its scheme and host are well formed.
    // Text, host and port must all still be the old ones, not a mixture of both URLs.
    EXPECT_THROW(url.assign("http://b/\r\n"), Exception);
    EXPECT_EQ(url.text(), "http://a:1/x");
    EXPECT_EQ(url.host().view(), "a");
    EXPECT_EQ(url.port(), 1);

    url.assign(url.text()); // its own text
    EXPECT_EQ(url.path().view(), "/x");
    url.assign("wss://b/y");
    EXPECT_EQ(url.host().view(), "b");
    EXPECT_EQ(url.port(), 443);
    EXPECT_TRUE(url.isSecure());

    // Clearing also undoes the 443 that came from wss: with no scheme left, the port is 80 again,
    // not 0.
    url.clear();
    EXPECT_EQ(url.text(), "");
    EXPECT_TRUE(url.host().empty());
    EXPECT_TRUE(url.scheme().empty());
    EXPECT_EQ(url.port(), 80);
    EXPECT_FALSE(URL().isSecure());
}

TEST(HttpUrl, RequestLineAndHost)
{
    struct Case
    {
        std::string text;
        uint32_t method;
        std::string requestLine, hostHeader, hostAndPort;
    };
    const Case cases[] = {
        {"http://h", 2, "POST / HTTP/1.1\r\n", "Host: h\r\n", "h"},
        {"https://h:8443/a/b?c=d#e", 1, "GET /a/b?c=d HTTP/1.1\r\n", "Host: h:8443\r\n", "h:8443"},
        {"http://h:80/", 6, "CONNECT / HTTP/1.1\r\n", "Host: h:80\r\n", "h:80"},
        {"http://h?x", 3, "HEAD /?x HTTP/1.1\r\n", "Host: h\r\n", "h"},
        {"http://h/p", 42, "UNKNOWN /p HTTP/1.1\r\n", "Host: h\r\n", "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        URL url(c.text);
        // requestLine replaces what the string held, so "previous" must be gone. The two host
        // functions below append instead, and the ">" must survive them.
        std::string line = "previous";
        url.requestLine(c.method, line);
        EXPECT_EQ(line, c.requestLine);
        std::string host = ">";
        url.appendHostHeader(host);
        EXPECT_EQ(host, ">" + c.hostHeader);
        std::string hostPort = ">";
        url.hostAndPort(hostPort);
        EXPECT_EQ(hostPort, ">" + c.hostAndPort);
    }
}

TEST(HttpUrlText, Encoding)
{
    // '/' is left alone, so a whole path can be encoded without losing its separators. '%' and '+'
    // must be escaped, because the decoder gives both a meaning of their own. The hex digits are
    // upper case. The case that begins with a NUL passes its length, 6, or the string would be
    // empty.
    const std::pair<std::string, std::string> cases[] = {
        {"a b~", "a%20b%7E"},
        {"A/b", "A/b"},
        {"!$()*,-./_09azAZ", "!$()*,-./_09azAZ"},
        {"\"#%&'+:;<=>?@[\\]^`{|}", "%22%23%25%26%27%2B%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D"},
        {std::string("\0\r\n\x7f\x80\xff", 6), "%00%0D%0A%7F%80%FF"},
        {"", ""},
    };
    for (const auto& [in, encoded] : cases) {
        std::string out = ">";
        Protocols::HTTP::urlEncodeAppend(out, Utils::EString(in));
        EXPECT_EQ(out, ">" + encoded) << testing::PrintToString(in);
    }
    std::string out;
    // A null pointer appends nothing and is no error: the result below holds only the second text.
    Protocols::HTTP::urlEncodeAppend(out, static_cast<const char*>(nullptr));
    Protocols::HTTP::urlEncodeAppend(out, "x y");
    EXPECT_EQ(out, "x%20y");

    // Every byte survives encoding and decoding.
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::string encoded, decoded;
    Protocols::HTTP::urlEncodeAppend(encoded, Utils::EString(all));
    Protocols::HTTP::urlDecodeAppend(decoded, Utils::EString(encoded));
    EXPECT_EQ(decoded, all);
    int safe = 0;
    for (char c : all)
        safe += Protocols::HTTP::isUrlSafe(c) ? 1 : 0;
    // A safe byte stays one character and any other becomes three, which ties isUrlSafe to what
    // the encoder does. If 72 bytes were safe, the size would be 72 + 3 * 184 = 624.
    EXPECT_EQ(encoded.size(), static_cast<size_t>(safe + 3 * (256 - safe)));
}

TEST(HttpUrlText, Decoding)
{
    // An escape that is cut short is kept as it stands instead of being refused, so "%41%" gives
    // "A%". Hex digits may be in either case. Decoding is a single pass: the '+' that comes out of
    // "%2B" is not turned into a space, while a literal '+' is.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%41", "a bA"},
        {"50%", "50%"},
        {"%4", "%4"},
        {"%41%", "A%"},
        {"%e2%82%AC", "\xe2\x82\xac"},
        {"%2B+%2b", "+ +"},
        {"", ""},
    };
    for (const auto& [in, decoded] : cases) {
        std::string out = ">";
        Protocols::HTTP::urlDecodeAppend(out, Utils::EString(in));
        EXPECT_EQ(out, ">" + decoded) << in;
    }
}

TEST(HttpUrlText, PathJoining)
{
    struct Case
    {
        std::string base, segment, joined;
    };
    // The join gets one slash, whichever side brings it. At most one slash of the segment is
    // absorbed, so "x/" and "//t" give "x//t". An empty segment adds nothing, not even a slash,
    // but an empty base still gets one: "" and "t" give "/t".
    const Case cases[] = {
        {"x/", "/token", "x/token"}, {"", "t", "/t"},   {"", "/t", "/t"},       {"x", "t", "x/t"},
        {"x", "/t", "x/t"},          {"x/", "t", "x/t"}, {"x", "", "x"},         {"", "", ""},
        {"x/", "//t", "x//t"},       {"/", "/", "/"},   {"a/b", "c/d", "a/b/c/d"},
    };
    for (const auto& c : cases) {
        std::string base = c.base;
        Protocols::HTTP::appendPath(base, Utils::EString(c.segment));
        EXPECT_EQ(base, c.joined) << c.base << " + " << c.segment;
    }

    std::string path = "a/b//";
    // The return value is the length that is left, not the number of slashes removed: "a/b//" has
    // five characters, of which three remain.
    EXPECT_EQ(Protocols::HTTP::stripTrailingSlashes(path), 3u);
    EXPECT_EQ(path, "a/b");
}

TEST(HttpUrlText, QueryBuilder)
{
    Protocols::HTTP::QueryBuilder query;
    EXPECT_FALSE(query.started());
    query.add("a", "1");
    // A null value writes the name alone, without '='. An empty value, as for "x" below, keeps the
    // '='.
    query.add("b", nullptr);
    EXPECT_EQ(query.text(), "?a=1&b");
    EXPECT_TRUE(query.started());

    // With 0, nothing is put in front of the first pair, so the text can serve as a form body. The
    // default builder starts with '?'.
    Protocols::HTTP::QueryBuilder form(0);
    form.add("grant type", "a&b=c");
    // Names and values are both encoded. Left raw, the '&' and '=' in this value would read as
    // another pair.
    form.add("x", "");
    form.add(nullptr, "v");
    EXPECT_EQ(form.text(), "grant%20type=a%26b%3Dc&x=&=v");
}

TEST(HttpUrlText, ContentType)
{
    struct Case
    {
        std::string value, type, charset;
    };
    // The type is the first non-empty piece between semicolons and is not trimmed, so ";charset=c"
    // yields the type "charset=c" and no charset. The parameter name is matched whole and in any
    // letter case, and blanks around the name and the value are dropped, but quotes stay in the
    // value. The first charset with a non-empty value wins: "charset=; charset=x" gives "x".
    const Case cases[] = {
        {"text/html; Charset = utf-8 ;x=1", "text/html", "utf-8"},
        {" text/plain", " text/plain", ""},
        {"application/json; charset=\"utf-8\"", "application/json", "\"utf-8\""},
        {"a/b; x=1; charset=latin1; charset=utf-8", "a/b", "latin1"},
        {"a/b; charset=; charset=x", "a/b", "x"},
        {"a/b; =utf-8", "a/b", ""},
        {"a/b;;;charset=c", "a/b", "c"},
        {"a/b; charsets=c", "a/b", ""},
        {";charset=c", "charset=c", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        Protocols::HTTP::ContentType parsed{Utils::EString(c.value)};
        EXPECT_EQ(parsed.type().view(), c.type) << c.value;
        EXPECT_EQ(parsed.charset().view(), c.charset) << c.value;
    }
}

} // namespace
