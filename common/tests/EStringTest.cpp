// Searching, comparing, cutting, sub-slices, split and phone numbers.
// Slices are made over exact-size heap copies, so a read past the slice is an
// ASan error rather than a lucky NUL.
#include "Utils/EString.h"

#include "Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Utils::EString;

// Owns the bytes its slice points to, so a slice must not be used after its Exact is gone. A
// temporary Exact serves for a single statement.
class Exact
{
public:
    // The block has at least one byte, so an empty text gives a non-null slice of length 0, which
    // describe() tells apart from a null one.
    explicit Exact(std::string_view text)
        : m_bytes(new char[text.size() ? text.size() : 1]), m_slice(m_bytes.get(), static_cast<int32_t>(text.size()))
    {
        std::memcpy(m_bytes.get(), text.data(), text.size());
    }
    EString slice() const { return m_slice; }

private:
    // Has to stay ahead of m_slice, whose initialiser reads this pointer.
    std::unique_ptr<char[]> m_bytes;
    EString m_slice;
};

// "null" for the empty result, "''" for an empty non-null slice, else the text.
std::string describe(EString s)
{
    // A null pointer with a length breaks the slice's rule; "BAD" matches no expected text and so
    // fails the test.
    if (!s.data())
        return s.length() ? "BAD" : "null";
    return s.empty() ? "''" : s.toString();
}

TEST(EString, Constructors)
{
    std::string str("abc");
    // The slice refers to the string's own bytes, so the string must outlive it.
    EXPECT_EQ(EString(str).data(), str.data());
    EXPECT_EQ(EString("abcd").length(), 4);
    EXPECT_EQ(EString(static_cast<const char*>(nullptr)).length(), 0);
    EXPECT_EQ(EString("ab", -3).length(), 0); // never negative
    EXPECT_EQ(EString("abc", 2).toString(), "ab");
    EXPECT_EQ(EString().view(), std::string_view());
}

TEST(EString, SearchAndCompare)
{
    Exact e("key=value;k2");
    EString s = e.slice();
    EXPECT_EQ(s.indexOf('='), 3);
    EXPECT_EQ(s.indexOf('#'), -1);
    EXPECT_EQ(EString().indexOf('a'), -1);
    // The earliest position in the slice wins, not the order of the set: "=" is at 3, ";" at 9.
    EXPECT_EQ(s.indexOfAny(";="), 3);
    EXPECT_EQ(s.indexOfAny("x;", 2), 9);
    EXPECT_EQ(s.indexOfAny("=;", 1), 3); // only "=" counts
    EXPECT_EQ(s.indexOfAny(""), -1);
    EXPECT_EQ(s.indexOfAny(nullptr), -1);

    EXPECT_TRUE(s.contains("k2"));   // at the very end
    EXPECT_TRUE(s.contains("key"));  // at the start
    EXPECT_TRUE(s.contains(""));
    EXPECT_TRUE(EString().contains(""));
    EXPECT_FALSE(s.contains("k3"));
    // One character longer than the slice and equal up to its end, so the search must stop without
    // reading on.
    EXPECT_FALSE(s.contains("key=value;k2!"));
    // The explicit length limits the searched text to "value".
    EXPECT_TRUE(s.contains("value!", 5));
    EXPECT_FALSE(EString("ab").contains("abc"));

    EXPECT_TRUE(s.isDigits() == false);
    EXPECT_TRUE(Exact("0123456789").slice().isDigits());
    EXPECT_FALSE(EString().isDigits());
    EXPECT_FALSE(Exact("12 ").slice().isDigits());

    // A whole number of 64 bits, and nothing else.
    for (const char* fits : {"0", "18446744073709551615", "000018446744073709551615"})
        EXPECT_TRUE(Exact(fits).slice().isUInt64()) << fits;
    // The number of characters cannot decide this: the zero-padded text above has 24 and fits,
    // while the shorter row of nines does not. 18446744073709551616 is 2^64, which wraps to 0, so
    // the overflow must be noticed while the digits are read.
    for (const char* over : {"", "18446744073709551616", "99999999999999999999", "100000000000000000000", "-5", "+5",
                             "12a"})
        EXPECT_FALSE(Exact(over).slice().isUInt64()) << over;
}

