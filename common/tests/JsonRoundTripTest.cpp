// The writer's output of many trees, random ones included, is read back by
// python3's json module: a parsed document must give the same value as the
// text it came from, and a tree built in code must come out exactly as
// python writes it (sorted keys, compact, UTF-8 unescaped).
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

namespace {

using Utils::EString;

// One random engine drives every choice, so the same seed repeats the same draws, and one pick()
// more or less changes everything generated after it. document() emits JSON text for the parser,
// while build() fills a tree through the add calls and borrows array() for its nested arrays.
class Generator
{
public:
    explicit Generator(uint32_t seed) : m_rng(seed) {}

    // Standard JSON (the dialect's common ground with python) with random
    // white space, escapes, key order and duplicate keys.
    std::string document()
    {
        std::string out;
        blanks(out);
        if (pick(2))
            object(out, 0);
        else
            array(out, 0);
        blanks(out);
        return out;
    }

    // A tree built through the object interface.
    void build(JSON::Object& o, int depth)
    {
        const int members = pick(6);
        for (int i = 0; i < members; ++i) {
            // The key may be empty, so keys can repeat within one object and a later add then
            // meets an existing member.
            const std::string key = rawText();
            // Cases 4 to 6 are the containers; from depth 4 on only the scalar cases 0 to 3 can be
            // drawn, which ends the recursion.
            switch (pick(depth < 4 ? 7 : 4)) {
            case 0: o.addString(EString(key), EString(rawText())); break;
            case 1: o.addBool(EString(key), pick(2)); break;
            case 2: o.addUInt64(EString(key), pick(2) ? m_rng() : (uint64_t(m_rng()) << 32 | m_rng())); break;
            // Raw text has to be in python's compact form already, or the byte comparison would
            // fail.
            case 3: o.addRaw(EString(key), "[1,\"x\",null]"); break;
            case 4: build(o.addObject(EString(key)), depth + 1); break;
            case 5: {
                // Numbers as python writes them, so that the text can match.
                JSON::Array a;
                std::string text;
                // The flag must cover just this array() call: strings and key order become
                // canonical through parsing and writing, but a number such as 1.50 would keep its
                // spelling where python prints 1.5.
                m_canonicalNumbers = true;
                array(text, depth + 3);
                m_canonicalNumbers = false;
                a.parse(EString(text));
                o.addClone(EString(key), a);
                break;
            }
            default: build(o.getOrAddObject(EString(key)), depth + 1); break;
            }
        }
    }

private:
    // Gives 0 to n - 1; n must be positive, since it is the divisor.
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    void blanks(std::string& out)
    {
        static const char kBlank[] = {' ', '\t', '\n', '\r'};
        // Each further blank has a chance of one in four, so runs stay short without a fixed
        // limit.
        while (pick(4) == 0)
            out += kBlank[pick(4)];
    }

    void value(std::string& out, int depth)
    {
        // Containers are cases 6 and 7, out of reach at depth 5. Starting from depth 0, brackets
        // therefore nest at most six deep.
        switch (pick(depth < 5 ? 8 : 6)) {
        case 0: string(out); break;
        case 1: number(out); break;
        case 2: out += "true"; break;
        case 3: out += "false"; break;
        case 4: out += "null"; break;
        case 5: string(out); break;
        case 6: object(out, depth + 1); break;
        default: array(out, depth + 1); break;
        }
    }

    void object(std::string& out, int depth)
    {
        out += '{';
        const int members = pick(6);
        for (int i = 0; i < members; ++i) {
            if (i)
                out += ',';
            blanks(out);
            // A fixed key in a quarter of the members makes duplicates common. Python keeps the
            // last one, so the parser has to do the same.
            if (pick(4) == 0)
                out += "\"dup\"";
            else
                string(out);
            blanks(out);
            out += ':';
            blanks(out);
            value(out, depth);
            blanks(out);
        }
        out += '}';
    }

    void array(std::string& out, int depth)
    {
        out += '[';
        const int elements = pick(5);
        for (int i = 0; i < elements; ++i) {
            if (i)
                out += ',';
            blanks(out);
            value(out, depth);
            blanks(out);
        }
        out += ']';
    }

    void number(std::string& out)
    {
        if (m_canonicalNumbers) {
            // Integers from -1000000 to 1000000, which python prints back unchanged; "-0" cannot
            // arise here.
            const int v = pick(2000001) - 1000000;
            out += std::to_string(v);
            return;
        }
        if (pick(2))
            out += '-';
        out += std::to_string(m_rng() % 1000000);
        if (pick(2))
            out += "." + std::to_string(m_rng() % 1000);
        // The exponent stays below 30, so the largest value is about 1e35. That is finite as a
        // double; overflow to infinity would make different numbers compare equal.
        if (pick(4) == 0)
            out += (pick(2) ? "e" : "E") + std::to_string(pick(30));
    }

    uint32_t codePoint()
    {
        switch (pick(4)) {
        case 0: return 0x20 + m_rng() % 0x60;
        case 1: return m_rng() % 0x20;
        case 2: {
            uint32_t cp = 0x80 + m_rng() % (0x10000 - 0x80);
            // Surrogates are no characters of their own and python refuses them in UTF-8, so they
            // move down to valid code points: 0xD800 becomes 0xC800.
            return cp >= 0xD800 && cp <= 0xDFFF ? cp - 0x1000 : cp;
        }
        default: return 0x10000 + m_rng() % 0x100000;
        }
    }

    // Expects a code point up to 0x10FFFF that is no surrogate. The shifts bind tighter than the
    // |, so U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
    static void utf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void hex4(std::string& out, uint32_t v)
    {
        // Six characters and the terminator fit as long as v is at most 0xFFFF, which is why
        // larger code points arrive as two halves.
        char buf[8];
        snprintf(buf, sizeof buf, pick(2) ? "\\u%04x" : "\\u%04X", v);
        out += buf;
    }

