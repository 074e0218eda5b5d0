// HTTP header parsing: request and status lines, header lines, the end of a
// header in bytes that arrive in pieces, status texts and method texts.
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/HTTP/Status.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Protocols::HTTP::findHeaderEnd;

// Runs one parse call and returns the text of the exception it raises. The tables use "" for input
// that must parse, so a run without an exception has to come out as empty text. The parser gets a
// pointer and a size, not a copy: a caller that reads slices such as path() afterwards must keep
// text alive until then.
std::string parseError(Utils::LbLParser& parser, const std::string& text)
{
    return support::raisedText([&] { parser.parse(text.data(), static_cast<int32_t>(text.size())); });
}

// A response that records its header lines.
class RecordingResponse : public Protocols::HTTP::Response
{
public:
    // Lines in the order they arrived, duplicates included. Nothing here empties the list, so a
    // second message through the same object adds to the first one's lines.
    std::vector<std::pair<std::string, std::string>> headers;

protected:
    // Called from within parse. toString copies the name and value, so the recorded pairs stay
    // readable after the parsed buffer is gone.
    void onHeader(const Utils::EString& name, const Utils::EString& value) override
    {
        headers.emplace_back(name.toString(), value.toString());
    }
};

TEST(HttpRequest, RequestLinesAndHeaders)
{
    struct Case
    {
        std::string text;
        // The request's own numbering, which is not the one methodText takes: DELETE is 3 here but
        // 5 there, and PATCH is 5 here but 9 there.
        uint32_t method;
        std::string path, host;
        uint64_t contentLength;
        // An empty error means the text must parse. Rows with an error expect 0 and "" in the
        // other fields, since a rejected first line must leave no half-filled request behind.
        std::string contentType, error;
    };
    // The path runs from the first space to the second, so "GET /a b HTTP/1.1" gives "/a".
    // Something must follow the second space, which is why "GET / " is rejected. A length is read
    // up to the first byte that is not a digit: "12abc" gives 12 and "x" gives 0. Texts without
    // the closing blank line still fill the fields, as lines are handled one by one.
    const Case cases[] = {
        {"GET /a b HTTP/1.1\r\nHost: h:81\r\n\r\n", 1, "/a", "h:81", 0, "", ""},
        {"POST /up?x=1 HTTP/1.1\r\nContent-Length: 12abc\r\nContent-Type: text/plain\r\n\r\nbody", 2, "/up?x=1", "",
         12, "text/plain", ""},
        {"DELETE /d HTTP/1.1\n\n", 3, "/d", "", 0, "", ""},
        {"HEAD / HTTP/1.0\r\n", 4, "/", "", 0, "", ""},
        {"PATCH / HTTP/1.1\r\n", 5, "/", "", 0, "", ""},
        {"OPTIONS * HTTP/1.1\r\n", 6, "*", "", 0, "", ""},
        // Header names in any case (a body length missed would turn the
        // body into the next request).
        {"POST / HTTP/1.1\r\ncontent-length: 5\r\nCONTENT-TYPE: a/b\r\nhost: x\r\n\r\n", 2, "/", "x", 5, "a/b", ""},
        {"POST / HTTP/1.1\r\nContent-length: 7\r\nHOST:y\r\n", 2, "/", "y", 7, "", ""},
        {"POST / HTTP/1.1\r\nContent-Length: x\r\n", 2, "/", "", 0, "", ""},
        // Two spaces make an empty path; the rest of the line is not read.
        {"GET  /x HTTP/1.1\r\n", 1, "", "", 0, "", ""},
        {"get / HTTP/1.1\r\n", 0, "", "", 0, "", "Bad method 'get' in initial line 'get / HTTP/1.1'"},
        {"GETX / HTTP/1.1\r\n", 0, "", "", 0, "", "Bad method 'GETX' in initial line 'GETX / HTTP/1.1'"},
        {"GET /\r\n", 0, "", "", 0, "", "Bad first line 'GET /' in HTTP request"},
        {"GET / \r\n", 0, "", "", 0, "", "Bad first line 'GET / ' in HTTP request"},
        {"\r\nHost: x\r\n", 0, "", "", 0, "", "Bad first line '' in HTTP request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Protocols::HTTP::Request request;
        EXPECT_EQ(parseError(request, c.text), c.error);
        EXPECT_EQ(request.method(), c.method);
        EXPECT_EQ(request.path().view(), c.path);
        EXPECT_EQ(request.host().view(), c.host);
        EXPECT_EQ(request.contentLength(), c.contentLength);
        EXPECT_EQ(request.contentType().view(), c.contentType);
        // Expected in the failing rows too: a rejected first line still counts as consumed.
        EXPECT_FALSE(request.firstLine());
    }
}

TEST(HttpResponse, StatusLines)
{
    struct Case
    {
        std::string line;
        uint32_t status;
        std::string text, error;
    };
    // The code is what stands between the first and second space and must be exactly three digits:
    // two spaces give an empty code, and "-20" has the right length but a wrong character. The
    // text is everything after the second space with its spaces kept, so "404 Not  Found " keeps
    // both the double and the trailing one. The protocol word is not compared, hence the ICY row.
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200, "OK", ""},
        {"HTTP/1.1 204", 204, "", ""},
        {"HTTP/1.1 204 ", 204, "", ""},
        {"HTTP/1.1 200 OK fine", 200, "OK fine", ""},
        {"HTTP/1.0 404 Not  Found ", 404, "Not  Found ", ""},
        {"ICY 302 Found", 302, "Found", ""},
        {"HTTP/1.1", 0, "", "Bad first line 'HTTP/1.1' in HTTP response"},
        {"", 0, "", "Bad first line '' in HTTP response"},
        {"HTTP/1.1  200 OK", 0, "", "Bad status code '' in HTTP response"},
        {"HTTP/1.1 2x0 OK", 0, "", "Bad status code '2x0' in HTTP response"},
        {"HTTP/1.1 20 OK", 0, "", "Bad status code '20' in HTTP response"},
        {"HTTP/1.1 2000 OK", 0, "", "Bad status code '2000' in HTTP response"},
        {"HTTP/1.1 -20 OK", 0, "", "Bad status code '-20' in HTTP response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Protocols::HTTP::Response response;
        const std::string text = c.line + "\r\n\r\n"; // the slices point into it
        EXPECT_EQ(parseError(response, text), c.error);
        // Stays 0 when the code is rejected, even for "2000", whose first three digits would make
        // a valid status.
        EXPECT_EQ(response.status(), c.status);
        EXPECT_EQ(response.statusText().view(), c.text);
    }
}

