#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/LoggerFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Utils::EString;

std::string written(const JSON::Object& o)
{
    std::string out;
    o.write(out);
    return out;
}

std::string written(const JSON::Array& a)
{
    std::string out;
    a.write(out);
    return out;
}

// Parses text into a new object and writes it back.
std::string rewritten(const std::string& text)
{
    JSON::Object o;
    o.parse(EString(text));
    return written(o);
}

TEST(JsonTree, WritesDocumentsBackCompact)
{
    struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"{}", "{}"},
        {" { \"a\" : [ ] , \"b\" : { } } ", "{\"a\":[],\"b\":{}}"},
        {"{\"a\":\"x\",\"b\":1}", "{\"a\":\"x\",\"b\":1}"},
        // members in byte order of the keys, whatever the input order
        {"{\"b\":1,\"a\":2,\"B\":3,\"ab\":4,\"a\x7f\":5,\"\":6,\"\xC3\xA9\":7}",
         "{\"\":6,\"B\":3,\"a\":2,\"ab\":4,\"a\x7f\":5,\"b\":1,\"\xC3\xA9\":7}"},
        // numbers, words and literals verbatim
        {"{\"n\":1.50,\"m\":-0.0e5,\"w\":tru,\"t\":true,\"f\":false,\"z\":null}",
         "{\"f\":false,\"m\":-0.0e5,\"n\":1.50,\"t\":true,\"w\":tru,\"z\":null}"},
        // escaping on the way out
        {"{\"s\":\"l\\nq\\\"b\\\\t\\t\\u0001\\u001F/\x7f\\b\\f\\r\\u00e9\"}",
         "{\"s\":\"l\\nq\\\"b\\\\t\\t\\u0001\\u001f/\x7f\\b\\f\\r\xC3\xA9\"}"},
        {"{\"k\\u0000\\\"\":\"\\u0000\"}", "{\"k\\u0000\\\"\":\"\\u0000\"}"},
        // bytes that are not UTF-8 go out as U+FFFD, one per ill-formed
        // piece, so that the text is UTF-8 for strict readers
        {"{\"\xFF\":\"a\xC3\xC3\xA9\xE2\x82\\ud83d\\ude00\"}",
         "{\"\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\"}"},
        // nesting
        {"{\"a\":[[1,2],[],[3]],\"o\":[{\"x\":{}},{}],\"p\":[[{\"y\":[true]}]]}",
         "{\"a\":[[1,2],[],[3]],\"o\":[{\"x\":{}},{}],\"p\":[[{\"y\":[true]}]]}"},
        // duplicates: the last one wins, also when it arrives out of order
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
        {"{\"b\":1,\"a\":{\"x\":1},\"b\":[3],\"a\":\"s\",\"c\":0,\"b\":4}", "{\"a\":\"s\",\"b\":4,\"c\":0}"},
        {"{bare:1,_k:x}", "{\"_k\":x,\"bare\":1}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewritten(c.in), c.out) << c.in;

    JSON::Array a;
    a.parse("[[1,[2]],{\"b\":1,\"a\":2},\"s\",[]]");
    EXPECT_EQ(written(a), "[[1,[2]],{\"a\":2,\"b\":1},\"s\",[]]");
    EXPECT_EQ(written(JSON::Array()), "[]");
    EXPECT_EQ(written(JSON::Object::dummy), "{}");
}

TEST(JsonTree, ManyKeysInReverseOrder)
{
    // A hostile key order costs a sort, not a quadratic insertion.
    const int n = 100000;
    std::string text = "{";
    for (int i = n - 1; i >= 0; --i) {
        char key[16];
        snprintf(key, sizeof key, "k%06d", i);
        text += std::string(i == n - 1 ? "" : ",") + "\"" + key + "\":" + std::to_string(i);
    }
    text += ",\"k000000\":\"last\"}";
    JSON::Object o;
    o.parse(EString(text));
    ASSERT_EQ(o.size(), static_cast<size_t>(n));
    EXPECT_EQ(o.member(0).key.view(), "k000000");
    EXPECT_EQ(o.getString("k000000", ""), "last");
    EXPECT_EQ(o.member(n - 1).key.view(), "k099999");
    EXPECT_EQ(o.getUInt("k054321", 0), 54321u);
    for (size_t i = 1; i < o.size(); ++i)
        ASSERT_LT(o.member(i - 1).key.view(), o.member(i).key.view());
}

