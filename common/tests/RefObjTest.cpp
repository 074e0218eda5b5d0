#include "Exception.h"
#include "RefObj.h"
#include "Utils/functions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <thread>

namespace {

struct Tracked : RefObj
{
    explicit Tracked(int* deleted) : deleted(deleted) {}
    ~Tracked() override { ++*deleted; }
    int* deleted;
};

TEST(RefObj, LastHandleDeletes)
{
    int deleted = 0;
    {
        RefObj::Ptr<Tracked> a(new Tracked(&deleted));
        EXPECT_EQ(a->refCount(), 1);
        {
            RefObj::Ptr<Tracked> b = a;
            RefObj::Ptr<Tracked> c = b;
            EXPECT_EQ(a->refCount(), 3);
            a.reset();
            b.reset();
            EXPECT_EQ(deleted, 0);
        }
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 1);
}

// retain adds the reference its handle gives back: the object outlives the
// creator's handle for as long as the retained one lives; null stays null.
TEST(RefObj, RetainAddsTheReferenceItsHandleReleases)
{
    int deleted = 0;
    auto* raw = new Tracked(&deleted);
    RefObj::Ptr<Tracked> creator(raw);
    {
        RefObj::Ptr<RefObj> kept = retain(raw);
        EXPECT_EQ(raw->refCount(), 2);
        creator.reset();
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(kept->refCount(), 1);
    }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(retain(static_cast<Tracked*>(nullptr)), nullptr);
}

TEST(RefObj, SelfAssignmentKeepsCount)
{
    int deleted = 0;
    RefObj::Ptr<Tracked> a(new Tracked(&deleted));
    Tracked* raw = a.get();
    a = raw; // same object: add precedes release
    const RefObj::Ptr<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(a->refCount(), 1);
}

TEST(RefObj, RawAssignmentMovesOneReference)
{
    int deleted = 0;
    RefObj::Ptr<Tracked> a(new Tracked(&deleted));
    RefObj::Ptr<Tracked> keepOld = a;
    RefObj::Ptr<Tracked> b(new Tracked(&deleted));
    a = b.get();
    EXPECT_EQ(b->refCount(), 2);
    EXPECT_EQ(keepOld->refCount(), 1);
}

// An object whose destructor still looks at its own count: the moment when
// a registry that holds no references may still find it.
struct Dying : RefObj
{
    ~Dying() override
    {
        countSeen = refCount();
        revived = tryAddRef();
    }
    static inline int32_t countSeen = -1;
    static inline bool revived = true;
};

TEST(RefObj, TryAddRefTakesOneOnlyWhileTheCountIsAboveZero)
{
    RefObj::Ptr<Dying> a(new Dying);
    ASSERT_TRUE(a->tryAddRef());
    EXPECT_EQ(a->refCount(), 2);
    a->release();
    a.reset();
    EXPECT_EQ(Dying::countSeen, 0);
    EXPECT_FALSE(Dying::revived);
}

// A registry of plain pointers, each entry unlinked by its destructor under
// the registry's lock: a finder racing the last release either takes a
// reference (and the object lives until it lets go) or finds nothing usable;
// every object is deleted exactly once.
TEST(RefObj, TryAddRefNeverRevivesAnObjectOnItsWayOut)
{
    struct Entry : RefObj
    {
        Entry(std::mutex& lock, Entry*& slot, int& deleted) : lock(lock), slot(slot), deleted(deleted) {}
        ~Entry() override
        {
            std::lock_guard<std::mutex> guard(lock);
            slot = nullptr;
            ++deleted;
        }
        std::mutex& lock;
        Entry*& slot;
        int& deleted;
    };
    std::mutex lock;
    Entry* slot = nullptr;
    int deleted = 0;
    constexpr int kRounds = 500;
    for (int round = 0; round < kRounds; ++round) {
        auto* entry = new Entry(lock, slot, deleted);
        slot = entry;
        std::thread finder([&] {
            RefObj::Ptr<Entry> found;
            std::lock_guard<std::mutex> guard(lock);
            if (slot && slot->tryAddRef())
                found.attach(slot);
        });
        entry->release();
        finder.join();
        ASSERT_EQ(deleted, round + 1);
        ASSERT_EQ(slot, nullptr);
    }
}

struct SelfManaged : CustomRefObj
{
    int released = 0;
    void releaseRef() override { ++released; }
};

TEST(RefObj, CustomRefObjCountsAndCallsReleaseOnce)
{
    SelfManaged obj;
    obj.addRef();
    obj.release();
    EXPECT_EQ(obj.released, 0);
    obj.release();
    EXPECT_EQ(obj.released, 1);
}

TEST(Exception, EmptyTextAndTypeName)
{
    try {
        Exception::raise("%s", "");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "");
        EXPECT_STREQ(e.typeName(), "Exception");
    }
}

TEST(Exception, LongTextKeptWholeAndPrintIsBare)
{
    const std::string big(5000, 'x');
    try {
        Exception::raise("<%s>", big.c_str());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "<" + big + ">");
        std::ostringstream os;
        e.print(os);
        EXPECT_EQ(os.str(), "<" + big + ">");
    }
}

TEST(Exception, MemoryExceptionIsCaughtAsException)
{
    try {
        throw MemoryException(64);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot allocate memmory (64 bytes)");
        EXPECT_STREQ(e.typeName(), "MemoryException");
    }
    EXPECT_STREQ(MemoryException(1, 2).what(), "Cannot reallocate memmory from 1 to 2 bytes)");
}

TEST(AppendFormat, EveryLengthAroundTheStackBuffer)
{
    for (size_t n : {0u, 1u, 1021u, 1022u, 1023u, 1024u, 5000u}) {
        const std::string body(n, 'a');
        std::string out = "pre:";
        Utils::appendFormat(out, "%s|%d", body.c_str(), 7);
        EXPECT_EQ(out, "pre:" + body + "|7") << n;
    }
}

} // namespace
