#pragma once
// Test helpers for event streams: run the stream checker (event_stream.py,
// python3's json module) over what a handler wrote, and the expected
// summary line of a raw block.

#include "Utils/Hash.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace robotest {

inline std::string scriptPath(const char* name)
{
    return std::string(ROBOT_TEST_DIR) + "/" + name;
}

// The checker's item lines for the stream in the file; an invalid stream
// gives a single line starting with "FAILED" and the checker's message.
// endMayBeCut: the stream of a run that ended with exit code 2, whose last
// item may be cut short (then the last line is "C line <bytes>" or
// "C block <bytes> <count>").
inline std::vector<std::string> checkStreamFile(const std::string& path, bool endMayBeCut = false)
{
    const std::string out = support::runCommand("/usr/bin/python3 " + scriptPath("event_stream.py") +
                                                (endMayBeCut ? " --end-may-be-cut " : " ") + path +
                                                " 2>&1 || echo FAILED");
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(pos, end - pos));
        pos = end + 1;
    }
    if (!lines.empty() && lines.back() == "FAILED") {
        std::string all = "FAILED:";
        for (const std::string& l : lines)
            all += " " + l;
        return {all};
    }
    return lines;
}

inline std::vector<std::string> checkStream(const std::string& bytes, bool endMayBeCut = false)
{
    support::TempFile file(bytes);
    return checkStreamFile(file.path(), endMayBeCut);
}

// True when python3's json module reads the text as one JSON document.
inline bool isJson(const std::string& text)
{
    support::TempFile file(text);
    return support::runCommand("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + file.path() +
                               " >/dev/null 2>&1 && echo ok") == "ok\n";
}

// "R <count> <sha256 hex>", as the checker prints a raw block.
inline std::string rawItem(const std::string& bytes)
{
    NCrypt::SHA256Hash h;
    uint8_t digest[32];
    h.update(bytes.data(), static_cast<int32_t>(bytes.size()));
    h.final(digest);
    std::string out = "R " + std::to_string(bytes.size()) + " ";
    char hex[3];
    for (uint8_t b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// "J <line>" for an event line given with or without its line feed.
inline std::string jsonItem(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return "J " + line;
}

} // namespace robotest