// An array of n objects: large enough that its parse fills arena blocks of
// the largest size, which a destroyed tree leaves to the next parse on its
// thread.
std::string largeArray(int n, const char* word)
{
    std::string text = "[";
    for (int i = 0; i < n; ++i)
        text += std::string(i ? "," : "") + "{\"n\":" + std::to_string(i) + ",\"s\":\"" + word + "\"}";
    return text + "]";
}

TEST(JsonTree, ArenaBlocksReusedAcrossParsesAndThreads)
{
    const std::string first = largeArray(5000, "first");
    const std::string second = largeArray(7000, "second");
    // Blocks left by one tree carry nothing into the next one; a thread's
    // blocks go with the thread, also those of a tree destroyed late in its
    // exit (the leak check and the address checks of the sanitizer build
    // watch both).
    std::thread worker([&] {
        thread_local JSON::Array late; // made before the first block is left over
        EXPECT_TRUE(late.empty());
        for (int round = 0; round < 3; ++round) {
            JSON::Array a;
            a.parse(EString(round % 2 ? second : first));
            ASSERT_EQ(a.size(), round % 2 ? 7000u : 5000u);
            // Parsed text lives in the arena; the string of a look-up is made
            // once and stays.
            const std::string none;
            const std::string& s = a.safeObjectTry(4999).getString("s", none);
            EXPECT_EQ(s, round % 2 ? "second" : "first");
            EXPECT_EQ(&s, &a.safeObjectTry(4999).getString("s", none));
            EXPECT_EQ(a.safeObjectTry(4999).getUInt("n", 0), 4999u);
        }
        late.parse(EString(second));
        EXPECT_EQ(written(late), second);
    });
    worker.join();
    for (int round = 0; round < 3; ++round) {
        const std::string& text = round % 2 ? first : second;
        EXPECT_EQ(rewritten("{\"a\":" + text + "}"), "{\"a\":" + text + "}");
    }
}

TEST(JsonTree, RemovingAndAddingKeys)
{
    // Keys of removed members are reclaimed; the rest stay intact.
    JSON::Object o;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 2000; ++i)
            o.addUInt64("key-" + std::to_string(i), static_cast<uint64_t>(round * 10000 + i));
        for (int i = 0; i < 2000; i += 4)
            o.remove("key-" + std::to_string(i + round % 4));
    }
    EXPECT_EQ(o.size(), 1500u);
    EXPECT_EQ(o.getUInt("key-1", 0), 40001u);
    EXPECT_EQ(o.getUInt("key-1999", 0), 41999u);
    EXPECT_EQ(o.find("key-4"), nullptr);
    std::unique_ptr<JSON::Entry> copy(o.clone());
    std::string a, b;
    o.write(a);
    static_cast<JSON::Object*>(copy.get())->write(b);
    EXPECT_EQ(a, b);
}

