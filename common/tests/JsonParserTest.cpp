/*
 * Checks JSON::Parser through the listeners it drives. Recorder turns the callbacks into one
 * string, and a table of inputs compares that string, or the exception text, with what is
 * expected. Further listeners test the nesting limit, the stack of child listeners with their
 * release, and the frame-based dispatch of FStackListener; the last test covers unescape() alone.
 * Listeners are declared before their parser, because the parser still calls release() on those
 * left on its stack when it is destroyed.
 */
#include "Exception.h"
#include "JSON/Parser.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Utils::EString;

// Receives the whole document itself and writes every event as text:
// v(key|type|text) for values, o(key) and a(key) for nested containers, e for
// ends; a null key shows as "-".
struct Recorder : JSON::Parser::Listener
{
    std::string events;
    int released = 0;

    // Recorder objects are local variables of the tests, so release() only counts and must not
    // free anything.
    void release() override { ++released; }
    void add(const std::string& e)
    {
        if (!events.empty())
            events += ' ';
        events += e;
    }
    static std::string keyOf(const EString* key) { return key ? key->toString() : "-"; }
    void onValue(const EString& text, int32_t type, const EString* key) override
    {
        add("v(" + keyOf(key) + "|" + std::to_string(type) + "|" + text.toString() + ")");
    }
    Listener* onObject(const EString* key) override
    {
        add("o(" + keyOf(key) + ")");
        // The base version chooses who gets the nested events. Here it stays with this object,
        // which is why the events of a nested document end up in one string.
        return Listener::onObject(key);
    }
    Listener* onArray(const EString* key) override
    {
        add("a(" + keyOf(key) + ")");
        return Listener::onArray(key);
    }
    bool onEnd() override
    {
        add("e");
        // The base result has to be passed on: it tells the parser whether this listener is
        // finished and leaves the stack.
        return Listener::onEnd();
    }
};

