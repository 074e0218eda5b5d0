/*
 * Checks the reading of JSON into plain structures by tables. A PathBuilder table binds paths of
 * keys to setters, each with an argument that is often a field's offset; PathParser follows a
 * document through the table and calls the setters on a target. The tests go from flat keys
 * through nested objects, arrays with open and close calls and slices to the path grammar,
 * descriptor setters and sub-parsers. The last ones cover failing input and the log lines for
 * refused bindings. A table only fits the structure its offsets were taken from.
 */
#include "Exception.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using JSON::PathBuilder;
using JSON::PathParser;
using Utils::EString;

// The target travels as void*, so the compiler cannot tell whether the table was built for its
// type. A wrong pair would write through offsets of another structure. With decode false, escapes
// stay as they are in the text.
void parse(const PathBuilder& table, void* target, const std::string& text, bool decode = true)
{
    PathParser::parse(table, target, EString(text), decode);
}

// ---- the send-message request: flat keys of three kinds -------------------------

struct SendParams
{
    // Each field's type has to fit the setter bound to it in the table: std::string for setString,
    // bool for setBool, uint32_t for setUInt32.
    std::string text, app_meta, attachments, mentions, alt_text;
    bool wait = false;
    uint32_t chan = 0, format = 0, alt_text_format = 0;
};

// Built by static initialisation, like the program's own tables.
const PathBuilder kSendKeys("text", &PathBuilder::setString, offsetof(SendParams, text),
                            "app_meta", &PathBuilder::setString, offsetof(SendParams, app_meta),
                            "attachments", &PathBuilder::setString, offsetof(SendParams, attachments),
                            "mentions", &PathBuilder::setString, offsetof(SendParams, mentions),
                            "alt_text", &PathBuilder::setString, offsetof(SendParams, alt_text),
                            "wait", &PathBuilder::setBool, offsetof(SendParams, wait),
                            "chan", &PathBuilder::setUInt32, offsetof(SendParams, chan),
                            "format", &PathBuilder::setUInt32, offsetof(SendParams, format),
                            "alt_text_format", &PathBuilder::setUInt32, offsetof(SendParams, alt_text_format),
                            nullptr);

TEST(JsonPath, FlatKeys)
{
    SendParams p;
    // Filled beforehand, so that the null in the document can be seen to leave it alone.
    p.mentions = "kept";
    // The object under "unknown" has a "text" of its own, which must not reach the field, because
    // the path is bound at the top level only. 4294967297 is 2 to the power of 32 plus 1, so 1
    // remains in 32 bits.
    parse(kSendKeys, &p,
          "{\"text\":\"hi\\n\",\"format\":3,\"wait\":true,\"chan\":\"12abc\",\"mentions\":null,"
          "\"alt_text\":12.50,\"attachments\":[\"a\"],\"unknown\":{\"text\":\"no\"},\"app_meta\":{\"x\":1},"
          "\"alt_text_format\":4294967297}");
    EXPECT_EQ(p.text, "hi\n");
    EXPECT_EQ(p.format, 3u);
    EXPECT_TRUE(p.wait);
    EXPECT_EQ(p.chan, 12u);           // leading digits
    EXPECT_EQ(p.mentions, "kept");    // null leaves the field
    EXPECT_EQ(p.alt_text, "12.50");   // a number's text
    EXPECT_EQ(p.attachments, "");     // a container where a scalar is bound is skipped
    EXPECT_EQ(p.app_meta, "");
    EXPECT_EQ(p.alt_text_format, 1u); // the low 32 bits

    SendParams q;
    // Starts as true, so the change made by "yes" is visible. A string "true" further down counts
    // the same as the bare word.
    q.wait = true;
    parse(kSendKeys, &q, "{\"wait\":\"yes\",\"chan\":null}");
    EXPECT_FALSE(q.wait);
    parse(kSendKeys, &q, "{\"wait\":null}");
    EXPECT_FALSE(q.wait);
    parse(kSendKeys, &q, "{\"wait\":\"true\"}");
    EXPECT_TRUE(q.wait);
}

// ---- meeting greeting: one object member, relative paths --------------------------

struct Greeting
{
    // The default is true, so the false in the test document must really have been stored.
    bool useDefault = true;
    std::string url, ttsText, ttsPublicURL;
    uint32_t recordedDurationMS = 0;
};

