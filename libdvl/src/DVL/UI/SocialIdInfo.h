#pragma once
// DVL::UI::SocialIdInfo: one social id of a user or persona (an id text,
// two further texts and a 32-bit value), read from its key-value group.
// The contacts model shares this record; it is kept minimal until the
// contacts come.
//
// Thread: any (plain value). Ownership: value type.

#include <cstdint>
#include <string>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

struct SocialIdInfo
{
    std::string id;    // key 1
    std::string text1; // key 108
    std::string text2; // key 109
    uint32_t value = 0; // key 102
    friend bool operator==(const SocialIdInfo&, const SocialIdInfo&) = default;

    // Reads the entries of a group; the reader stands on the group's begin
    // and is left past its end.
    void read(ZWT::KVReader& reader);
};

} // namespace DVL::UI
