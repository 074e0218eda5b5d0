// The numbers of a GET-CONTACT answer: one object per number, in the
// record's order, with the E.164 text when there is one (else the number as
// entered), the country, and the number as shown for the process's default
// country; texts are JSON-escaped.
#include "DVL/UI/Contacts/ContactInfo.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "Robot/RoboContactsList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using DVL::UI::ContactInfo;
using DVL::UI::PhoneNumberInfo;

PhoneNumberInfo phone(const char* country, const char* number, const char* e164, const char* global,
                      const char* local)
{
    PhoneNumberInfo p;
    p.country = country;
    p.number = number;
    p.e164 = e164;
    p.global = global;
    p.local = local;
    return p;
}

TEST(RoboContactNumbers, ValueCountryAndDisplayOfEachNumber)
{
    ContactInfo record;
    EXPECT_EQ(RoboContactsList::phoneNumbersText(record), "[]");

    record.phones = {
        phone("US", "555 123 4567", "15551234567", "+1 555 123 4567", "(555) 123-4567"),
        phone("GB", "020 7946 0000", "", "+44 20 7946 0000", "020 7946 0000"),
        phone("", "ext \"7\"", "", "", ""),
    };
    JSON::Array numbers;
    numbers.parse(Utils::EString(RoboContactsList::phoneNumbersText(record)));
    struct Expected
    {
        const char* value;
        const char* country;
        const char* display;
    };
    const Expected expected[] = {
        {"15551234567", "US", "(555) 123-4567"},          // at home: the local form
        {"020 7946 0000", "GB", "+44 20 7946 0000"},      // abroad: the global form; no e164: as entered
        {"ext \"7\"", "", "ext \"7\""},                   // escaped, and read back whole
    };
    ASSERT_EQ(numbers.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].value);
        const JSON::Entry* entry = numbers.at(i);
        ASSERT_TRUE(entry && entry->type() == JSON::TypeObject);
        const auto& number = static_cast<const JSON::Object&>(*entry);
        EXPECT_EQ(number.getString("value", "<none>"), expected[i].value);
        EXPECT_EQ(number.getString("country", "<none>"), expected[i].country);
        EXPECT_EQ(number.getString("display", "<none>"), expected[i].display);
    }
}

} // namespace