// A static inside a function is built at the first call, so it does not depend on the order in
// which static objects of the program are initialised.
const PathBuilder& greetingTable()
{
    // A path with "+" replaces the last step of the absolute path before it: "+url" stands for
    // greeting:url. The relative entries therefore have to stay behind their absolute one. The
    // list also ends without a closing nullptr here.
    static const PathBuilder table("greeting:useDefault", &PathBuilder::setBool, offsetof(Greeting, useDefault),
                                   "+url", &PathBuilder::setString, offsetof(Greeting, url),
                                   "+ttsText", &PathBuilder::setString, offsetof(Greeting, ttsText),
                                   "+ttsPublicURL", &PathBuilder::setString, offsetof(Greeting, ttsPublicURL),
                                   "+recordedDurationMS", &PathBuilder::setUInt32,
                                   offsetof(Greeting, recordedDurationMS));
    return table;
}

TEST(JsonPath, RelativePathsBindMembersOfOneObject)
{
    Greeting g;
    // "url" occurs four times: in another object, at the top, in the greeting and deep inside the
    // greeting's array. Only the third matches greeting:url.
    parse(greetingTable(), &g,
          "{\"own\":{\"url\":\"no\"},\"url\":\"top\",\"greeting\":{\"useDefault\":false,\"url\":\"u\","
          "\"ttsText\":\"t\",\"recordedDurationMS\":2500,\"extra\":[1,{\"url\":\"deep\"}]},\"after\":1}");
    EXPECT_FALSE(g.useDefault);
    EXPECT_EQ(g.url, "u");
    EXPECT_EQ(g.ttsText, "t");
    EXPECT_EQ(g.ttsPublicURL, "");
    EXPECT_EQ(g.recordedDurationMS, 2500u);
}

// ---- contact profile: arrays of objects with open calls ---------------------------

struct Phone
{
    std::string country, e164, name;
};

struct Social
{
    std::string protocol, value;
    int32_t type = 0;
};

struct Profile
{
    std::string avatar, bio;
    uint32_t flags = 0;
    std::vector<Phone> phones;
    std::vector<Social> socials;
    // Counts the close calls for elements of social_ids.
    int closes = 0;
};

// Open call for a phone object: it appends an empty entry, which the member setters then fill
// through back().
void addPhone(void* target, uintptr_t, int32_t, const EString*)
{
    static_cast<Profile*>(target)->phones.emplace_back();
}

void addSocial(void* target, uintptr_t, int32_t, const EString*)
{
    static_cast<Profile*>(target)->socials.emplace_back();
}

// Close call, made at the end of an object in social_ids.
void socialClosed(void* target, uintptr_t, int32_t, const EString*)
{
    ++static_cast<Profile*>(target)->closes;
}

void setVerified(void* target, uintptr_t, int32_t, const EString* text)
{
    auto* p = static_cast<Profile*>(target);
    // Changes the bit 0x02 only. Anything but "true" clears it, null included, because the setter
    // looks at the text and not at the type: 0x03 becomes 0x01.
    p->flags = text->view() == "true" ? p->flags | 0x02 : p->flags & ~0x02u;
}

void setCountry(void* target, uintptr_t, int32_t type, const EString* text)
{
    auto* p = static_cast<Profile*>(target);
    // Only a text of two bytes is taken: "DE" is stored, while "XYZ" leaves the new entry's
    // country empty.
    if (!p->phones.empty() && type != JSON::TypeNull && text->length() == 2)
        p->phones.back().country = text->toString();
}

// A text member of the last phone: the argument is the member's offset.
void setPhoneText(void* target, uintptr_t offset, int32_t type, const EString* text)
{
    auto* p = static_cast<Profile*>(target);
    // back() on an empty vector is undefined, so nothing is stored unless an open call has added a
    // phone.
    if (!p->phones.empty())
        PathBuilder::setString(&p->phones.back(), offset, type, text);
}

// Works like setPhoneText(), with offsets counted from the start of a Social.
void setSocialText(void* target, uintptr_t offset, int32_t type, const EString* text)
{
    auto* p = static_cast<Profile*>(target);
    if (!p->socials.empty())
        PathBuilder::setString(&p->socials.back(), offset, type, text);
}

void setSocialType(void* target, uintptr_t, int32_t, const EString* text)
{
    auto* p = static_cast<Profile*>(target);
    const std::string_view t = text->view();
    // Unknown words give 0. The entry written to is the one addSocial() appended when this object
    // was opened.
    p->socials.back().type = t == "mobile" ? 1 : t == "home" ? 2 : t == "work" ? 3 : 0;
}

