#pragma once
// DVL::GuestInfo: one guest of a chat as the session core reads it from a
// list of guest records (GuestJoined packets and history replies): uid,
// names (owned copies) and two values.
//
// Thread: the owner's (plain value).

#include "DVL/UserChatID.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <string>

namespace DVL {

struct GuestInfo
{
    UserChatID chat; // the chat of the GuestJoined packet
    uint64_t uid = 0;
    std::string name;
    std::string secondName;
    uint64_t value65 = 0;
    uint64_t value66 = 0;
    bool loaded = false; // header flag 0x8: part of a load, not a live change

    // Reads one record: key 4 the uid; 26, 31 or 33 the name and 3, 32 or
    // 34 the second name (a later key overwrites); 65 and 66; keys 5 and 11
    // passed silently; a group marker is consumed and ends the record; other
    // keys are logged. Raises the walk's Exception when malformed.
    void parse(ZWT::KVReader& cursor);
};

} // namespace DVL