TEST(EString, PrefixSuffixAndEquality)
{
    struct Case { const char* slice; const char* text; bool startsWith; bool noCase; bool endsWith; bool equals; };
    // An empty slice does not start with "", although it ends with it and equals it; a non-empty
    // slice starts with "" as well. Callers that test prefixes held in variables meet this
    // difference.
    const Case cases[] = {
        {"", "", false, false, true, true},
        {"ab", "", true, true, true, false},
        {"ab", "abc", false, false, false, false},
        {"ab", "ab", true, true, true, true},
        {"Abc", "aB", false, true, false, false},
        {"abc", "bc", false, false, true, false},
        {"abc", "ABC", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slice) + " / " + c.text);
        Exact e(c.slice);
        EString s = e.slice();
        EXPECT_EQ(s.startsWith(c.text), c.startsWith);
        EXPECT_EQ(s.startsWithNoCase(c.text), c.noCase);
        EXPECT_EQ(s.endsWith(c.text), c.endsWith);
        EXPECT_EQ(s == c.text, c.equals);
    }
    // The length is given because the text holds a NUL, at which a plain C string would end.
    Exact e(std::string_view("ab\0c", 4));
    EString bin(e.slice().data(), 4);
    EXPECT_TRUE(bin.startsWith("ab\0", 3));
    EXPECT_TRUE(bin.startsWith("zz", 0));
    // An explicit length of 0 matches even a null slice, unlike the C text "" in the table above.
    EXPECT_TRUE(EString().startsWith("x", 0));
    EXPECT_FALSE(bin.startsWith("ab\0cd", 5));
    EXPECT_TRUE(bin.endsWith("\0c", 2));
    EXPECT_FALSE(bin == "ab"); // the C text is shorter than the slice
    // A null C text compares like an empty one: unequal to "a", equal to the null slice.
    EXPECT_FALSE(EString("a") == static_cast<const char*>(nullptr));
    EXPECT_TRUE(EString() == static_cast<const char*>(nullptr));
    EXPECT_TRUE(EString("xy") == EString(std::string("xy")));
    EXPECT_FALSE(EString("xy") == EString("xyz"));
}

TEST(EString, CuttingInPlace)
{
    // The cutting calls move the ends of the slice only; the literal behind it is never written.
    EString s("key: value");
    // A prefix that fails to match leaves the slice whole, which is why "key" can still be skipped
    // below.
    EXPECT_FALSE(s.skipPrefix("kex"));
    EXPECT_TRUE(s.skipPrefix(""));
    EXPECT_TRUE(s.skipPrefix("key"));
    EXPECT_EQ(s, ": value");
    EXPECT_TRUE(s.skipPrefix(":", 1));
    // The remaining " value" has 6 bytes, so a 7-byte prefix must be refused before its last byte
    // is compared.
    EXPECT_FALSE(s.skipPrefix(" valuex", 7));
    s.trimLeft();
    EXPECT_EQ(s, "value");

    EString empty;
    // Same rule as startsWith: the C text "" is refused on an empty slice, a length of 0 is
    // accepted.
    EXPECT_FALSE(empty.skipPrefix(""));
    EXPECT_TRUE(empty.skipPrefix("abc", 0));

    EString path("/a/b.c/d");
    EXPECT_TRUE(path.skipPast('/'));
    EXPECT_EQ(path, "a/b.c/d");
    EXPECT_FALSE(path.skipPast('#'));
    // Two copies, so that both cuts start from the same path. Each drops the separator it finds
    // and everything after it.
    EString first = path, last = path;
    EXPECT_TRUE(first.truncateAt('/'));
    EXPECT_EQ(first, "a");
    EXPECT_TRUE(last.truncateAtLast('/'));
    EXPECT_EQ(last, "a/b.c");
    EXPECT_FALSE(last.truncateAt('#'));
    EXPECT_FALSE(last.truncateAtLast('#'));
    EXPECT_EQ(last, "a/b.c");

    EString file("name.txt");
    EXPECT_FALSE(file.cutSuffix(".TXT", 4));
    // 13 bytes against the 8 of "name.txt": the length has to be compared first, or the check
    // would begin before the slice.
    EXPECT_FALSE(file.cutSuffix("long name.txt", 13));
    EXPECT_TRUE(file.cutSuffix(".txt", 4));
    EXPECT_EQ(file, "name");

    EString spaced(" \t\r\n x \v\n");
    spaced.trimRight();
    EXPECT_EQ(spaced, " \t\r\n x \v"); // vertical tab is not white space here
    spaced.trimLeft();
    EXPECT_EQ(spaced, "x \v");
    EString blank("  \t ");
    // trimLeft hands back the trimmed slice, so calls can be chained.
    EXPECT_TRUE(blank.trimLeft().empty());

    EString dir("dir\\sub//\\");
    // Both kinds of slash are removed in any mix, but only from the end; the inner backslash
    // stays.
    dir.trimTrailingSlashes();
    EXPECT_EQ(dir, "dir\\sub");
}