// "[" marks an array and "{" an object step; a "{" or "}" as last step binds the open or close
// call. "+country" after "phone_numbers[:{:{" thus means country in an object of that array. An
// absolute path put between an open call and its "+" entries would move those entries below
// itself.
const PathBuilder kProfile("avatar", &PathBuilder::setString, offsetof(Profile, avatar),
                           "bio", &PathBuilder::setString, offsetof(Profile, bio),
                           "verified", &setVerified, 0,
                           "phone_numbers[:{:{", &addPhone, 0,
                           "+country", &setCountry, 0,
                           "+e164", &setPhoneText, offsetof(Phone, e164),
                           "+name", &setPhoneText, offsetof(Phone, name),
                           "social_ids[:{:{", &addSocial, 0,
                           "+protocol", &setSocialText, offsetof(Social, protocol),
                           "+value", &setSocialText, offsetof(Social, value),
                           "+type", &setSocialType, 0,
                           "social_ids[:{:}", &socialClosed, 0,
                           nullptr);

TEST(JsonPath, ArraysOfObjectsWithOpenAndCloseCalls)
{
    Profile p;
    // Another bit is set beforehand, to show that setVerified() keeps it.
    p.flags = 0x01;
    // phone_numbers has five elements, but the string and the inner array make no open call. The
    // empty object does, and adds a phone without data.
    parse(kProfile, &p,
          "{\"avatar\":\"a.png\",\"verified\":true,\"phone_numbers\":[{\"country\":\"DE\",\"e164\":\"4930\","
          "\"name\":\"office\"},\"skipped\",[1],{\"country\":\"XYZ\",\"e164\":\"1555\"},{}],"
          "\"social_ids\":[{\"protocol\":\"x\",\"value\":\"v\",\"type\":\"work\"},{\"type\":\"mobile\"}],"
          "\"bio\":\"b\"}");
    EXPECT_EQ(p.avatar, "a.png");
    EXPECT_EQ(p.bio, "b");
    EXPECT_EQ(p.flags, 0x03u);
    ASSERT_EQ(p.phones.size(), 3u); // one per object element
    EXPECT_EQ(p.phones[0].country, "DE");
    EXPECT_EQ(p.phones[0].e164, "4930");
    EXPECT_EQ(p.phones[0].name, "office");
    EXPECT_EQ(p.phones[1].country, "");
    EXPECT_EQ(p.phones[1].e164, "1555");
    ASSERT_EQ(p.socials.size(), 2u);
    EXPECT_EQ(p.socials[0].protocol, "x");
    EXPECT_EQ(p.socials[0].type, 3);
    EXPECT_EQ(p.socials[1].type, 1);
    EXPECT_EQ(p.closes, 2);

    // A second parse into the same target touches only what its document names; the lists from the
    // first one stay.
    parse(kProfile, &p, "{\"verified\":null}");
    EXPECT_EQ(p.flags, 0x01u);
}

// ---- forwarded-message meta: slices into the caller's text -------------------------

struct Meta
{
    // A slice does not own its bytes, so the text given to the parser has to outlive the Meta.
    EString type;
    EString msgTs;
};

const PathBuilder kMeta("type", &PathBuilder::setSlice, offsetof(Meta, type),
                        "forward:msg_ts", &PathBuilder::setSlice, offsetof(Meta, msgTs), nullptr);

TEST(JsonPath, SlicesPointIntoTheTextWithoutDecoding)
{
    // Kept in a named string for as long as the slices are read. The msg_ts at the top level is a
    // decoy; the bound one lies inside "forward".
    const std::string text = "{\"type\":\"quo\\\"te\",\"forward\":{\"msg_ts\":1700000000123,\"x\":[]},\"msg_ts\":9}";
    Meta m;
    // Decoding is off, so the slice can point at the original bytes and still contains the
    // backslash of the escaped quote.
    parse(kMeta, &m, text, false);
    EXPECT_EQ(m.type.view(), "quo\\\"te");
    // The two address checks show that the slice lies inside the caller's text and is not a copy.
    EXPECT_GE(m.type.data(), text.data());
    EXPECT_LT(m.type.data(), text.data() + text.size());
    EXPECT_EQ(m.msgTs.view(), "1700000000123");
}

// ---- path grammar and table rules ----------------------------------------------------

struct Fields
{
    std::string a, b, c;
    uint32_t n = 0;
    std::vector<std::string> seen;
    int opens = 0;
};

