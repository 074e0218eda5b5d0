#pragma once
// DVL::UI::PersonaProfileInfo: the persona profile as the service sends it
// in the answer of a profile load (name, texts, ringtone, numbers, default
// number, social ids, share entries), with the reader of that answer.
// PersonaNumberInfo and PersonaShareInfo are its list elements.
//
// Thread: read on the network thread, then handed to the UI thread inside a
// closure (shared pointer); never touched by two threads at once.
// Ownership: value types.

#include "DVL/UI/Client/SocialIdInfo.h"
#include "ZWT/ChatID.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

// Calls readEntry for each entry of the group the reader stands on (the
// reader on that entry; nested groups are skipped after it), then leaves
// the reader past the group's end marker.
void readKVGroup(ZWT::KVReader& reader, const std::function<void(ZWT::KVReader&)>& readEntry);

struct PersonaShareInfo
{
    uint64_t userId = 0; // key 65
    uint32_t value = 0;  // key 49
    friend bool operator==(const PersonaShareInfo&, const PersonaShareInfo&) = default;
    // Reads one share group; the reader stands on its begin.
    void read(ZWT::KVReader& reader);
};

struct PersonaNumberInfo
{
    uint64_t id = 0;     // key 173
    std::string number;  // key 92
    std::string text2;   // key 97
    std::string text3;   // key 101
    uint32_t value1 = 0; // key 102
    uint32_t value2 = 0; // key 94
    friend bool operator==(const PersonaNumberInfo&, const PersonaNumberInfo&) = default;
    void read(ZWT::KVReader& reader);
};

struct PersonaProfileInfo
{
    // The keys of texts[], in order; the first is the name, the fifth the
    // ringtone.
    static constexpr std::array<uint32_t, 7> kTextKeys{3, 90, 89, 10, 197, 174, 141};
    static constexpr size_t kName = 0, kRingtone = 4;

    uint64_t value1 = 0; // key 173
    uint64_t value2 = 0; // key 83
    std::string texts[7];
    ZWT::ChatID value128; // key 176
    uint32_t value162 = 0, value175 = 0, value56 = 0;
    std::vector<PersonaNumberInfo> numbers; // key 71, one per group
    std::string defaultNumber;              // key 182, digits only
    int32_t defaultIndex = -1;              // computed by the profile
    std::vector<SocialIdInfo> socialIds;    // key 107
    std::vector<PersonaShareInfo> shareInfo; // key 221

    const std::string& ringtone() const noexcept { return texts[kRingtone]; }

    // Fills the record from the entries of a load answer; returns the
    // account id (key 65), 0 when absent. Unknown keys are logged and
    // skipped; malformed entries raise the reader's Exception.
    uint64_t read(ZWT::KVReader& reader);
    // Takes every member that differs; true when any did.
    bool update(PersonaProfileInfo& incoming);

private:
    // A list group (numbers, social ids, shares); false for another group.
    bool readGroup(ZWT::KVReader& reader);
    void readValue(ZWT::KVReader& reader, uint64_t& account);
};

} // namespace DVL::UI