TEST(JsonTree, TypedLookups)
{
    JSON::Object o;
    o.parse("{\"s\":\"text\",\"n\":12,\"neg\":-12,\"bad\":\"12a\",\"big\":18446744073709551615,"
            "\"f\":-1.5,\"t\":\"true\",\"T\":\"TRUE\",\"W\":true_,\"b\":true,\"z\":null,\"o\":{\"x\":1},\"a\":[1]}");
    const std::string def = "def";
    EXPECT_EQ(o.getString("s", def), "text");
    EXPECT_EQ(o.getString("n", def), "12");
    EXPECT_EQ(o.getString("b", def), "true");
    EXPECT_EQ(&o.getString("z", def), &def); // null gives the default
    EXPECT_EQ(&o.getString("o", def), &def);
    EXPECT_EQ(&o.getString("missing", def), &def);

    EXPECT_EQ(o.getUInt("n", 7), 12u);
    EXPECT_EQ(o.getUInt("missing", 7), 7u);
    EXPECT_EQ(o.getUInt("z", 7), 7u);
    EXPECT_EQ(o.getUInt("bad", 0), 12u * 10 + ('a' - '0')); // digits unchecked
    EXPECT_EQ(o.getInt("neg", 0), -12);
    EXPECT_EQ(o.getUInt64("big", 0), 18446744073709551615ull);
    EXPECT_FLOAT_EQ(o.getFloat("f", 0), -1.5f);
    EXPECT_FLOAT_EQ(o.getFloat("o", 2.5f), 2.5f);

    EXPECT_TRUE(o.getBool("t", false)); // a string holding true counts
    EXPECT_TRUE(o.getBool("b", false));
    EXPECT_FALSE(o.getBool("T", true)); // other case does not count
    EXPECT_TRUE(o.getBool("W", true));  // a bare word is no text value
    EXPECT_FALSE(o.getBool("s", true));
    EXPECT_TRUE(o.getBool("z", true));
    EXPECT_TRUE(o.getBool("missing", true));

    EXPECT_NE(o.findValue("z"), nullptr);
    EXPECT_EQ(o.findValue("o"), nullptr);
    EXPECT_EQ(o.findObject("a"), nullptr);
    EXPECT_EQ(o.findArray("a")->size(), 1u);
    EXPECT_EQ(o.findObject("o")->getUInt("x", 0), 1u);
    EXPECT_EQ(&o.safeObject("a", true), &JSON::Object::dummy);
    EXPECT_EQ(&o.safeArray("o", true), &JSON::Array::dummy);
    EXPECT_EQ(&o.safeObject("o"), o.findObject("o"));
    // Chains through missing members end in defaults.
    EXPECT_EQ(o.safeObject("no").safeObject("deeper").getUInt("x", 3), 3u);
}

TEST(JsonTree, Changes)
{
    JSON::Object o;
    o.addString("s", "a\"b");
    o.addBool("t", true);
    o.addBool("f", false);
    o.addUInt64("max", UINT64_MAX);
    o.addUInt64("zero", 0);
    o.addRaw("raw", "[1, 2]");
    o.addObject("obj").addString("in", "x");
    o.getOrAddObject("obj").addBool("more", true);
    EXPECT_EQ(written(o), "{\"f\":false,\"max\":18446744073709551615,\"obj\":{\"in\":\"x\",\"more\":true},"
                          "\"raw\":[1, 2],\"s\":\"a\\\"b\",\"t\":true,\"zero\":0}");
    o.getOrAddObject("s").addString("k", "v"); // replaces the string member
    o.addString("t", "again");
    o.remove("max");
    o.remove("missing");
    EXPECT_EQ(written(o), "{\"f\":false,\"obj\":{\"in\":\"x\",\"more\":true},\"raw\":[1, 2],\"s\":{\"k\":\"v\"},"
                          "\"t\":\"again\",\"zero\":0}");

    JSON::Object copy;
    copy.addClone("c", o);
    o.findObject("obj")->remove("in");
    EXPECT_EQ(written(*copy.findObject("c")->findObject("obj")), "{\"in\":\"x\",\"more\":true}");

    // A null key raises and leaves the entry to the caller.
    JSON::Value* v = new JSON::Value(JSON::TypeNumber, "1");
    EXPECT_THROW(o.insert(EString(), v, false), Exception);
    delete v;
}

TEST(JsonTree, ChangesAfterParse)
{
    // A parsed tree changed afterwards: members replaced and removed, parsed
    // containers grown past what the parse gave them, a parsed child parsed
    // into again. The leak checker watches every path.
    JSON::Object o;
    o.parse("{\"a\":{\"x\":1,\"y\":\"a long string that is not inline\"},\"l\":[1,2],\"s\":\"v\"}");
    JSON::Object& a = o.getOrAddObject("a");
    for (int i = 0; i < 100; ++i)
        a.addUInt64("k" + std::to_string(i), static_cast<uint64_t>(i));
    a.remove("y");
    a.addString("x", "replaced");
    a.parse("{\"z\":[{\"deep\":true}],\"x\":\"again\"}");
    JSON::Array& l = o.safeArray("l");
    for (int i = 0; i < 50; ++i)
        l.addString("e" + std::to_string(i));
    l.remove(0);
    o.addString("s", "w");
    o.remove("missing");
    EXPECT_EQ(a.size(), 102u);
    EXPECT_EQ(a.getString("x", ""), "again");
    EXPECT_TRUE(a.findArray("z")->safeObjectTry(0).getBool("deep", false));
    EXPECT_EQ(l.size(), 51u);
    EXPECT_EQ(l.getText(0, ""), "e49");
    std::unique_ptr<JSON::Entry> copy(o.clone());
    std::string x, y;
    o.write(x);
    static_cast<JSON::Object*>(copy.get())->write(y);
    EXPECT_EQ(x, y);
}

