#include "DVL/UI/Contacts/ContactInfo.h"

#include "JSON/Array.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Utils/unicode.h"

#include <exception>

namespace DVL::UI {

namespace {

const std::string kEmpty;

void takeText(const JSON::Object& from, const char* key, std::string& to)
{
    if (const JSON::Value* value = from.findValue(key); value && value->type() != JSON::TypeNull)
        to = from.getString(key, kEmpty);
}

std::string digitsOf(const std::string& text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

} // namespace

void ContactInfo::assign(const ContactInfo& other, bool withIds)
{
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
    name = other.name;
    avatar = other.avatar;
    bio = other.bio;
    sortKey = other.sortKey;
    phones = other.phones;
    socialIds = other.socialIds;
}

bool ContactInfo::equals(const ContactInfo& other) const
{
    return userId == other.userId && value176[0] == other.value176[0] && value176[1] == other.value176[1] &&
           value117 == other.value117 && value76 == other.value76 && value179 == other.value179 &&
           value83 == other.value83 && value110 == other.value110 && flags == other.flags && name == other.name &&
           avatar == other.avatar && bio == other.bio && sortKey == other.sortKey && phones == other.phones &&
           socialIds == other.socialIds;
}

void ContactInfo::parseProfileJSON(const std::string& text)
{
    if (text.empty())
        return;
    JSON::Object root;
    try {
        root.parse(Utils::EString(text));
    } catch (const std::exception& e) {
        LOG(Log::PNC, "Fail parse profile JSON [%.*s]: %s", static_cast<int>(text.size()), text.data(), e.what());
    }
    takeText(root, "avatar", avatar);
    takeText(root, "bio", bio);
    if (root.find("verified"))
        flags = root.getBool("verified", false) ? (flags | 0x02) : (flags & ~0x02u);
    for (JSON::Entry* entry : root.safeArray("phone_numbers").elements()) {
        if (entry->type() != JSON::TypeObject)
            continue;
        const auto& item = static_cast<const JSON::Object&>(*entry);
        PhoneNumberInfo& number = phones.emplace_back();
        std::string country;
        takeText(item, "country", country);
        if (country.size() == 2)
            number.country = country;
        else if (!country.empty())
            LOG(Log::PNC, "DVL::UI bad number country code [%.*s]", static_cast<int>(country.size()), country.data());
        takeText(item, "e164", number.e164);
        takeText(item, "global", number.global);
        takeText(item, "local", number.local);
        takeText(item, "name", number.name);
    }
    for (JSON::Entry* entry : root.safeArray("social_ids").elements()) {
        if (entry->type() != JSON::TypeObject)
            continue;
        const auto& item = static_cast<const JSON::Object&>(*entry);
        SocialIdInfo& id = socialIds.emplace_back();
        takeText(item, "protocol", id.protocol);
        takeText(item, "label", id.label);
        takeText(item, "value", id.value);
        std::string type;
        takeText(item, "type", type);
        id.type = SocialIdInfo::typeFromText(type);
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
        if (!Utils::hasLowerCaseMapping(first) && !Utils::hasUpperCaseMapping(first))
            sortKey.push_back(' ');
        Utils::appendUpperCase(sortKey, Utils::EString(name));
        return;
    }
    if (!phones.empty())
        sortKey = digitsOf(!phones[0].e164.empty() ? phones[0].e164 : phones[0].number);
}

} // namespace DVL::UI
