#pragma once
// One event line of the program's output, read back: its headers (the last
// of duplicate names) and its body.

#include "JSON/Object.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>

namespace robottest {

struct EventLine
{
    explicit EventLine(const std::string& line) { root.parse(Utils::EString(line)); }
    const JSON::Object& headers() const { return root.safeObject("headers"); }
    std::string header(const char* name) const { return headers().getString(name, "<none>"); }
    uint64_t number(const char* name) const { return headers().getUInt64(name, ~uint64_t{0}); }
    bool has(const char* name) const { return headers().find(name) != nullptr; }
    std::string body() const { return root.getString("body", "<none>"); }
    JSON::Object root;
};

} // namespace robottest