void collect(void* target, uintptr_t key, int32_t type, const EString* text)
{
    // Bindings of any key get the key, named ones their argument (0 here).
    const auto* k = reinterpret_cast<const EString*>(key);
    // An entry reads key=text/type: "k=v/1" is the string v under k. An array element has an empty
    // key and gives "=1/2", and a binding by name shows "#".
    static_cast<Fields*>(target)->seen.push_back((k ? k->toString() : "#") + "=" + text->toString() + "/" +
                                                 std::to_string(type));
}

void countOpen(void* target, uintptr_t, int32_t, const EString*)
{
    ++static_cast<Fields*>(target)->opens;
}

TEST(JsonPath, TableRules)
{
    // Built through add() instead of the constructor, because the same table is filled a second
    // time at the end.
    PathBuilder table;
    PathBuilder::add(table,
                     "+rel", &PathBuilder::setString, offsetof(Fields, c), // before any absolute path: the root
                     "a", &PathBuilder::setString, offsetof(Fields, a),
                     "a", &PathBuilder::setString, offsetof(Fields, b),    // duplicate: the first one stays
                     "", &PathBuilder::setString, offsetof(Fields, b),     // invalid
                     "+", &PathBuilder::setString, offsetof(Fields, b),    // invalid
                     "v", nullptr, 0,                                      // no setter
                     "list[:{:{", &countOpen, 0,                           // every object element
                     "list[:{:{", &collect, 0,                             // second open call refused
                     "o:x", &PathBuilder::setUInt32, offsetof(Fields, n),
                     "o[:*", &collect, 0,                                  // "o" stays the object node
                     "any:*", &collect, 0,
                     "arr[:*", &collect, 0,
                     nullptr);
    Fields f;
    // list holds two objects among four elements, hence two open calls. "*" collects scalars, null
    // included, but neither the object under "deep" nor the one inside "arr" gives an entry.
    parse(table, &f,
          "{\"rel\":\"r\",\"a\":\"first\",\"list\":[{},{\"q\":1},2,[]],\"o\":[5],\"any\":{\"k\":\"v\",\"n\":null,"
          "\"deep\":{\"k\":1}},\"arr\":[1,\"s\",{\"k\":2},true],\"v\":1}");
    EXPECT_EQ(f.c, "r");
    EXPECT_EQ(f.a, "first");
    EXPECT_EQ(f.b, "");
    EXPECT_EQ(f.opens, 2);
    EXPECT_EQ(f.n, 0u);
    EXPECT_EQ(f.seen, (std::vector<std::string>{"k=v/1", "n=null/4", "=1/2", "=s/1", "=true/3"}));
    // The refused "o[:*" has left the earlier binding intact: o:x still reads its number.
    parse(table, &f, "{\"o\":{\"x\":7}}");
    EXPECT_EQ(f.n, 7u);

    // add() starts the table afresh.
    PathBuilder::add(table, "b", &PathBuilder::setString, offsetof(Fields, b), nullptr);
    Fields g;
    parse(table, &g, "{\"a\":\"x\",\"b\":\"y\"}");
    EXPECT_EQ(g.a, "");
    EXPECT_EQ(g.b, "y");
}

TEST(JsonPath, ContainerStepShapes)
{
    // "x:[:*" and "x[:*" name the same array; "m{:k" an object member m;
    // "*:k" member k of any other object member.
    PathBuilder table("x:[:*", &collect, 0,
                      "x[:*", &collect, 0, // the same binding again: refused
                      "m{:k", &collect, 0,
                      "*:k", &collect, 0);
    Fields f;
    // Each element of x shows up once, since the repeated binding was refused. Nothing is bound
    // for "y", nor for "j" inside "z", so they leave no entry.
    parse(table, &f, "{\"x\":[1,2],\"m\":{\"k\":\"mk\"},\"z\":{\"k\":\"zk\",\"j\":0},\"y\":[3]}");
    EXPECT_EQ(f.seen, (std::vector<std::string>{"=1/2", "=2/2", "#=mk/1", "#=zk/1"}));

    // The document's own array is the root: "[:*" reads arrays inside it. A
    // step finds an existing child by name whatever its kind, so "{:k" after
    // "[:*" binds in the array node, and objects there are skipped.
    PathBuilder nested("[:*", &collect, 0, "{:k", &collect, 0);
    Fields g;
    // The bare 2 and the object lie directly in the root array, where nothing is bound for them;
    // only the two inner arrays give entries.
    parse(nested, &g, "[[1],[true],2,{\"k\":\"v\"}]");
    EXPECT_EQ(g.seen, (std::vector<std::string>{"=1/2", "=true/3"}));
    // In reverse order the shared node is created as an object, so now [1] is skipped and k of the
    // object is read.
    PathBuilder reused("*:k", &collect, 0, "[:*", &collect, 0);
    Fields h;
    parse(reused, &h, "[[1],{\"k\":\"v\"}]");
    EXPECT_EQ(h.seen, (std::vector<std::string>{"#=v/1"}));
}

