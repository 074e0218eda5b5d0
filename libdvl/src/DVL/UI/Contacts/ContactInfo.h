#pragma once
// DVL::UI::ContactInfo: the profile record of a contact or a user - ids,
// display name, avatar, bio, sort key, phone numbers, social ids, a flag
// word and opaque attributes. User infos embed one; contacts copy it.
//
// The contacts list completes this record (its KV reader and writer,
// the number look-ups); what stands here is what the object infos use:
// copying, comparing, names, the sort key and the profile JSON.
//
// Thread: the owner's. Ownership: a plain value embedded in its owner.

#include "DVL/UI/Client/SocialIdInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

struct PhoneNumberInfo
{
    std::string country; // two letters, or empty when unset
    std::string number;
    std::string e164;
    std::string global;
    std::string local;
    std::string name;
    uint64_t extra = 0;
    uint32_t flags = 0;
    uint32_t type = 0;
    friend bool operator==(const PhoneNumberInfo&, const PhoneNumberInfo&) = default;
};

class ContactInfo
{
public:
    // Copies the texts, numbers and social ids; with ids also the ids and
    // the scalar attributes.
    void assign(const ContactInfo& other, bool withIds);
    // Every field of the data block equal.
    bool equals(const ContactInfo& other) const;
    // Fills avatar, bio, verified, numbers and social ids from the profile
    // JSON; a bad text is logged and what was read before the error stays.
    void parseProfileJSON(const std::string& text);
    // "first last", either one alone, or no name.
    void setName(const std::string& first, const std::string& last);
    // The upper-cased name (a blank first when it does not start with a
    // letter), else the first number's digits, else none.
    void updateSortKey();

    uint64_t userId = 0;
    uint64_t value176[2] = {0, 0};
    std::string name;
    std::string avatar;
    std::string bio;
    std::string sortKey;
    std::vector<PhoneNumberInfo> phones;
    std::vector<SocialIdInfo> socialIds;
    uint64_t value117 = 0;
    uint64_t value76 = 0;
    uint64_t value179 = 0;
    uint64_t value83 = 0;
    uint32_t value110 = 0;
    uint32_t flags = 0; // 0x01 favourite, 0x02 verified, 0x04 a real entry or user
};

} // namespace DVL::UI
