// SharedString handles, counts across threads, view hashing and ordering,
// and the Builder.
#include "Utils/SharedString.h"

#include "Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using Utils::EString;
using Utils::SharedString;
using View = SharedString::View;

TEST(SharedString, HandlesShareOneBlock)
{
    EXPECT_EQ(SharedString("").block(), nullptr);
    EXPECT_EQ(SharedString(nullptr).block(), nullptr);
    EXPECT_STREQ(SharedString().c_str(), "");

    SharedString a("hello");
    EXPECT_EQ(a.length(), 5);
    EXPECT_STREQ(a.c_str(), "hello"); // NUL-terminated
    EXPECT_EQ(a.refCount(), 1);
    {
        SharedString b = a;
        SharedString c;
        c = b;
        EXPECT_EQ(c.block(), a.block());
        EXPECT_EQ(a.refCount(), 3);
        SharedString moved(std::move(c));
        EXPECT_EQ(a.refCount(), 3);
    }
    EXPECT_EQ(a.refCount(), 1);

    SharedString& self = a;
    a = self;
    SharedString same = a;
    a = same; // another handle of the same block
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(a.str(), "hello");

    a.reset();
    EXPECT_EQ(a.block(), nullptr);
    EXPECT_EQ(same.refCount(), 1);
}

TEST(SharedString, AssignCopiesAndMayReadItsOwnBlock)
{
    SharedString s("abcdef");
    const SharedString::Block* old = s.block();
    s.assign(s.data() + 2, 3); // the source bytes live in the block being replaced
    EXPECT_EQ(s.str(), "cde");
    EXPECT_NE(s.block(), old);
    EXPECT_EQ(s.c_str()[3], '\0');
    s.assign("xyz", 0);
    EXPECT_EQ(s.block(), nullptr);
    s.assign("a\0b", 3); // binary bytes keep their length
    EXPECT_EQ(s.length(), 3);
}

TEST(SharedString, Equality)
{
    SharedString a("abc"), b("abc"), c("abd"), d("ab"), none;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_FALSE(a == none);
    EXPECT_TRUE(none == SharedString(""));
}

TEST(SharedString, CountsAreAtomicAcrossThreads)
{
    SharedString shared("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                SharedString copy = shared;
                SharedString other;
                other = copy;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.refCount(), 1);
}

TEST(SharedString, TextsMadeTogetherShareOneBlock)
{
    SharedString a, b("held before"), c, kept;
    SharedString::assignShared({{a, EString("alpha")}, {b, EString("")}, {c, EString("gamma")}});
    EXPECT_EQ(b.block(), nullptr); // an empty text leaves the handle null
    ASSERT_NE(a.block(), nullptr);
    EXPECT_EQ(a.block(), c.block());
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_STREQ(a.c_str(), "alpha"); // each text ends with its own NUL
    EXPECT_STREQ(c.c_str(), "gamma");
    EXPECT_EQ(c.length(), 5);
    EXPECT_FALSE(a == c); // one block, two texts
    EXPECT_TRUE(a == SharedString("alpha"));
    EXPECT_EQ(SharedString::hash(View(c)), SharedString::hash(View(EString("gamma"))));
    EXPECT_TRUE(SharedString::equal(View(c), View(EString("gamma"))));

    kept = c;
    SharedString::resetShared({&a, &b, &c});
    EXPECT_EQ(a.block(), nullptr);
    EXPECT_EQ(c.length(), 0);
    EXPECT_EQ(kept.refCount(), 1); // a copy keeps the block (ASan checks the rest)
    EXPECT_EQ(kept.str(), "gamma");

    // All empty: no block at all.
    SharedString::assignShared({{kept, EString("")}, {a, EString()}});
    EXPECT_EQ(kept.block(), nullptr);
}

TEST(SharedString, SharedTextsMayComeFromTheHandlesOwnBlocks)
{
    SharedString x("first text"), y("second"), z;
    SharedString::assignShared({{z, EString("")}, {x, y.str()}, {y, x.str()}});
    EXPECT_EQ(x.str(), "second");
    EXPECT_EQ(y.str(), "first text");
    EXPECT_EQ(x.block(), y.block());

    // Again from the now shared block, one text cut from another.
    SharedString::assignShared({{y, EString(x.data(), 3)}, {x, y.str()}});
    EXPECT_EQ(y.str(), "sec");
    EXPECT_EQ(x.str(), "first text");
    EXPECT_EQ(x.refCount(), 2);

    SharedString other("other");
    // Handles on different blocks, in any order, each give back their own.
    SharedString::resetShared({&x, &other, &y});
    EXPECT_EQ(x.block(), nullptr);
    EXPECT_EQ(other.block(), nullptr);
    EXPECT_EQ(y.block(), nullptr);
}

// Copies of the texts of one block are taken and dropped on other threads
// while the handles give their references back together: each copy reads
// its own text, and the count comes back to the one handle kept.
TEST(SharedString, SharedBlockCountsAcrossThreads)
{
    for (int round = 0; round < 50; ++round) {
        SharedString p, q, r;
        SharedString::assignShared({{p, EString("p")}, {q, EString("qq")}, {r, EString("rrr")}});
        const SharedString kept = q;
        ASSERT_EQ(kept.refCount(), 4);
        std::vector<std::thread> threads;
        for (const auto& [handle, text] : {std::pair{&p, "p"}, std::pair{&q, "qq"}, std::pair{&r, "rrr"}})
            threads.emplace_back([copy = *handle, text = std::string(text)] {
                for (int i = 0; i < 100; ++i) {
                    const SharedString again = copy;
                    EXPECT_EQ(again.str(), text);
                }
            });
        SharedString::resetShared({&p, &q, &r});
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(kept.refCount(), 1);
        EXPECT_EQ(kept.str(), "qq");
        for (const SharedString* handle : {&p, &q, &r}) {
            EXPECT_EQ(handle->block(), nullptr);
            EXPECT_EQ(handle->length(), 0);
        }
    } // kept is the last holder and frees the block once (ASan checks)
}