struct Case
{
    // Also becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string input;
    std::string expected; // the events, or the error text when error is set
    bool error = false;
    bool decode = true;
    bool emptyArrayKey = false; // array elements get an empty slice instead of null
    // What parse() returns when it does not throw; it is false for empty and blank input.
    bool result = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the structure.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Empty but not null: its address makes array elements arrive with a key, which Recorder shows as
// "" rather than "-".
const EString kEmptyKey("", 0);

// Runs one case; gives the events or the exception text.
std::string run(const Case& c, bool* threw, bool* result)
{
    // Declared outside the try block, so it outlives the parser, which releases its listeners on
    // destruction.
    Recorder root;
    *threw = false;
    // The text is passed with its length, so the cases with an embedded NUL byte reach the parser
    // whole.
    try {
        JSON::Parser parser(&root, c.emptyArrayKey ? &kEmptyKey : nullptr, c.decode);
        *result = parser.parse(EString(c.input.data(), static_cast<int32_t>(c.input.size())));
    } catch (const Exception& e) {
        *threw = true;
        // Events recorded before the failure are dropped; an error case compares the message only.
        return e.what();
    }
    return root.events;
}

// Type numbers as the cases show them: 1 string, 2 number, 3 true or false, 4 null, 7 another bare
// word. Positions of bad characters count from 1, so in "[1]x" the x is at 4. The quoted context
// is limited to 16 bytes: in BadCharContext the x at 23 is shown with nine bytes before it and six
// after it. Fields left out keep the defaults of Case, so a plain success needs only name, input
// and events.
const std::vector<Case> kCases = {
    // documents and white space
    {"Empty", "", "", false, true, false, false},
    {"Blanks", " \t\r\n ", "", false, true, false, false},
    {"EmptyObject", "{}", "e"},
    {"EmptyArray", "[]", "e"},
    {"BlanksAround", " \r\n\t{ }\n ", "e"},
    {"SecondDocument", "{} {}", "JSON error: bad char '{' at pos 4 [{} {}]", true},
    {"TrailingChar", "[1]x", "JSON error: bad char 'x' at pos 4 [[1]x]", true},
    {"BareNumber", "12", "JSON error: bad char '1' at pos 1 [12]", true},
    {"BareString", "\"s\"", "JSON error: bad char '\"' at pos 1 [\"s\"]", true},
    {"BareWord", "  true", "JSON error: bad char 't' at pos 3 [  true]", true},
    {"OnlyOpen", "{", "JSON error: incomplete document, more chars required at position 1 [{]", true},
    // keys
    {"BareKey", "{a:1}", "v(a|2|1) e"},
    {"WordKey", "{_k9 : 1}", "v(_k9|2|1) e"},
    {"DigitKey", "{9:1}", "JSON error: bad char '9' at pos 2 [{9:1}]", true},
    {"EmptyKey", "{\"\":1}", "v(|2|1) e"},
    {"DuplicateKeysPassed", "{\"a\":1,\"a\":2}", "v(a|2|1) v(a|2|2) e"},
    {"MissingColon", "{\"a\" 1}", "JSON error: bad char '1' at pos 6 [{\"a\" 1}], expected ':'", true},
    {"EscapedKey", "{\"a\\nb\":1}", "v(a\nb|2|1) e"},
    // words and numbers
    {"Words", "[tru,null,false,true]", "v(-|7|tru) v(-|4|null) v(-|3|false) v(-|3|true) e"},
    {"WordCase", "[True,NULL,nulls]", "v(-|7|True) v(-|7|NULL) v(-|7|nulls) e"},
    {"Number", "[-12.5E3]", "v(-|2|-12.5E3) e"},
    {"NumbersUnchecked", "[-,007,1.2.3,1e]", "v(-|2|-) v(-|2|007) v(-|2|1.2.3) v(-|2|1e) e"},
    {"ExponentPlus", "[1e+5]", "JSON error: bad char '+' at pos 4 [[1e+5]]", true},
    {"ExponentMinus", "[1e-5]", "JSON error: bad char '-' at pos 4 [[1e-5]]", true},
    {"NumberGlued", "[1a]", "JSON error: bad char 'a' at pos 3 [[1a]]", true},
    {"MissingComma", "[1 2]", "JSON error: bad char '2' at pos 4 [[1 2]]", true},
    // separators
    {"TrailingCommaObject", "{\"a\":1,}", "JSON error: bad char '}' at pos 8 [{\"a\":1,}]", true},
    {"TrailingCommaArray", "[1,]", "JSON error: bad char ']' at pos 4 [[1,]]", true},
    {"LeadingComma", "[,1]", "JSON error: bad char ',' at pos 2 [[,1]]", true},
    {"WrongCloser", "{\"a\":1]", "JSON error: bad char ']' at pos 7 [{\"a\":1]]", true},
    // strings
    {"Escapes", "[\"\\b\\f\\n\\r\\t\\/\\\\\\\"\\q\"]", "v(-|1|\b\f\n\r\t/\\\"q) e"},
    {"UnicodeEscape", "[\"\\u00e9\\u20AC\"]", "v(-|1|\xC3\xA9\xE2\x82\xAC) e"},
    {"SurrogatePair", "[\"\\ud83d\\ude00\"]", "v(-|1|\xF0\x9F\x98\x80) e"},
    {"SurrogateThenPlain", "[\"\\ud83dx\"]", "JSON error: bad char 'x' at pos 9 [[\"\\ud83dx\"]], expected '\\'", true},
    {"SurrogateThenOtherEscape", "[\"\\ud83d\\n\"]",
     "JSON error: bad char 'n' at pos 10 [[\"\\ud83d\\n\"]], expected 'u'", true},
    {"BadHexDigit", "[\"\\u00g0\"]", "JSON error: bad char 'g' at pos 7 [[\"\\u00g0\"]]", true},
    {"ControlBytesPass", std::string("[\"a\x01\x7f\xff\"]"), std::string("v(-|1|a\x01\x7f\xff) e")},
    {"PlainAndEscapedRuns", "[\"ab\\tcd\\\"ef\"]", "v(-|1|ab\tcd\"ef) e"},
    {"RawEscapes", "[\"a\\\"b\\u00e9\"]", "v(-|1|a\\\"b\\u00e9) e", false, false},
    {"RawBackslashAtEnd", "[\"a\\", "JSON error: incomplete document, more chars required at position 4 [[\"a\\]", true,
     false},
    // incomplete texts: the position is the length, the context the last 16 bytes
    {"InsideString", "[\"abc", "JSON error: incomplete document, more chars required at position 5 [[\"abc]", true},
    {"InsideNumber", "{\"n\":12", "JSON error: incomplete document, more chars required at position 7 [{\"n\":12]", true},
    {"InsideWord", "[tru", "JSON error: incomplete document, more chars required at position 4 [[tru]", true},
    {"InsideEscape", "[\"\\u00", "JSON error: incomplete document, more chars required at position 6 [[\"\\u00]", true},
    {"AfterColon", "{\"a\": ", "JSON error: incomplete document, more chars required at position 6 [{\"a\": ]", true},
    {"LongContext", "{\"key\":[1,2,3,4,5,6,7,8,9,10",
     "JSON error: incomplete document, more chars required at position 28 [3,4,5,6,7,8,9,10]", true},
    {"BadCharContext", "{\"abcdefghijklmnop\":1 x, \"q\":2}",
     "JSON error: bad char 'x' at pos 23 [lmnop\":1 x, \"q\":]", true},
    // unprintable bytes in error texts show as \xNN, in the byte and in the context
    {"NulByte", std::string("[1,\0]", 5), "JSON error: bad char '\\x00' at pos 4 [[1,\\x00]]", true},
    {"NulInContext", std::string("[\"a\0\"x]", 7), "JSON error: bad char 'x' at pos 6 [[\"a\\x00\"x]]", true},
    {"ControlByteKey", "{\x01:1}", "JSON error: bad char '\\x01' at pos 2 [{\\x01:1}]", true},
    {"DeleteByte", "[1]\x7f", "JSON error: bad char '\\x7F' at pos 4 [[1]\\x7F]", true},
    {"HighByte", "[\xff]", "JSON error: bad char '\\xFF' at pos 2 [[\\xFF]]", true},
    {"NulAfterSurrogate", std::string("[\"\\ud83d\0\"]", 11),
     "JSON error: bad char '\\x00' at pos 9 [[\"\\ud83d\\x00\"]], expected '\\'", true},
    {"NulBeforeEnd", std::string("[\"\0", 3),
     "JSON error: incomplete document, more chars required at position 3 [[\"\\x00]", true},
    // containers and keys
    {"Nested", "{\"o\":{\"x\":[1,{\"y\":null}]},\"k\":\"v\"}",
     "o(o) a(x) v(-|2|1) o(-) v(y|4|null) e e e v(k|1|v) e"},
    {"ArrayKeyGiven", "[1,[2],{\"z\":3}]", "v(|2|1) a() v(|2|2) e o() v(z|2|3) e e", false, true, true},
};

class JsonParserCases : public ::testing::TestWithParam<Case>
{
};

TEST_P(JsonParserCases, EventsOrError)
{
    const Case& c = GetParam();
    bool threw = false;
    bool result = false;
    const std::string got = run(c, &threw, &result);
    // The streamed text shows which error came up, or which events were seen when an error was
    // expected.
    EXPECT_EQ(threw, c.error) << got;
    EXPECT_EQ(got, c.expected);
    // After an exception result still has its initial value, so it says nothing about parse().
    if (!c.error) {
        EXPECT_EQ(result, c.result);
    }
}

// The lambda replaces GoogleTest's running numbers with the case names, so a failing case can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Table, JsonParserCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(JsonParser, NestingIsBounded)
{
    // Gives as many closing as opening brackets, so the text is well formed and depth is the only
    // reason to refuse it.
    const auto nested = [](uint32_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    {
        Recorder root;
        JSON::Parser parser(&root, nullptr, true);
        // Exactly the limit must still be accepted; the loop below starts one level above it.
        const std::string text = nested(JSON::Parser::MaxDepth);
        EXPECT_TRUE(parser.parse(EString(text)));
    }
    // Both texts fail at the same place. With 512 levels allowed, the bracket at position 513 is
    // the first one too many, however many follow, so one message fits both.
    for (uint32_t levels : {JSON::Parser::MaxDepth + 1, 100000u}) {
        Recorder root;
        const std::string text = nested(levels);
        JSON::Parser parser(&root, nullptr, true);
        EXPECT_EQ(support::raisedText([&] { (void)parser.parse(EString(text)); }),
                  "JSON error: containers nested deeper than 512 levels at pos 513")
            << levels << " levels";
    }
}

// Listeners that hand nested containers to children: the parser stacks the
// child, drops it at its end and releases what is left when parsing fails.
struct Counting : JSON::Parser::Listener
{
    // The log is shared by the root and its children, so the order of entries shows the order of
    // calls across listeners. It must outlive them.
    explicit Counting(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    // Children belong to their parent's vector, so this only logs; deleting here would free them
    // twice.
    void release() override { log->push_back("release " + name); }
    void onValue(const EString& text, int32_t, const EString*) override { log->push_back(name + " " + text.toString()); }
    Listener* onObject(const EString* key) override
    {
        // The name grows with the path, so the object under "b" inside "a" logs as root.a.b. The
        // key is used without a null check, so this listener fits objects that are members, not
        // array elements.
        children.push_back(std::make_unique<Counting>(log, name + "." + key->toString()));
        // The returned child gets the events of the nested object until that object ends.
        return children.back().get();
    }
    std::vector<std::string>* log;
    std::string name;
    // Holds the children through pointers, so a child's address stays valid when the vector grows
    // while the parser still uses it.
    std::vector<std::unique_ptr<Counting>> children;
};

TEST(JsonParser, ChildListenersAreStackedAndDropped)
{
    std::vector<std::string> log;
    Counting root(&log, "root");
    {
        JSON::Parser parser(&root, nullptr, true);
        EXPECT_TRUE(parser.parse("{\"a\":{\"b\":{\"c\":1},\"d\":2},\"e\":3}"));
        EXPECT_EQ(root.parent(), nullptr);
    }
    // A child is released when its own object closes: "release root.a.b" comes before the value 2,
    // which already goes to root.a again.
    const std::vector<std::string> expected = {"root.a.b 1", "release root.a.b", "root.a 2", "release root.a",
                                               "root 3",     "release root"};
    EXPECT_EQ(log, expected);
}

TEST(JsonParser, FailureReleasesStackTopDown)
{
    std::vector<std::string> log;
    Counting root(&log, "root");
    {
        JSON::Parser parser(&root, nullptr, true);
        // The text breaks at "]" after the comma, when root, root.a and root.a.b are all on the
        // stack and the value 1 has been delivered.
        EXPECT_THROW((void)parser.parse("{\"a\":{\"b\":{\"c\":1,]"), Exception);
        // This marker shows when the releases happen: after parse() has thrown, when the parser
        // itself is destroyed.
        log.push_back("parse ended");
    }
    const std::vector<std::string> expected = {"root.a.b 1", "parse ended", "release root.a.b", "release root.a",
                                               "release root"};
    EXPECT_EQ(log, expected);
    // The child outlives the parser, so release must also have cleared its link to the parent.
    EXPECT_EQ(root.children[0]->parent(), nullptr);
}

// Reports that it is finished at each end, even that of a nested container.
struct FinishesAtFirstEnd : JSON::Parser::Listener
{
    void release() override {}
    bool onEnd() override { return true; }
};

// Never reports that it is finished, so it stays on the parser's stack after the document is
// complete.
struct NeverFinishes : JSON::Parser::Listener
{
    int released = 0;
    void release() override { ++released; }
    bool onEnd() override { return false; }
};

TEST(JsonParser, ListenerStackMisuse)
{
    {
        FinishesAtFirstEnd root;
        JSON::Parser parser(&root, nullptr, true);
        // The end of the inner [1] already removes the only listener, so the value 2 finds the
        // stack empty.
        EXPECT_EQ(support::raisedText([&] { (void)parser.parse("[[1],2]"); }), "Parser::onValue() - empty listener");
    }
    NeverFinishes root;
    {
        JSON::Parser parser(&root, nullptr, true);
        EXPECT_EQ(support::raisedText([&] { (void)parser.parse("{}"); }), "Listeners remain after JSON was parsed");
        // The error alone does not release the listener; that follows when the parser goes out of
        // scope, as the count after the block shows.
        EXPECT_EQ(root.released, 0);
    }
    EXPECT_EQ(root.released, 1);
}

// Reads {"name":..., "items":[{"id":...}, ...]} through frames.
struct ItemsReader : JSON::Parser::FStackListener
{
    std::string name;
    std::vector<std::string> ids;
    int maxFrames = 0;

    ItemsReader()
    {
        // Handlers are given in the order value, object, array. This first frame serves the
        // document's own object. The casts turn pointers to members of ItemsReader into the base
        // class's handler types.
        push(static_cast<ValueHandler>(&ItemsReader::topValue), static_cast<ContainerHandler>(&ItemsReader::nested),
             static_cast<ContainerHandler>(&ItemsReader::items));
    }
    void release() override {}
    void topValue(const EString& text, int32_t, const EString* key)
    {
        // The key may be null, so it is tested before it is compared. Other keys go to
        // unsupportedValue(), which raises.
        if (key && key->view() == "name")
            name = text.toString();
        else
            unsupportedValue(text, 0, key);
    }
    void items(const EString*)
    {
        // The frame for the array's elements: objects go to item(), and a nested array raises
        // through unsupportedArray().
        push(nullptr, static_cast<ContainerHandler>(&ItemsReader::item), &FStackListener::unsupportedArray);
    }
    void item(const EString*)
    {
        push(static_cast<ValueHandler>(&ItemsReader::itemValue), static_cast<ContainerHandler>(&ItemsReader::nested),
             nullptr);
    }
    // Stores a scalar of an item whatever its key is, so the test gives its items no scalar
    // besides id.
    void itemValue(const EString& text, int32_t, const EString*) { ids.push_back(text.toString()); }
    // Any depth of objects: one frame each, to go past the inner frames.
    void nested(const EString*)
    {
        push(nullptr, static_cast<ContainerHandler>(&ItemsReader::nested), nullptr);
        // Counted after the push, so the frame just added is included.
        maxFrames = std::max<int>(maxFrames, static_cast<int>(frameCount()));
    }
};

TEST(JsonParser, FrameStackListener)
{
    ItemsReader reader;
    JSON::Parser parser(&reader, nullptr, true);
    std::string deep;
    // Thirty opened objects and the "{}" in the middle make 31 levels below "d".
    for (int i = 0; i < 30; ++i)
        deep += "{\"x\":";
    deep += "{}" + std::string(30, '}');
    const std::string text = "{\"name\":\"n\",\"items\":[{\"id\":1},{\"id\":2,\"d\":" + deep + "}]}";
    EXPECT_TRUE(parser.parse(EString(text)));
    EXPECT_EQ(reader.name, "n");
    EXPECT_EQ(reader.ids, (std::vector<std::string>{"1", "2"}));
    // Three frames for the document, the items array and the item, plus one for each of the 31
    // nested objects.
    EXPECT_EQ(reader.maxFrames, 3 + 31);
    // Each container's end takes its frame away again, including the one pushed by the
    // constructor.
    EXPECT_EQ(reader.frameCount(), 0u);

    // A raised error ends the parse, so each refusal gets its own reader and parser.
    ItemsReader strict;
    JSON::Parser other(&strict, nullptr, true);
    EXPECT_EQ(support::raisedText([&] { (void)other.parse("{\"name\":\"n\",\"items\":[[1]]}"); }),
              "Unsuported array property '");
    ItemsReader strictValue;
    JSON::Parser third(&strictValue, nullptr, true);
    EXPECT_EQ(support::raisedText([&] { (void)third.parse("{\"size\":1}"); }), "Unsuported value property 'size'");
}

TEST(JsonParser, Unescape)
{
    struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\\nb\\t\\\"\\/\\q", "a\nb\t\"/q"},
        {"end\\", "end\\"},
        {"\\u00e9", "\xC3\xA9"},
        {"\\u20", " "},            // fewer digits when the text ends
        {"\\u41x", "Ax"},          // a non-digit ends the escape
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\ud83d!", "\xED\xA0\xBD!"}, // a lone half is encoded as it stands
    };
    for (const auto& c : cases) {
        // Starts with a character of its own, to show that unescape() appends to the string and
        // does not replace its content.
        std::string out = "<";
        JSON::unescape(out, EString(c.in));
        EXPECT_EQ(out, "<" + c.out) << c.in;
    }
}

} // namespace
