#pragma once
// DVL::UI::SocialIdInfo: one social id of a user, contact or persona (its
// protocol, label and value texts and a type), read from its key-value
// group. Personas and the contacts' profile records share it.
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
    std::string protocol; // key 108
    std::string label;    // key 109
    std::string value;    // key 1
    uint32_t reserved = 0;
    uint32_t type = 0; // key 102
    friend bool operator==(const SocialIdInfo&, const SocialIdInfo&) = default;

    // "mobile" 1, "home" 2, "work" 3, anything else 0.
    static uint32_t typeFromText(const std::string& text);

    // Reads the entries of a group; the reader stands on the group's begin
    // and is left past its end.
    void read(ZWT::KVReader& reader);
};

} // namespace DVL::UI