TEST(SharedStringView, Hash)
{
    struct Case { std::string_view bytes; uint32_t hash; };
    const Case cases[] = {
        {"", 1},
        {"ab", 0x6162},
        {"abcd", 1684234849u},                     // its little-endian word
        {"abcde", 0x64636261u ^ 0x65u},            // word, then ^ tail
        {{"\0\0\0\0", 4}, 1},                      // 0 is returned as 1
        {"abcdabcd", 0xC8C6C4C2u ^ 0x64636261u},  // rotl(first, 1) ^ second
        {"\x80\x80\x80\x80\xff\xfe", 0x80808080u ^ 0xfffeu}, // tail big-endian
    };
    for (const auto& c : cases) {
        auto exact = std::make_unique<char[]>(c.bytes.size() + 1);
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        View raw(exact.get(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(SharedString::hash(raw), c.hash) << c.bytes;
        SharedString s;
        s.assign(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(SharedString::hash(View(s)), c.hash) << c.bytes; // block and raw views agree
    }
    EXPECT_EQ(SharedString::hash(View()), 1u);
}

TEST(SharedStringView, EqualAndLess)
{
    SharedString abc("abc");
    auto shortBytes = std::make_unique<char[]>(2);
    std::memcpy(shortBytes.get(), "ab", 2);
    View shortView(shortBytes.get(), 2);

    EXPECT_TRUE(SharedString::equal(View(abc), View(EString("abc"))));
    EXPECT_FALSE(SharedString::equal(View(abc), View(EString("abd"))));
    // Different lengths never compare bytes past the shorter view.
    EXPECT_FALSE(SharedString::equal(View(abc), shortView));
    EXPECT_TRUE(SharedString::less(shortView, View(abc)));
    EXPECT_FALSE(SharedString::less(View(abc), shortView));
    EXPECT_TRUE(SharedString::equal(View(), View(EString(""))));

    // Words are compared as little-endian numbers, so this is not alphabetical.
    View b("b\0\0\0", 4), a1("a\0\0\1", 4);
    EXPECT_TRUE(SharedString::less(b, a1));
    EXPECT_FALSE(SharedString::less(a1, b));
    // Tail bytes compare unsigned.
    View high("abcdx\xff", 6), low("abcdx\x01", 6);
    EXPECT_TRUE(SharedString::less(low, high));
    EXPECT_FALSE(SharedString::less(high, high));
}

TEST(SharedStringView, ContainersFindSharedStringsByRawBytes)
{
    std::vector<SharedString> keys = {SharedString("alpha"), SharedString("beta"), SharedString("gamma1")};
    std::unordered_set<View, View::Hash, View::Equal> hashed(keys.begin(), keys.end());
    std::set<View, View::Less> ordered(keys.begin(), keys.end());
    for (const char* probe : {"alpha", "beta", "gamma1"}) {
        View raw{EString(probe)};
        EXPECT_NE(hashed.find(raw), hashed.end()) << probe;
        auto it = ordered.find(raw);
        ASSERT_NE(it, ordered.end()) << probe;
        EXPECT_FALSE(it->isRaw()); // found the shared string's own view
        EXPECT_EQ(EString(it->data(), it->length()), probe);
    }
    EXPECT_EQ(hashed.find(View(EString("alph"))), hashed.end());
    EXPECT_EQ(ordered.find(View(EString("gamma2"))), ordered.end());
}

TEST(SharedStringBuilder, FillGrowFinish)
{
    SharedString::Builder b(3, 77);
    EXPECT_EQ(b.value(), 77);
    EXPECT_EQ(b.end() - b.cursor(), 3);
    b.put("abc", 3);
    EXPECT_EQ(b.cursor(), b.end());

    b.grow(4000); // large enough that realloc moves the block
    EXPECT_EQ(b.length(), 4003);
    EXPECT_EQ(b.end() - b.cursor(), 4000);
    EXPECT_EQ(*b.end(), '\0');
    std::string filler(4000, 'x');
    b.put(filler.data(), 4000);
    b.put("yz", 2); // no room left: grows by itself
    SharedString s = b.finish();
    EXPECT_EQ(s.length(), 4005);
    EXPECT_EQ(s.refCount(), 1);
    EXPECT_TRUE(s.str().startsWith("abcxxx"));
    EXPECT_TRUE(s.str().endsWith("xyz"));
    EXPECT_EQ(s.c_str()[4005], '\0');
}

TEST(SharedStringBuilder, PartialAndAbandonedBuilds)
{
    SharedString::Builder partial(10, 0);
    partial.put("abc", 3);
    partial.grow(0);
    SharedString s = partial.finish(); // unfilled bytes are not shared
    EXPECT_EQ(s.str(), "abc");
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(partial.finish().block(), nullptr);

    SharedString::Builder empty(5, 0);
    EXPECT_EQ(empty.finish().block(), nullptr);
    empty.put("again", 5); // a finished builder starts a new block
    EXPECT_EQ(empty.finish().str(), "again");

    SharedString::Builder abandoned(100, 0); // freed with the builder (ASan checks leaks)
    abandoned.put("x", 1);
    EXPECT_THROW(abandoned.grow(INT32_MAX), MemoryException);
    EXPECT_EQ(abandoned.length(), 100);
}

} // namespace
