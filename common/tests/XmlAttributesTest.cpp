/*
 * Checks the attribute store of an XML element and the exception it raises. AttributesStorage
 * keeps values as text by name, and its typed getters convert on each read, so a bad value shows
 * up when it is fetched and not when it is set. Errors carry the source name and line given to the
 * store's constructor. The helper run turns a result or an error into text, which lets one table
 * cover both outcomes for the getters.
 */
#include "XML/AttributesStorage.h"
#include "XML/XMLException.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using XML::AttributesStorage;
using XML::XMLException;
using namespace std::string_literals;

TEST(XmlException, TextShowsOnlyKnownPositions)
{
    struct Case
    {
        // -1 means unknown and is left out of the text, while 0 is a real position and is printed.
        int32_t line, linePos, absPos;
        const char* text;
    } cases[] = {
        {3, 7, 40, "[XML Data] end of input at line:3 linePos:7 absPos:40"},
        {5, -1, -1, "[XML Data] end of input at line:5"},
        {-1, 0, -1, "[XML Data] end of input at linePos:0"},
        {-1, -1, 0, "[XML Data] end of input at absPos:0"},
        {-1, -1, -1, "[XML Data] end of input"},
    };
    for (const Case& c : cases) {
        XMLException e("end of input", "XML Data", c.line, c.linePos, c.absPos);
        EXPECT_STREQ(e.what(), c.text);
        std::ostringstream printed;
        printed << e;
        EXPECT_EQ(printed.str(), c.text);
    }
}

TEST(XmlException, CarriesItsPartsAndCopies)
{
    const XMLException original("msg", "in.xml", XML::Position{2, 4, 9});
    // The checks read the copy, so the parts as well as the composed text must survive copying.
    const XMLException e(original);
    EXPECT_STREQ(e.typeName(), "XML::XMLException");
    EXPECT_EQ(e.message(), "msg");
    EXPECT_EQ(e.type(), "in.xml");
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.linePos(), 4);
    EXPECT_EQ(e.absPos(), 9);
    EXPECT_STREQ(e.what(), "[in.xml] msg at line:2 linePos:4 absPos:9");
}

// Runs a getter on one stored value and shows the result or the error text.
std::string run(const std::function<std::string(const AttributesStorage&)>& getter,
                const std::string& value)
{
    AttributesStorage attrs(5, "frame");
    attrs.set("n", value);
    try {
        return getter(attrs);
    } catch (const XMLException& e) {
        // The store knows its line but no position within it, so linePos and absPos stay at -1.
        // These checks run for each row that raises an error.
        EXPECT_EQ(e.type(), "frame");
        EXPECT_EQ(e.line(), 5);
        EXPECT_EQ(e.linePos(), -1);
        EXPECT_EQ(e.absPos(), -1);
        return "error: " + e.message();
    }
}

// These wrappers bring getters of different result types to one signature, so that a table row can
// hold a plain function pointer.
std::string getInt(const AttributesStorage& a) { return std::to_string(a.getInt("n")); }
std::string getUInt(const AttributesStorage& a) { return std::to_string(a.getUInt("n")); }
std::string getUInt64(const AttributesStorage& a) { return std::to_string(a.getUInt64("n")); }
std::string getFloat(const AttributesStorage& a) { return std::to_string(a.getFloat("n")); }
// With a default: the default stands only for a missing name.
std::string getIntDef(const AttributesStorage& a) { return std::to_string(a.getInt("n", 9)); }
std::string getUIntDef(const AttributesStorage& a) { return std::to_string(a.getUInt("n", 9)); }
std::string getUInt64Def(const AttributesStorage& a) { return std::to_string(a.getUInt64("n", 9)); }
std::string getFloatDef(const AttributesStorage& a) { return std::to_string(a.getFloat("n", 9)); }
// The caller supplies the words for true and false, here yes and no.
std::string getBool(const AttributesStorage& a) { return a.getBool("n", "yes", "no") ? "true" : "false"; }
std::string getBoolDef(const AttributesStorage& a)
{
    return a.getBool("n", "yes", "no", true) ? "true" : "false";
}

