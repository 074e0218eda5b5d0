#pragma once
// The login records: ZWT::DeviceInfo (four device texts, keys 52 to 55),
// carried by Login and UserDevice packets, and ZWT::LoginInfo, the entries
// of a Login packet.
//
// Thread: the owner's. Ownership: texts are views (into the packet read
// from, or the sender's strings when writing).

#include "Utils/EString.h"
#include "ZWT/KVReader.h"

#include <cstdint>
#include <vector>

namespace ZWT {

namespace PKT {
class KVPacket;
class Login;
} // namespace PKT

struct DeviceInfo
{
    Utils::EString text52;
    Utils::EString text53;
    Utils::EString text54;
    Utils::EString text55;

    // Keys 52 to 55, each when not empty.
    void write(PKT::KVPacket& packet) const;
    // All entries of the packet; unknown keys are logged.
    void read(const PKT::KVPacket& packet);
    // The current entry when it is one of keys 52 to 55.
    bool readEntry(const KVReader& cursor);
};

struct LoginInfo
{
    struct UserDataItem
    {
        uint32_t key = 0;
        uint64_t value = 0;
    };

    bool loginFlag = false;        // Login fixed-part flags, bit 0
    uint32_t option77 = 0;
    Utils::EString account;        // key 6
    Utils::EString credential;     // key 7
    DeviceInfo device;
    Utils::EString accessToken;    // key 131
    std::vector<UserDataItem> userData; // key 42, one item per entry
    Utils::EString clientVersion;  // key 96

    // Sets the login flag in the fixed part, then key 77, 6 and 7 (always),
    // 131 and 96 (when not empty) and the device texts. Never writes key 42.
    void write(PKT::Login& packet) const;
    // The flag, then every entry; unknown keys are logged.
    void read(const PKT::Login& packet);
};

} // namespace ZWT