// ---- comparing and converting setters ----------------------------------------------

struct Flags
{
    // One byte each, set to 1 or 0 by the comparing setters.
    uint8_t isNbq = 0;
    uint8_t notEmpty = 0;
    uint32_t bits = 0;
    int32_t level = 0;
};

// Returns the number of characters for a number and -1 for other types, so the test can see both
// the text and the type arrive: 12345 gives 5 and "x" gives -1.
int32_t levelOf(const EString& text, const PathBuilder::ConverterDescriptor&, int32_t type)
{
    return type == JSON::TypeNumber ? static_cast<int32_t>(text.length()) : -1;
}

// These setters need more than an offset, so a descriptor takes its place and carries the text,
// bit or converter along with the offset of the field.
const PathBuilder kFlags("type", &PathBuilder::setIfEquals, PathBuilder::TextDescriptor{"NBQ", offsetof(Flags, isNbq)},
                         "name", &PathBuilder::setIfDiffers, PathBuilder::TextDescriptor{"", offsetof(Flags, notEmpty)},
                         "on", &PathBuilder::setBitIfTrue, PathBuilder::BitDescriptor{0x4, offsetof(Flags, bits)},
                         "mode", &PathBuilder::setBitIfEquals,
                         PathBuilder::BitTextDescriptor{"fast", 0x10, offsetof(Flags, bits)},
                         "level", &PathBuilder::setConverted,
                         PathBuilder::ConverterDescriptor{&levelOf, offsetof(Flags, level)});

TEST(JsonPath, DescriptorSetters)
{
    Flags f;
    f.bits = 0x1;
    // The bits add up to 0x15: 0x1 was set before, 0x4 comes from "on" and 0x10 from "mode".
    parse(kFlags, &f, "{\"type\":\"NBQ\",\"name\":\"n\",\"on\":true,\"mode\":\"fast\",\"level\":12345}");
    EXPECT_EQ(f.isNbq, 1);
    EXPECT_EQ(f.notEmpty, 1);
    EXPECT_EQ(f.bits, 0x15u);
    EXPECT_EQ(f.level, 5);
    // "NBQX" only begins with the wanted text. The comparison covers the whole value, so the flag
    // goes back to 0.
    parse(kFlags, &f, "{\"type\":\"NBQX\",\"name\":\"\",\"on\":false,\"mode\":\"slow\",\"level\":null}");
    EXPECT_EQ(f.isNbq, 0);
    EXPECT_EQ(f.notEmpty, 0);
    EXPECT_EQ(f.bits, 0x15u); // bits are only ever set
    EXPECT_EQ(f.level, 5);    // null is not converted
    parse(kFlags, &f, "{\"type\":null,\"level\":\"x\"}");
    EXPECT_EQ(f.isNbq, 0);
    EXPECT_EQ(f.level, -1);
}

// ---- handing a nested part to another table -----------------------------------------

struct Item
{
    uint32_t id = 0;
    std::string name;
};

struct Order
{
    std::vector<Item> items;
    std::string note;
};

// Its paths start at the item's own object, so the table knows nothing about where items occur.
const PathBuilder kItem("id", &PathBuilder::setUInt32, offsetof(Item, id),
                        "name", &PathBuilder::setString, offsetof(Item, name));

void startItem(void* target, uintptr_t slot, int32_t, const EString*)
{
    auto* order = static_cast<Order*>(target);
    // The new element must exist before the sub-parser starts, because its address becomes the
    // target.
    order->items.emplace_back();
    // For this open call the argument is the address of a listener pointer. start() gets it so
    // that its sub-parser can take over the events of the object just opened.
    JSON::SubPathParser::start(&kItem.root(), &order->items.back(), reinterpret_cast<JSON::Parser::Listener**>(slot));
}

const PathBuilder kOrder("items[:{:{", &startItem, 0,
                         "note", &PathBuilder::setString, offsetof(Order, note));

