/*
 * Fills, copies, compares and searches the in-memory record. Profile JSON runs through a static
 * table whose setters write into the record passed as target: one row appends an empty number or
 * social id, and the rows after it fill the last element. Copies are layered, with copyFrom and
 * applyUserInfo both going through assign. The sort key does not follow the name and numbers by
 * itself, so updateSortKey has to run after they change. Number searches compare e164 as bare
 * digits, and matchNumber also uses the process-wide calling code.
 */
#include "DVL/UI/Contacts/ContactInfo.h"

#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "Utils/unicode.h"

#include <cstddef>
#include <exception>

namespace DVL::UI {

namespace {

// ---- the profile JSON table: the target is the record

ContactInfo& record(void* target) { return *static_cast<ContactInfo*>(target); }

bool isNull(int32_t type, const Utils::EString* text) { return !text || type == JSON::TypeNull; }

void setText(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    JSON::PathBuilder::setString(target, offset, type, text);
}

void setVerified(void* target, uintptr_t, int32_t, const Utils::EString* text)
{
    // Only the exact text "true" sets bit 0x02; any other value or a missing text clears it. The
    // other bits stay, so flags 0x05 become 0x07 on "true".
    ContactInfo& r = record(target);
    r.flags = text && text->view() == "true" ? r.flags | 0x02u : r.flags & ~0x02u;
}

// Has to run before the setters of each number, since they write to the last element and do
// nothing while the list is empty.
void addPhone(void* target, uintptr_t, int32_t, const Utils::EString*) { record(target).phones.emplace_back(); }

void setPhoneCountry(void* target, uintptr_t, int32_t type, const Utils::EString* text)
{
    ContactInfo& r = record(target);
    if (!r.phones.empty() && !isNull(type, text))
        r.phones.back().setCountry(text->toString());
}

void setPhoneText(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    ContactInfo& r = record(target);
    // The offset counts from the start of PhoneNumberInfo, so the base handed on is the last
    // number and not the record.
    if (!r.phones.empty())
        JSON::PathBuilder::setString(&r.phones.back(), offset, type, text);
}

void addSocial(void* target, uintptr_t, int32_t, const Utils::EString*) { record(target).socialIds.emplace_back(); }

void setSocialText(void* target, uintptr_t offset, int32_t type, const Utils::EString* text)
{
    ContactInfo& r = record(target);
    if (!r.socialIds.empty())
        JSON::PathBuilder::setString(&r.socialIds.back(), offset, type, text);
}

void setSocialType(void* target, uintptr_t, int32_t type, const Utils::EString* text)
{
    ContactInfo& r = record(target);
    if (!r.socialIds.empty() && !isNull(type, text))
        r.socialIds.back().type = SocialIdInfo::typeFromText(text->toString());
}

const JSON::PathBuilder& profileTable()
{
    // Each row is a path, a setter and an offset, and nullptr ends the list. The setter decides
    // what the offset is relative to: ContactInfo for setText, PhoneNumberInfo for setPhoneText,
    // SocialIdInfo for setSocialText. A mismatched pair compiles but writes into the wrong member.
    static const JSON::PathBuilder table(
        "avatar", &setText, offsetof(ContactInfo, avatar),                           //
        "bio", &setText, offsetof(ContactInfo, bio),                                  //
        "verified", &setVerified, 0,                                                   //
        "phone_numbers[:{:{", &addPhone, 1,                                            //
        "+country", &setPhoneCountry, 0,                                               //
        "+e164", &setPhoneText, offsetof(PhoneNumberInfo, e164),                       //
        "+global", &setPhoneText, offsetof(PhoneNumberInfo, global),                   //
        "+local", &setPhoneText, offsetof(PhoneNumberInfo, local),                     //
        "+name", &setPhoneText, offsetof(PhoneNumberInfo, name),                       //
        "social_ids[:{:{", &addSocial, 1,                                              //
        "+protocol", &setSocialText, offsetof(SocialIdInfo, protocol),                 //
        "+label", &setSocialText, offsetof(SocialIdInfo, label),                       //
        "+value", &setSocialText, offsetof(SocialIdInfo, value),                       //
        "+type", &setSocialType, 0,                                                    //
        nullptr);
    return table;
}

struct PhoneDefaults
{
    std::string country = "US";
    std::string callingCode = "1";
};

PhoneDefaults& phoneDefaults()
{
    // Built on first use, so the defaults are ready even during static initialisation. The getters
    // return references into it, so a kept reference shows later changes.
    static PhoneDefaults defaults;
    return defaults;
}

} // namespace

// ---- phone defaults

const std::string& ContactInfo::defaultCountry() { return phoneDefaults().country; }

const std::string& ContactInfo::defaultCallingCode() { return phoneDefaults().callingCode; }

const std::string& ContactInfo::sourcesCountry()
{
    static const std::string country = "US";
    return country;
}

void ContactInfo::setDefaultCountry(const std::string& country, const std::string& callingCode)
{
    phoneDefaults().country = country;
    // Kept as digits because matchNumber compares the code with the start of e164: "+44" is stored
    // as "44".
    phoneDefaults().callingCode = PhoneNumberInfo::digitsOnly(callingCode);
}

// ---- copies

void ContactInfo::assign(const ContactInfo& other, bool withIds)
{
    // Without ids the flags stay as well, so this record keeps its own favourite and verified
    // bits.
    if (withIds) {
        userId = other.userId;
        value176[0] = other.value176[0];
        value176[1] = other.value176[1];
        value117 = other.value117;
        value76 = other.value76;
        value179 = other.value179;
        value83 = other.value83;
        value110 = other.value110;
        flags = other.flags;
    }
    if (this == &other)
        return;
    // These replace and do not merge: an empty text or list in other empties the one here.
    name = other.name;
    avatar = other.avatar;
    bio = other.bio;
    sortKey = other.sortKey;
    phones = other.phones;
    socialIds = other.socialIds;
}

void ContactInfo::copyFrom(const ContactInfo& other, bool withContactId)
{
    if (withContactId)
        contactId = other.contactId;
    assign(other, true);
    chatId = other.chatId;
    confirmStatus = other.confirmStatus;
    userStatus = other.userStatus;
}

// Covers the same fields that assign copies and equals compares; a field added to the data block
// belongs in all three.
void ContactInfo::clearData()
{
    userId = 0;
    value176[0] = value176[1] = 0;
    name.clear();
    avatar.clear();
    bio.clear();
    sortKey.clear();
    phones.clear();
    socialIds.clear();
    value117 = value76 = value179 = value83 = 0;
    value110 = 0;
    flags = 0;
}

void ContactInfo::reset()
{
    contactId = 0;
    clearData();
    confirmStatus = 0;
    userStatus = 0;
}

void ContactInfo::applyUserInfo(const AUserInfo& info)
{
    // The whole flag word is replaced too, favourite bit included, while contact id, chat id and
    // confirmation stay.
    assign(info.profile(), true);
    userStatus = info.attribute2();
}

void ContactInfo::applyUser(const AUser& user)
{
    applyUserInfo(*user.info());
    const uint64_t uid = user.info()->uid();
    // The user id counts as number-based when its top byte is 1, as in 0x01000000000000AB. Numbers
    // that came with the profile take precedence, so nothing is added beside them.
    if (isNumberBased(uid) && phones.empty()) {
        PhoneNumberInfo& number = phones.emplace_back();
        appendUID(uid, number.e164);
    }
}

// Numbers are compared in order, so the same ones arranged differently make the records unequal.
// Contact id, chat id, confirmation and user status take no part.
bool ContactInfo::equals(const ContactInfo& other) const
{
    return userId == other.userId && value176[0] == other.value176[0] && value176[1] == other.value176[1] &&
           value117 == other.value117 && value76 == other.value76 && value179 == other.value179 &&
           value83 == other.value83 && value110 == other.value110 && flags == other.flags && name == other.name &&
           avatar == other.avatar && bio == other.bio && sortKey == other.sortKey && phones == other.phones &&
           socialIds == other.socialIds;
}

// ---- texts

void ContactInfo::parseProfileJSON(const std::string& text)
{
    if (text.empty())
        return;
    try {
        // The setters cast the target back to ContactInfo, so it has to be exactly this pointer
        // type. Numbers and social ids are appended to those already held, so parsing one text
        // twice doubles them.
        JSON::PathParser::parse(profileTable(), this, Utils::EString(text), true);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Fail parse profile JSON [%.*s]: %s", static_cast<int>(text.size()), text.data(), e.what());
    }
}

void ContactInfo::setName(const std::string& first, const std::string& last)
{
    if (!first.empty() && !last.empty())
        name = first + " " + last;
    else
        name = first.empty() ? last : first;
}

void ContactInfo::updateSortKey()
{
    sortKey.clear();
    if (!name.empty()) {
        Utils::EString cursor(name);
        const uint32_t first = Utils::nextCodePoint(cursor);
        // A first character without any case mapping gets a leading blank, which puts "7 Seas" as
        // " 7 SEAS" ahead of names starting with A in byte order. Letters of scripts without case
        // get the blank too.
        if (!Utils::hasLowerCaseMapping(first) && !Utils::hasUpperCaseMapping(first))
            sortKey.push_back(' ');
        Utils::appendUpperCase(sortKey, Utils::EString(name));
        return;
    }
    if (phones.empty())
        return;
    const PhoneNumberInfo& number = phones.front();
    const std::string& text = !number.e164.empty() ? number.e164 : number.number;
    Utils::EString(text).normalizePhone(sortKey, false);
}

int ContactInfo::findPhone(const std::string& text) const
{
    bool plus = false;
    const std::string digits = PhoneNumberInfo::digitsOnly(text, &plus);
    for (size_t i = 0; i < phones.size(); ++i) {
        const std::string& e164 = phones[i].e164;
        // With e164 "12025550100", the text "555-0100" hits by its ending, while "+5550100" does
        // not because a plus demands the full number. The size test keeps the subtraction from
        // wrapping below zero. The first hit in list order wins.
        const bool hit = plus ? e164 == digits
                              : e164.size() >= digits.size() &&
                                    e164.compare(e164.size() - digits.size(), digits.size(), digits) == 0;
        if (hit)
            return static_cast<int>(i);
    }
    return -1;
}

// ---- numbers

void PhoneNumberInfo::setCountry(const std::string& text)
{
    if (text.size() == 2) {
        country = text;
        return;
    }
    country.clear();
    if (!text.empty())
        LOG(Log::PNC, "DVL::UI bad number country code [%.*s]", static_cast<int>(text.size()), text.data());
}

const std::string& PhoneNumberInfo::getDisplayNumber(const std::string& countryCode) const
{
    // An empty country code never counts as domestic, so the global form is then tried first. The
    // result refers to a member and lives only as long as this number.
    const bool domestic = !countryCode.empty() && country.size() == 2 && country == countryCode;
    const std::string* order[4] = {domestic ? &local : &global, domestic ? &global : &local, &number, &e164};
    for (const std::string* text : order)
        if (!text->empty())
            return *text;
    return e164;
}

bool PhoneNumberInfo::matchNumber(const std::string& digits, bool exact) const
{
    if (e164 == digits)
        return true;
    if (exact)
        return false;
    const std::string& code = ContactInfo::defaultCallingCode();
    // With the default code "1", the digits "2025550100" match e164 "12025550100". The size test
    // comes first so that no extra digits slip through and both compare positions are in range.
    return e164.size() == code.size() + digits.size() && e164.compare(0, code.size(), code) == 0 &&
           e164.compare(code.size(), digits.size(), digits) == 0;
}

std::string PhoneNumberInfo::digitsOnly(const std::string& text, bool* plus)
{
    std::string digits;
    bool sawPlus = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '+' && digits.empty())
            sawPlus = true;
    }
    if (plus)
        *plus = sawPlus;
    return digits;
}

} // namespace DVL::UI
