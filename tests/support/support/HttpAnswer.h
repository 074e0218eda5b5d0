#pragma once
// An HTTP answer as `curl -i` prints it or a plain socket reads it, split
// into the status line, the header lines and the body.
//
//   const support::HttpAnswer a = support::curl("-X POST 'http://127.0.0.1:" + port + "/x'");
//   EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
//   EXPECT_EQ(a.header("Content-Type"), "text/plain");
//
// Thread: any.

#include <map>
#include <string>

namespace support {

struct HttpAnswer
{
    // Without its CR LF; "no answer: <text>" when the text holds no whole
    // header.
    std::string statusLine;
    // The header lines after the status line, each with its CR LF.
    std::string headerText;
    // By name as sent; a repeated name keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;

    // The value of a header, "" when there is none.
    std::string header(const std::string& name) const;
};

// Splits raw at its first empty line.
HttpAnswer parseHttpAnswer(const std::string& raw);

// What `curl -s -i --max-time <timeoutSec> <args>` got; args are the
// options, then the URL, quoted for the shell where needed.
HttpAnswer curl(const std::string& args, int timeoutSec = 20);

} // namespace support