TEST(HttpHeader, HeaderLinesAreSplitAtTheFirstColonAndTrimmed)
{
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        std::string line;
        // An empty list means onHeader must not be called for the line at all, which differs from
        // a call with an empty value.
        Headers headers;
    };
    // Only the first colon splits, so "a::b" gives the value ":b". Spaces and tabs are cut at both
    // ends of name and value but kept inside. A line is dropped when it has no colon, when its
    // name is empty after trimming, or when nothing at all follows the colon. "X-A:   " still has
    // bytes after the colon and is reported with an empty value.
    const Case cases[] = {
        {"X-A: b: c", {{"X-A", "b: c"}}},
        {" \tName \t:  v  v\t ", {{"Name", "v  v"}}},
        {"Location:http://h:81/x", {{"Location", "http://h:81/x"}}},
        {"a::b", {{"a", ":b"}}},
        {"X-A:   ", {{"X-A", ""}}},
        {"X-A:", {}},
        {": v", {}},
        {" \t: v", {}},
        {"no colon here", {}},
        {":", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new object for each row, because headers would otherwise carry over from the row
        // before.
        RecordingResponse response;
        const std::string text = "HTTP/1.1 200 OK\r\n" + c.line + "\r\n\r\n";
        EXPECT_EQ(parseError(response, text), "");
        EXPECT_EQ(response.headers, c.headers);
    }

    // A second message through the same object starts at the first line again.
    RecordingResponse response;
    // The literal becomes a temporary string that ends with this statement. The checks below
    // therefore read only the numeric status and the copied headers, not statusText().
    EXPECT_EQ(parseError(response, "HTTP/1.1 301 Moved\r\nA: 1\r\n\r\n"), "");
    // Parsing has cleared the flag. Without this call the second status line would be taken for a
    // header line, dropped for its missing colon, and the status would stay 301.
    response.setFirstLine(true);
    EXPECT_EQ(parseError(response, "HTTP/1.1 200 OK\r\nB: 2\r\n\r\n"), "");
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.headers, (Headers{{"A", "1"}, {"B", "2"}}));
}