TEST(JsonPath, SubParserReadsNestedPartIntoItsOwnTarget)
{
    Order o;
    o.items.reserve(8); // targets must stay in place while their part is read
    // The inner "note" must not reach the order, because the item's object belongs to the
    // sub-parser. The id 9 lies one level deeper in "x" and does not replace the 2.
    parse(kOrder, &o, "{\"items\":[{\"id\":1,\"name\":\"a\",\"note\":\"inner\"},{\"id\":2,\"x\":{\"id\":9}}],"
                      "\"note\":\"outer\"}");
    ASSERT_EQ(o.items.size(), 2u);
    EXPECT_EQ(o.items[0].id, 1u);
    EXPECT_EQ(o.items[0].name, "a");
    EXPECT_EQ(o.items[1].id, 2u);
    EXPECT_EQ(o.note, "outer");

    // A failure inside a nested part frees the sub-parser (the leak checker
    // watches) and keeps what was stored.
    Order broken;
    broken.items.reserve(8);
    // The text stops after the colon of "name", when the id has already been stored.
    EXPECT_FALSE(PathParser::tryParse(kOrder, &broken, "{\"note\":\"n\",\"items\":[{\"id\":3,\"name\":", true));
    ASSERT_EQ(broken.items.size(), 1u);
    EXPECT_EQ(broken.items[0].id, 3u);
    EXPECT_EQ(broken.note, "n");
}

TEST(JsonPath, MalformedAndHostileInput)
{
    SendParams p;
    EXPECT_THROW(parse(kSendKeys, &p, "{\"text\":\"a\",\"format\":}"), Exception);
    // Setters run while the text is being read, so values before the error remain in the target. A
    // caller that needs all or nothing has to parse into a temporary.
    EXPECT_EQ(p.text, "a");
    EXPECT_FALSE(PathParser::tryParse(kSendKeys, &p, "[1,", true));
    // Empty text counts as success here, although Parser::parse() itself returns false for it.
    EXPECT_TRUE(PathParser::tryParse(kSendKeys, &p, "", true));

    // Deep nesting, skipped or followed by the table, is refused.
    const std::string deep = "{\"text\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(PathParser::tryParse(kSendKeys, &p, EString(deep), true));
    Profile prof;
    // Here the nesting starts inside an array the table has a path for, whereas in the text above
    // it stands where a scalar is bound.
    const std::string deepBound = "{\"phone_numbers\":[" + std::string(5000, '[') + "]}";
    EXPECT_FALSE(PathParser::tryParse(kProfile, &prof, EString(deepBound), true));
}

class JsonPathLog : public support::LoggerFixture
{
};

TEST_F(JsonPathLog, RefusedPathsAndFailedParses)
{
    support::StringHandler handler(Log::PNC | Log::FLT | Log::WRN);
    add(handler);
    // "+}" and "+b" resolve to a:} and a:b, the paths bound just before them, so they are refused
    // as duplicates. The log shows the relative part alone, without the "+".
    PathBuilder table("", &PathBuilder::setString, 0,
                      "+", &PathBuilder::setString, 0,
                      "a:}", &countOpen, 0,
                      "+}", &countOpen, 0,
                      "l[:{:{", &countOpen, 0,
                      "l[:{:{", &countOpen, 0,
                      "a:b", &PathBuilder::setString, 0,
                      "+b", &PathBuilder::setString, 0,
                      // offset setters would get a key or an address as their offset
                      "x:*", &PathBuilder::setString, 0,
                      "y:{", &PathBuilder::setUInt32, 0,
                      "z[:]", &PathBuilder::setBool, 0);
    SendParams p;
    // The failed parse adds the last expected line. Position 11 is the length of the text.
    EXPECT_FALSE(PathParser::tryParse(kSendKeys, &p, "{\"text\":tru", true));

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PNC", "Invalid JSON path []"},
        {"PNC", "Invalid JSON path []"},
        {"PNC", "JSON path [}] close call already defined"},
        {"PNC", "JSON path [l[:{:{] open call already defined"},
        {"PNC", "JSON path [b] value call already exists"},
        {"PNC", "Invalid JSON path [x:*]"},
        {"PNC", "Invalid JSON path [y:{]"},
        {"PNC", "Invalid JSON path [z[:]]"},
        {"FLT", "Fail parse JSON [{\"text\":tru]: JSON error: incomplete document, more chars required at "
                "position 11 [{\"text\":tru]"},
    };
    const auto lines = handler.lines();
    // Stops the test on a different count, since the loop uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size()) << handler.text();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("] [" + expected[i].first + "] ["), std::string::npos) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("] " + expected[i].second)) << lines[i];
    }
}

} // namespace