TEST(JsonTree, ArrayAccess)
{
    JSON::Array a;
    a.parse("[\"x\",{\"k\":1},[2],null,7]");
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a.value(0)->text(), "x");
    EXPECT_EQ(a.value(1), nullptr);
    EXPECT_EQ(a.value(3)->type(), JSON::TypeNull);
    EXPECT_EQ(a.value(5), nullptr);
    EXPECT_EQ(a.getText(4, "d"), "7");
    EXPECT_EQ(a.getText(2, "d"), "d");
    EXPECT_EQ(a.safeObjectTry(1).getUInt("k", 0), 1u);
    EXPECT_EQ(&a.safeObjectTry(2), &JSON::Object::dummy);
    EXPECT_EQ(&a.safeObjectTry(9), &JSON::Object::dummy);

    a.addString("last");
    a.remove(0); // the last element moves into the gap
    EXPECT_EQ(written(a), "[\"last\",{\"k\":1},[2],null,7]");
    a.remove(99);
    EXPECT_EQ(a.size(), 5u);

    JSON::Array three;
    three.parse("[1,2,3]");
    three.remove(0);
    EXPECT_EQ(written(three), "[3,2]");
    std::unique_ptr<JSON::Entry> copy(three.clone());
    three.remove(1);
    EXPECT_EQ(written(*static_cast<JSON::Array*>(copy.get())), "[3,2]");
}

TEST(JsonTree, ParseOutcomes)
{
    JSON::Object o;
    EXPECT_FALSE(o.tryParse("", "empty"));
    EXPECT_FALSE(o.tryParse("{\"a\":1,\"b\":", "broken"));
    EXPECT_EQ(o.getUInt("a", 0), 1u); // members before the error stay
    EXPECT_TRUE(o.tryParse("  ", "blank"));
    EXPECT_TRUE(o.tryParse("{\"c\":3}", "second"));
    // A container takes a second document after a complete first one.
    EXPECT_TRUE(o.tryParse("{\"a\":5}", "third"));
    EXPECT_EQ(written(o), "{\"a\":5,\"c\":3}");

    // An array document into an object: its elements come without a key.
    JSON::Object fromArray;
    EXPECT_EQ(support::raisedText([&] { fromArray.parse("[1]"); }), "NULL key for JSON::Object value");
    JSON::Array fromObject;
    fromObject.parse("{\"a\":1,\"b\":[2]}");
    EXPECT_EQ(written(fromObject), "[1,[2]]");
}

TEST(JsonTree, DummiesStayEmptyAndUntouched)
{
    JSON::Object o;
    JSON::Object& missing = o.safeObject("nothing");
    missing.addString("k", "v");
    missing.addObject("o").addString("k", "v");
    missing.getOrAddObject("p").addBool("b", true);
    missing.addRaw("r", "1");
    missing.parse("{\"a\":{\"b\":[1,{\"c\":2}]},\"d\":[[3]]}");
    EXPECT_FALSE(missing.tryParse("{\"a\":", "broken"));
    JSON::Array& list = o.safeArray("nothing");
    list.addString("x");
    list.parse("[1,{\"a\":[2]},[3]]");
    list.remove(0);

    // Threads that share the dummies only read them.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                JSON::Object::dummy.parse("{\"a\":{\"b\":[1,{\"c\":2}]}}");
                JSON::Array::dummy.parse("[[1],{\"x\":{}}]");
            }
        });
    }
    for (auto& t : threads)
        t.join();

    for (const JSON::Parser::Listener* d : {static_cast<const JSON::Parser::Listener*>(&JSON::Object::dummy),
                                            static_cast<const JSON::Parser::Listener*>(&JSON::Array::dummy)}) {
        EXPECT_EQ(d->depth(), 1);
        EXPECT_EQ(d->parent(), nullptr);
    }
    EXPECT_EQ(JSON::Object::dummy.size(), 0u);
    EXPECT_EQ(JSON::Array::dummy.size(), 0u);
    EXPECT_EQ(written(JSON::Object::dummy), "{}");
}