TEST(HttpHeader, FindHeaderEnd)
{
    struct Case
    {
        std::string text;
        // Offset of the first body byte, or 0 while the header is incomplete. The two meanings
        // cannot clash, since the blank line itself takes up bytes.
        uint32_t end;
    };
    // The header ends after two line ends with nothing between them, where CR, LF or a pair of
    // both counts as one. In "A\r\n\r\nbody" the line ends fill bytes 1 to 4, so the end is 5. The
    // second byte of a pair still belongs to the header when it is there: "A\r\r" ends at 3,
    // "A\r\r\nbody" at 4.
    const Case cases[] = {
        {"A\r\n\r\nbody", 5},
        {"A\n\nbody", 3},
        {"A\r\n", 0},
        {"A\r\n\r\n", 5},
        {"A\n\n", 3},
        {"A\r\r", 3},
        {"A\n\r\n\rbody", 5},
        {"A\r\n\nbody", 4},
        {"A\n\n\rbody", 4},
        {"A\r\r\nbody", 4},
        {"A\n\r\n", 4},
        // Stopping right after CR LF CR: the LF is still to come.
        {"A\r\n\r", 0},
        {"A\r\nB: c\r\nbody", 0},
        {"A\rB\nC", 0},
        {"", 0},
        {"\n", 0},
        {"\r\n\r\n", 4},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 38},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findHeaderEnd(c.text.data(), static_cast<uint32_t>(c.text.size())), c.end)
            << testing::PrintToString(c.text);
}

// Bytes arrive in pieces: the header end found in a prefix is the one found
// in the whole text, so the body starts at the same byte however the bytes
// were split.
TEST(HttpHeader, HeaderEndDoesNotDependOnHowTheBytesWereSplit)
{
    // Three of these bodies begin with line ends of their own, which must not be swallowed as part
    // of the header. In the first text the header is 17 + 19 + 6 + 2 = 44 bytes, and the body
    // "\r\nab" has the 4 bytes its Content-Length announces.
    const std::string texts[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX: y\r\n\r\n\r\nab",
        "HTTP/1.1 200 OK\nContent-Length: 4\n\n\nabc",
        "HTTP/1.1 204 No Content\r\n\r\n",
        "HTTP/1.1 200 OK\r\n\r\n\n\r\n",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const uint32_t full = findHeaderEnd(text.data(), static_cast<uint32_t>(text.size()));
        // Leaves the test at once, because every later comparison is made against this offset.
        ASSERT_NE(full, 0u);
        uint32_t firstFound = 0;
        for (uint32_t n = 0; n <= text.size(); ++n) {
            // Each prefix in a buffer of its own, so ASan sees any over-read.
            const std::string prefix = text.substr(0, n);
            const uint32_t end = findHeaderEnd(prefix.data(), n);
            // 0 only means that more bytes are needed, so short prefixes are skipped. Once an end
            // is reported it must be the final one, as a reader would start the body there.
            if (end != 0) {
                EXPECT_EQ(end, full) << "prefix of " << n << " bytes";
                if (firstFound == 0)
                    firstFound = n;
            }
        }
        EXPECT_NE(firstFound, 0u);

        // Parsing the header found after the last piece gives every field.
        RecordingResponse response;
        // Only the header bytes are passed, so body bytes cannot be taken for header lines. An
        // exception is not caught here and fails the test.
        response.parse(text.data(), static_cast<int32_t>(full));
        EXPECT_NE(response.status(), 0u);
    }
}