TEST(EString, Cut)
{
    EString s("a,,b");
    EXPECT_EQ(s.cut(','), "a");
    EXPECT_EQ(describe(s.cut(',')), "''");
    EXPECT_EQ(s, "b");
    // With no separator left, the whole rest is returned and the slice becomes null. A loop can
    // thus tell the end (null) from an empty field ("''"), as the second cut gave.
    EXPECT_EQ(s.cut(','), "b");
    EXPECT_EQ(describe(s), "null");
    EXPECT_EQ(describe(s.cut(',')), "null");
}

TEST(EString, SubSlices)
{
    struct Case { const char* slice; const char* text; const char* after; const char* afterLast; const char* before; };
    // A match at the very end does not count, so "key=" gives null even for before(), and "a/b/"
    // is cut at its first slash by afterLast() too.
    const Case cases[] = {
        {"key=value", "=", "value", "value", "key"},
        {"key=", "=", "null", "null", "null"},            // occurrence must be followed by a byte
        {"a/b/", "/", "b/", "b/", "a"},
        {"a::b::c", "::", "b::c", "c", "a"},
        {"=x", "=", "x", "x", "''"},
        {"abc", "x", "null", "null", "null"},
        {"ab", "abc", "null", "null", "null"},
        {"", "", "null", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.slice) + " / " + c.text);
        Exact e(c.slice);
        EXPECT_EQ(describe(e.slice().after(c.text)), c.after);
        EXPECT_EQ(describe(e.slice().afterLast(c.text)), c.afterLast);
        EXPECT_EQ(describe(e.slice().before(c.text)), c.before);
    }
    EXPECT_EQ(describe(EString("a=b").after("=x", 1)), "b");

    struct CharCase { const char* slice; const char* afterChar; const char* afterLastChar; const char* beforeChar; const char* beforeLastChar; };
    // Unlike the text forms above, a separator at the end counts here and leaves an empty slice.
    // At position 0 the two "before" calls differ: for ":x" beforeChar gives null, beforeLastChar
    // an empty slice.
    const CharCase chars[] = {
        {"a/b/", "b/", "''", "a", "a/b"},
        {":x", "x", "x", "null", "''"},
        {"abc", "null", "null", "null", "null"},
        {"", "null", "null", "null", "null"},
        {"/", "''", "''", "null", "''"},
    };
    for (const auto& c : chars) {
        SCOPED_TRACE(c.slice);
        Exact e(c.slice);
        // A row containing ":" is cut at that, the others at "/", including those with no
        // separator at all.
        char sep = std::string_view(c.slice).find(':') != std::string_view::npos ? ':' : '/';
        EXPECT_EQ(describe(e.slice().afterChar(sep)), c.afterChar);
        EXPECT_EQ(describe(e.slice().afterLastChar(sep)), c.afterLastChar);
        EXPECT_EQ(describe(e.slice().beforeChar(sep)), c.beforeChar);
        EXPECT_EQ(describe(e.slice().beforeLastChar(sep)), c.beforeLastChar);
    }

    // The later of the two kinds of slash decides, and a trailing slash leaves the path whole
    // instead of giving an empty name.
    const std::pair<const char*, const char*> bases[] = {
        {"dir/file", "file"}, {"dir/", "dir/"}, {"file", "file"}, {"a\\b", "b"}, {"/x/y\\z", "z"}, {"", "''"},
    };
    for (const auto& [path, base] : bases) {
        Exact e(path);
        EXPECT_EQ(describe(e.slice().baseName()), base) << path;
    }
}