TEST(JsonWriter, Steps)
{
    std::string out = "{";
    {
        JSON::Writer w(out);
        w.key("type");
        out += "\"audio\"";
        {
            JSON::Writer inner = JSON::Writer::beginObject(w); // an element form after a member
            inner.key("a\"b");
            out += "1";
        }
        w.key("n");
        out += "2";
        {
            out += ",\"list\":[";
            JSON::Writer list(out, JSON::Writer::ArrayKind);
            {
                JSON::Writer first = JSON::Writer::beginObject(list);
            }
            JSON::Writer second = JSON::Writer::beginObject(list);
            second.key("k");
            out += "0";
            second.close();
            second.close();
        }
    }
    EXPECT_EQ(out, "{\"type\":\"audio\",{\"a\\\"b\":1},\"n\":2,\"list\":[{},{\"k\":0}]}");

    // A writer left by an exception still closes its object.
    std::string partial = "{";
    try {
        JSON::Writer w(partial);
        w.key("x");
        partial += "1";
        JSON::Writer inner = JSON::Writer::beginObject(w);
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(partial, "{\"x\":1,{}}");

    std::string empty;
    JSON::appendEscaped(empty, EString());
    EXPECT_EQ(empty, "");
}

TEST(JsonWriter, PrettyObjectStart)
{
    std::string out = "{\r\n";
    {
        JSON::PrettyWriter top(out);
        top.key("a");
        out += "1";
        {
            JSON::PrettyWriter first = JSON::Writer::beginPretty(top, true);
            first.key("b");
            out += "2";
        }
        {
            JSON::PrettyWriter second = JSON::Writer::beginPretty(top, false);
        }
    }
    EXPECT_EQ(out, "{\r\n    \"a\": 1,\r\n    {\r\n        \"b\": 2\r\n    }, {\r\n\r\n    }\r\n}");
}

class JsonTreeLog : public support::LoggerFixture
{
};

TEST_F(JsonTreeLog, Messages)
{
    support::StringHandler handler(Log::PNC | Log::FLT | Log::WRN);
    add(handler);
    JSON::Object o;
    o.parse("{\"a\":1,\"a\":2,\"b\":1,\"a\":3}");
    EXPECT_EQ(o.getUInt("a", 0), 3u);
    (void)o.safeObject("x", true);
    (void)o.safeArray("y", true);
    (void)o.safeObject("z"); // no warning asked
    o.safeObject("x").addString("k", "v");
    EXPECT_FALSE(o.tryParse("{\"a\":", "Bad settings"));
    o.addRaw("r", "1");
    o.addRaw("r", "2");
    o.addString("r", "3"); // replaced silently
    JSON::Array a;
    a.parse("[{},1]");
    EXPECT_EQ(a.value(0), nullptr);
    EXPECT_EQ(a.value(2), nullptr); // silently
    (void)a.safeObjectTry(5);
    (void)a.safeObjectTry(1);

    const std::vector<std::string> expected = {
        "JSON::Object key [a] already defined",
        "JSON::Object key [a] already defined",
        "JSON object with key [x] not found, return dummy",
        "JSON array with key [y] not found, return dummy",
        "Try add entry [k] to dummy object",
        "Bad settings [{\"a\":]: JSON error: incomplete document, more chars required at position 5 [{\"a\":]",
        "JSON::Object key [r] already defined",
        "JSON: array lement 0 is not a value (type 5)",
        "JSON::Array::safeObjectTry(5) return dummy object, array size is 2",
        "JSON::Array::safeObjectTry(1) return dummy object, element type 2",
    };
    const auto lines = handler.lines();
    ASSERT_EQ(lines.size(), expected.size()) << handler.text();
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("] [PNC] ["), std::string::npos) << lines[i];
        EXPECT_TRUE(lines[i].ends_with("] " + expected[i])) << lines[i];
    }
}

} // namespace