TEST(XmlAttributes, TypedGetters)
{
    struct Case
    {
        std::string (*getter)(const AttributesStorage&);
        // Held as std::string because one row contains a zero byte: the s suffix keeps all three
        // bytes of "1\0" "2". The number ends at the zero, the rest counts as unread text, and the
        // value is refused.
        std::string value;
        // Leading blanks are skipped but trailing ones are an error, and an empty value is 0 for
        // the numeric getters. Signed values are clamped to the int32_t range. Unsigned ones
        // accept a minus and wrap, so -5 gives 4294967296 - 5 = 4294967291, but -4294967296 has
        // too large a magnitude and gives the maximum.
        std::string expected;
    } cases[] = {
        {getInt, "42", "42"},
        {getInt, "", "0"},
        {getInt, " 7", "7"},
        {getInt, "-12", "-12"},
        {getInt, "+5", "5"},
        {getInt, "4x", "error: Bad number format:4x, for attribute:n"},
        {getInt, "7 ", "error: Bad number format:7 , for attribute:n"},
        {getInt, " ", "error: Bad number format: , for attribute:n"},
        {getInt, "1\0" "2"s, "error: Bad number format:1\0" "2, for attribute:n"s},
        {getInt, "99999999999", "2147483647"},
        {getInt, "-99999999999", "-2147483648"},
        {getIntDef, "4x", "error: Bad number format:4x, for attribute:n"},
        {getIntDef, "3", "3"},
        {getUInt, "4294967295", "4294967295"},
        {getUInt, "4294967296", "4294967295"},
        {getUInt, "99999999999999999999999", "4294967295"},
        {getUInt, "-1", "4294967295"},
        {getUInt, "-5", "4294967291"},
        {getUInt, "-4294967296", "4294967295"},
        {getUInt, "", "0"},
        {getUInt, "x", "error: Bad unsigned number format:x, for attribute:n"},
        {getUIntDef, "1.", "error: Bad unsigned number format:1., for attribute:n"},
        {getUInt64, "18446744073709551615", "18446744073709551615"},
        {getUInt64, "123", "123"},
        {getUInt64, "", "0"},
        {getUInt64, "12a", "error: Bad unsigned number format:12a, for attribute:n"},
        {getUInt64Def, "12a", "error: Bad unsigned number format:12a, for attribute:n"},
        {getFloat, "1.5", std::to_string(1.5f)},
        {getFloat, "", std::to_string(0.0f)},
        {getFloat, "abc", "error: Bad float format:abc, for attribute:n"},
        {getFloat, "1.5f", "error: Bad float format:1.5f, for attribute:n"},
        {getFloatDef, "x", "error: Bad float format:x, for attribute:n"},
        {getBool, "yes", "true"},
        {getBool, "no", "false"},
        {getBool, "YES", "error: Bad value: `YES', for attribute:`n'. Must be `yes' or `no'."},
        {getBoolDef, "no", "false"},
        {getBoolDef, "", "error: Bad value: `', for attribute:`n'. Must be `yes' or `no'."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.getter, c.value), c.expected) << "value [" << c.value << "]";
}

TEST(XmlAttributes, MissingNameRaisesOrGivesTheDefault)
{
    const AttributesStorage attrs(5, "frame");
    // One strict call per getter without a default; they share one loop because they must all fail
    // with the same text, whatever type was asked for.
    const std::function<void()> strict[] = {
        [&] { (void)attrs.get("id"); },
        [&] { (void)attrs.getInt("id"); },
        [&] { (void)attrs.getUInt("id"); },
        [&] { (void)attrs.getUInt64("id"); },
        [&] { (void)attrs.getFloat("id"); },
        [&] { (void)attrs.getBool("id", "1", "0"); },
    };
    for (const auto& call : strict) {
        try {
            call();
            // Reached when the call returns normally, which would mean the missing name was
            // accepted.
            ADD_FAILURE() << "no error";
        } catch (const XMLException& e) {
            EXPECT_STREQ(e.what(), "[frame] Not find attribute:id at line:5");
        }
    }
    EXPECT_EQ(attrs.getInt("id", -3), -3);
    EXPECT_EQ(attrs.getUInt("id", 3u), 3u);
    // 1ull << 40 doesn't fit in 32 bits, so a default cut down on the way would come back as 0.
    EXPECT_EQ(attrs.getUInt64("id", 1ull << 40), 1ull << 40);
    EXPECT_EQ(attrs.getFloat("id", 2.5f), 2.5f);
    EXPECT_FALSE(attrs.getBool("id", "1", "0", false));

    // A named string is needed because get returns a reference to the default it was given; a
    // temporary would be gone after the statement.
    const std::string def = "fallback";
    EXPECT_EQ(&attrs.get("id", def), &def); // the default object itself
}

TEST(XmlAttributes, SetReplacesAndLookupsCompareExactly)
{
    AttributesStorage attrs(1, "x");
    attrs.set("a", "1");
    attrs.set("a", "2");
    const std::string def = "d";
    EXPECT_EQ(attrs.get("a"), "2");
    EXPECT_EQ(attrs.get("a", def), "2");
    EXPECT_TRUE(attrs.has("a"));
    EXPECT_FALSE(attrs.has("A"));
    EXPECT_TRUE(attrs.equals("a", "2"));
    EXPECT_FALSE(attrs.equals("a", "2 "));
    // A missing name equals nothing, not even empty text.
    EXPECT_FALSE(attrs.equals("b", ""));

    // The copy has its own values, so the later set on attrs must not show in it.
    const AttributesStorage copy(attrs);
    attrs.set("a", "3");
    EXPECT_EQ(copy.get("a"), "2");
    EXPECT_EQ(copy.line(), 1);
    EXPECT_EQ(copy.source(), "x");
}

TEST(XmlAttributes, WriteEscapesInNameOrder)
{
    AttributesStorage attrs(1, "x");
    // Set in the order b, a, B but written by byte value, where capitals come before small
    // letters: B, a, b.
    attrs.set("b", "it's");
    attrs.set("a", "<&\">");
    attrs.set("B", "");
    std::string out = "<e";
    attrs.write(out);
    // Each attribute brings its own leading space, and the tag is left open for the caller to
    // close. Values stand in single quotes, so the apostrophe has to be escaped; the double quote
    // is escaped as well.
    EXPECT_EQ(out, "<e B='' a='&lt;&amp;&quot;&gt;' b='it&apos;s'");
}

} // namespace
