#pragma once
// DVL::UI::ContactInfo: the profile record of a contact or a user - ids,
// display name, avatar, bio, sort key, phone numbers, social ids, a flag
// word and opaque attributes. It is read from key-value entries (contacts
// answers, pushed contact packets, group packets) and from the profile JSON
// such a record may carry, written back as key-value entries when a contact
// is added or saved, copied, compared and searched for phone numbers.
//
// The data block runs from userId to flags; user infos keep the same block
// (AUserInfo::profile), so a contact's profile record can be filled from a
// user info.
//
// Thread: one thread at a time (the network thread while a packet is read,
// then the UI thread). The phone defaults are process-wide, written at
// start-up and by setDefaultCountry only. Ownership: a value embedded in
// its owner; CountedContactInfo where a record is shared.

#include "DVL/UI/Client/SocialIdInfo.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}
namespace ZWT::PKT {
class KVPacket;
}

namespace DVL::UI {

class AUser;
class AUserInfo;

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

    // Reads the entries of one number (stepping into its group when the
    // reader stands on its begin); with leaveGroup also past its end. A
    // number without e164 but with a global form takes the global digits.
    void read(ZWT::KVReader& reader, bool leaveGroup);
    // Appends the number's entries (the caller opens and closes the group).
    void write(ZWT::PKT::KVPacket& packet) const;
    // Exactly two bytes become the country; anything else clears it, and a
    // non-empty text is logged.
    void setCountry(const std::string& text);
    // The text to show: local, else global, else number, else e164 for a
    // number of the given country; global first for any other.
    const std::string& getDisplayNumber(const std::string& country) const;
    // e164 equals the digits; without exact also the default calling code
    // followed by exactly the digits.
    bool matchNumber(const std::string& digits, bool exact) const;

    // The decimal digits of text in order; plus tells whether a "+" came
    // before the first digit.
    static std::string digitsOnly(const std::string& text, bool* plus = nullptr);
};

class ContactInfo
{
public:
    // ---- the phone defaults (process-wide)
    // The default country ("US") and calling code ("1", digits only).
    static const std::string& defaultCountry();
    static const std::string& defaultCallingCode();
    // The country text the contact sources compare with ("US").
    static const std::string& sourcesCountry();
    static void setDefaultCountry(const std::string& country, const std::string& callingCode);

    // ---- key-value form
    // Reads one record (stepping into its group when the reader stands on
    // a begin) up to the group end or the end of the data; with leaveGroup
    // also past the group end. Unknown keys are logged and skipped; a
    // wrong entry type raises the reader's Exception.
    void readKV(ZWT::KVReader& reader, bool leaveGroup);
    // readKV over a packet's entries.
    void readPacket(const ZWT::PKT::KVPacket& packet);
    // Appends the record's entries; the caller wraps them in a group when
    // its packet needs one.
    void writeKV(ZWT::PKT::KVPacket& packet) const;

    // ---- copies and comparison
    // With withContactId the contact id too; then the data block with its
    // ids, the chat id, the confirmation and the user status.
    void copyFrom(const ContactInfo& other, bool withContactId);
    // Copies the texts, numbers and social ids; with ids also the ids and
    // the scalar attributes of the data block.
    void assign(const ContactInfo& other, bool withIds);
    // Contact id, data block, confirmation and user status cleared; value13
    // and the chat id stay.
    void reset();
    void clearData();
    // The user info's data block with its ids and its KV-130 attribute.
    void applyUserInfo(const AUserInfo& info);
    // applyUserInfo of the user's info; a number-based user without
    // numbers gets one whose e164 is the user id's digits.
    void applyUser(const AUser& user);
    // Every field of the data block equal.
    bool equals(const ContactInfo& other) const;

    // ---- texts and numbers
    // Fills avatar, bio, verified, numbers and social ids from the profile
    // JSON; a bad text is logged and what was read before the error stays.
    void parseProfileJSON(const std::string& text);
    // "first last", either one alone, or no name.
    void setName(const std::string& first, const std::string& last);
    // The upper-cased name (a blank first when it does not start with a
    // letter), else the first number's digits, else none.
    void updateSortKey();
    // The index of the number that the text names (exact e164 after a
    // leading plus, else an e164 ending with the digits); -1 when none.
    int findPhone(const std::string& text) const;

    static bool isNumberBased(uint64_t uid) noexcept { return (uid >> 56) == 1; }

    uint64_t contactId = 0;
    // ---- the data block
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
    // ---- past the data block
    uint64_t value13 = 0;
    ZWT::ChatID chatId{};
    uint32_t confirmStatus = 0;
    uint32_t userStatus = 0;
};

// A record shared by reference (requests, tasks, suggestions).
class CountedContactInfo : public RefObj, public ContactInfo
{
public:
    CountedContactInfo() = default;
    explicit CountedContactInfo(const ContactInfo& info) : ContactInfo(info) {}
};

} // namespace DVL::UI