TEST(HttpHeader, StatusTexts)
{
    namespace Status = Protocols::HTTP::Status;
    // A code without a text of its own gets the general one of its hundred: 103 gives Continue,
    // 299 OK, 304 MovedPermanently and 499 BadRequest. Codes below 100 join the first group, and
    // those above 599 get InternalServerError.
    const std::pair<uint32_t, Utils::EString> cases[] = {
        {0, Status::Continue},
        {100, Status::Continue},
        {101, Status::SwitchingProtocols},
        {102, Status::Processing},
        {103, Status::Continue},
        {199, Status::Continue},
        {200, Status::OK},
        {201, Status::Created},
        {202, Status::Accepted},
        {203, Status::OK},
        {299, Status::OK},
        {300, Status::MultipleChoices},
        {301, Status::MovedPermanently},
        {302, Status::Found},
        {303, Status::SeeOther},
        {304, Status::MovedPermanently},
        {399, Status::MovedPermanently},
        {400, Status::BadRequest},
        {401, Status::Unauthorized},
        {402, Status::PaymentRequired},
        {403, Status::Forbidden},
        {404, Status::NotFound},
        {405, Status::MethodNotAllowed},
        {406, Status::BadRequest},
        {499, Status::BadRequest},
        {500, Status::InternalServerError},
        {501, Status::NotImplemented},
        {502, Status::BadGateway},
        {503, Status::ServiceUnavailable},
        {504, Status::InternalServerError},
        {999, Status::InternalServerError},
        {UINT32_MAX, Status::InternalServerError},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(Protocols::HTTP::statusText(code).view(), text.view()) << code;
    // The table compares constants with constants, so a misspelt text would match itself. A
    // literal pins down the real wording.
    EXPECT_EQ(Status::InternalServerError.view(), "Internal Server Error");
    EXPECT_EQ(Protocols::HTTP::Mime::ApplicationJson.view(), "application/json");
}

TEST(HttpHeader, MethodTextsReplaceTheOutput)
{
    // Each text ends in a space, so a path can follow directly. 1 to 9 are known; 0, 10 and the
    // largest value check both edges of that range.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "UNKNOWN "},    {1, "GET "},      {2, "POST "},  {3, "HEAD "},  {4, "PUT "},      {5, "DELETE "},
        {6, "CONNECT "},    {7, "OPTIONS "},  {8, "TRACE "}, {9, "PATCH "}, {10, "UNKNOWN "}, {UINT32_MAX, "UNKNOWN "},
    };
    for (const auto& [method, text] : cases) {
        // Text left over from before must vanish: the result is "GET ", not "oldGET ".
        std::string out = "old";
        Protocols::HTTP::methodText(method, out);
        EXPECT_EQ(out, text) << method;
    }
    // Ties the named constant to row 6 of the table above.
    EXPECT_EQ(Protocols::HTTP::Method::CONNECT, 6u);
}

} // namespace

TEST(HttpHeader, LoggableHeaderHidesQueriesAndCredentials)
{
    // The query is cut from the request line and, with the fragment, from Location. Credentials
    // keep their scheme word and become eight stars whatever their length, and the header name
    // matches in any case. The output stops after the last header line, so neither the blank line
    // nor the body is logged.
    const struct
    {
        std::string message;
        std::string logged;
    } cases[] = {
        {"GET /a?sig=1 HTTP/1.1\r\nHost: h\r\n\r\nbody", "GET /a HTTP/1.1\r\nHost: h\r\n"},
        {"POST /p HTTP/1.1\r\nAuthorization: Bearer tok\r\n\r\n", "POST /p HTTP/1.1\r\nAuthorization: Bearer ********\r\n"},
        {"GET / HTTP/1.1\r\nproxy-authorization: Basic dXA=\r\n\r\n",
         "GET / HTTP/1.1\r\nproxy-authorization: Basic ********\r\n"},
        {"HTTP/1.1 302 Found\r\nLocation: https://h/x?token=2#f\r\n\r\n",
         "HTTP/1.1 302 Found\r\nLocation: https://h/x\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Protocols::HTTP::loggableHeader(c.message), c.logged) << c.message;
}