TEST(EString, Split)
{
    struct Case { const char* text; char sep; bool skipEmpty; int32_t maxParts; std::vector<std::string> parts; };
    // An empty part at the end is never added, even when empty parts are kept, while leading and
    // middle ones are. With a limit of 2 the second part takes the rest, separators included:
    // "Host: a:b" gives "Host" and " a:b".
    const Case cases[] = {
        {"", ',', false, INT32_MAX, {}},
        {"a,b,", ',', false, INT32_MAX, {"a", "b"}},
        {",a", ',', false, INT32_MAX, {"", "a"}},
        {"a,,b", ',', false, INT32_MAX, {"a", "", "b"}},
        {"a,,b", ',', true, INT32_MAX, {"a", "b"}},
        {",,", ',', true, INT32_MAX, {}},
        {"abc", ',', false, INT32_MAX, {"abc"}},
        {"Host: a:b", ':', true, 2, {"Host", " a:b"}},
        {"::a:b:c", ':', true, 2, {"a", "b:c"}},           // skipped parts do not count
        {"a:b:", ':', false, 2, {"a", "b:"}},
        {"a:", ':', false, 2, {"a"}},                     // an empty rest is not added
        {"a:b:c", ':', false, 1, {"a", "b", "c"}},        // below 2: no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Exact e(c.text);
        Utils::EVector<EString> out;
        // An element put in beforehand shows whether split appends or clears.
        out.emplace_back("kept");
        e.slice().split(c.sep, out, c.skipEmpty, c.maxParts);
        // Must stop the test on a mismatch, because the loop below indexes out by the expected
        // count.
        ASSERT_EQ(out.size(), c.parts.size() + 1);
        EXPECT_EQ(out[0], "kept"); // split appends
        for (size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(out[i + 1].toString(), c.parts[i]);
            EXPECT_TRUE(out[i + 1].data() >= e.slice().data()); // slices into the same bytes
        }
    }
}

TEST(EString, PhoneNumbers)
{
    struct Case { const char* text; bool keepPlus; const char* digits; bool plus; };
    // The result tells whether the text begins with "+", whatever keepPlus says; keepPlus only
    // decides whether one leading "+" is written out, so "++1" gives "+1" or "1".
    const Case cases[] = {
        {"+1 (555) 010-9999", false, "15550109999", true},
        {"+1 (555) 010-9999", true, "+15550109999", true},
        {"12#3", false, "123", false},
        {"", false, "", false},
        {"1+2", false, "12", false},   // a later "+" is skipped
        {"1+2", true, "12", false},    // ... or makes the number bad
        {"++1", true, "+1", true},
        {"++1", false, "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Exact e(c.text);
        // Starts non-empty to show that the number is appended.
        std::string out = "x";
        EXPECT_EQ(e.slice().normalizePhone(out, c.keepPlus), c.plus);
        EXPECT_EQ(out, std::string("x") + c.digits);
    }
}

TEST(EString, AppendDigitsAndLower)
{
    std::string out = "n:";
    Exact("a1-2 b3").slice().appendDigits(out);
    EXPECT_EQ(out, "n:123");
    // toLower replaces the contents of out, where appendDigits added to them. Only ASCII letters
    // change, so the byte 0xC4 passes through.
    Exact("MiXeD 1\xC4").slice().toLower(out);
    EXPECT_EQ(out, "mixed 1\xC4");
    // An empty slice must still clear the earlier text.
    EString().toLower(out);
    EXPECT_EQ(out, "");
}

TEST(EVector, CheckedAccess)
{
    Utils::EVector<EString> v;
    v.push_back("a");
    EXPECT_EQ(v[0], "a");
    // Index 1 is one past the last element. Unlike std::vector, operator[] checks it and raises an
    // error naming the index and the size.
    EXPECT_EQ(support::raisedText([&] { (void)v[1]; }), "Requested vector element 1 but size is 1");
    const auto& cv = v;
    EXPECT_THROW((void)cv.at(5), Exception);
}

} // namespace