    // A quoted JSON string: plain bytes, short escapes, \u escapes (pairs
    // for code points past the BMP) and raw UTF-8.
    void string(std::string& out)
    {
        out += '"';
        const int n = pick(10);
        for (int i = 0; i < n; ++i) {
            const uint32_t cp = codePoint();
            const int form = pick(3);
            // Tested first, because a bare quote would end the string and a bare backslash would
            // start an escape.
            if (cp == '"' || cp == '\\') {
                out += '\\';
                out += static_cast<char>(cp);
            } else if (cp < 0x20 || form == 0) {
                if (cp >= 0x10000) {
                    // For U+1F600 the offset is 0xF600: its upper ten bits give D83D, its lower
                    // ten DE00.
                    hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
                    hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    hex4(out, cp);
                }
            } else if (form == 1 && cp == '/') {
                out += "\\/";
            } else {
                utf8(out, cp);
            }
        }
        // The loop never produces the short forms of control characters, so one is sometimes
        // appended here.
        static const char* kShort[] = {"\\n", "\\t", "\\b", "\\f", "\\r", "\\/", "\\\"", "\\\\"};
        if (pick(3) == 0)
            out += kShort[pick(8)];
        out += '"';
    }

    // Raw UTF-8 text for keys and values built in code.
    std::string rawText()
    {
        std::string s;
        const int n = pick(8);
        // One character in five is a quote, backslash, slash or DEL, to exercise the writer's
        // choice of what to escape.
        for (int i = 0; i < n; ++i)
            utf8(s, pick(5) == 0 ? static_cast<uint32_t>("\"\\/\x7f"[pick(4)]) : codePoint());
        return s;
    }

    std::mt19937 m_rng;
    bool m_canonicalNumbers = false;
};

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would index before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    // The checker splits each line into three fields, and an empty one would vanish. The NUL byte
    // put in its place is not valid JSON, so an empty output is still reported.
    return out.empty() ? "00" : out;
}

// The document parsed into an object or an array, as its first bracket
// says, and written again.
std::string rewritten(const std::string& s)
{
    std::string out;
    // Needs a bracket somewhere in s. The container must match it, because an object raises on the
    // keyless elements of an array.
    if (s[s.find_first_of("{[")] == '{') {
        JSON::Object o;
        o.parse(EString(s));
        o.write(out);
    } else {
        JSON::Array a;
        a.parse(EString(s));
        a.write(out);
    }
    return out;
}

// Kind P compares values, kind C compares the text with python's own dump. Python sorts keys by
// code point, which for UTF-8 is also byte order. Mismatches are only printed and counted, while
// bytes that are not UTF-8 stop the script with an error.
const char kChecker[] = R"PY(
import json, sys
bad = 0
for n, line in enumerate(open(sys.argv[1])):
    kind, source, written = line.split()
    source = bytes.fromhex(source).decode('utf-8')
    written = bytes.fromhex(written).decode('utf-8')
    try:
        value = json.loads(written)
    except Exception as e:
        print(n, 'unreadable', repr(written), e)
        bad += 1
        continue
    if kind == 'P' and json.loads(source) != value:
        print(n, 'changed', repr(source), repr(written))
        bad += 1
    if kind == 'C':
        canonical = json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(',', ':'))
        if canonical != written:
            print(n, 'differs', repr(canonical), repr(written))
            bad += 1
print('bad', bad)
)PY";

TEST(JsonRoundTrip, PythonReadsWhatTheWriterWrites)
{
    const support::TempDir dir;
    const std::string script = dir.write("json_roundtrip.py", kChecker);
    const std::string data = dir.path("json_roundtrip.txt");
    std::ofstream lines(data);
    int records = 0;

    // Covers by hand what chance may miss, such as an integer beyond 64 bits, whose digits python
    // compares exactly, and a duplicate key that changes type.
    const char* fixed[] = {
        "{}",
        "[]",
        "{\"a\":[[1,2],[],[3]],\"o\":[{\"x\":{}},{}],\"e\":\"\\u0000\\u001f\\\"\\\\/\\b\\f\\n\\r\\t\x7f\"}",
        "[\"\\ud83d\\ude00\xF0\x9F\x98\x80\",-0.5e3,1E2,0,-0,12345678901234567890123]",
        "{\"b\":1,\"a\":2,\"b\":{\"c\":[true,false,null]}}",
    };
    for (const char* text : fixed) {
        const std::string s(text);
        lines << "P " << hex(s) << ' ' << hex(rewritten(s)) << '\n';
        ++records;
    }

    Generator gen(20240611);
    for (int i = 0; i < 600; ++i) {
        const std::string s = gen.document();
        lines << "P " << hex(s) << ' ' << hex(rewritten(s)) << '\n';
        ++records;
    }
    for (int i = 0; i < 300; ++i) {
        JSON::Object o;
        gen.build(o, 0);
        std::string out;
        o.write(out);
        // Built trees have no source text; 00 merely fills the field, which the checker does not
        // parse for kind C.
        lines << "C 00 " << hex(out) << '\n';
        ++records;
    }
    // Flushes the buffered records before python opens the file.
    lines.close();

    std::string report;
    EXPECT_EQ(support::runShell("/usr/bin/python3 " + script + " " + data, &report), 0) << report;
    // The exit status is 0 even when records differ, so the printed count is what decides.
    EXPECT_EQ(report, "bad 0\n");
    // 5 fixed texts, 600 documents and 300 trees; change this along with the loops.
    EXPECT_EQ(records, 905);
}

} // namespace
