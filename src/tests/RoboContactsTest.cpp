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

TEST(RoboContactNumbers, ValueCountryAndDisplayOfEachNumber)
{
    struct Case
    {
        const char* country;
        const char* number; // as entered
        const char* e164;
        const char* global;
        const char* local;
        const char* value;   // expected
        const char* display; // expected, for the default country US
    };
    const Case cases[] = {
        // At home: the local form; e164 is the value.
        {"US", "555 123 4567", "15551234567", "+1 555 123 4567", "(555) 123-4567", "15551234567", "(555) 123-4567"},
        // Abroad: the global form; without e164 the number as entered.
        {"GB", "020 7946 0000", "", "+44 20 7946 0000", "020 7946 0000", "020 7946 0000", "+44 20 7946 0000"},
        // Escaped in the text, read back whole.
        {"", "ext \"7\"", "", "", "", "ext \"7\"", "ext \"7\""},
    };
    ContactInfo record;
    EXPECT_EQ(RoboContactsList::phoneNumbersText(record), "[]");
    for (const Case& c : cases) {
        DVL::UI::PhoneNumberInfo& phone = record.phones.emplace_back();
        phone.country = c.country;
        phone.number = c.number;
        phone.e164 = c.e164;
        phone.global = c.global;
        phone.local = c.local;
    }
    JSON::Array numbers;
    numbers.parse(Utils::EString(RoboContactsList::phoneNumbersText(record)));
    ASSERT_EQ(numbers.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].number);
        const JSON::Entry* entry = numbers.at(i);
        ASSERT_TRUE(entry && entry->type() == JSON::TypeObject);
        const auto& number = static_cast<const JSON::Object&>(*entry);
        EXPECT_EQ(number.getString("value", "<none>"), cases[i].value);
        EXPECT_EQ(number.getString("country", "<none>"), cases[i].country);
        EXPECT_EQ(number.getString("display", "<none>"), cases[i].display);
    }
}

} // namespace
