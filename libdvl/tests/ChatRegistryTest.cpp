// The chat registry of the session core: what each received room, guest
// and launch packet does to the chats, dropping chats while handles live,
// and the registry used from several threads at once.
#include "ChatFixtures.h"

#include "DVL/BaseChat.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

using namespace dvltest;
using ZWT::PKT::PacketPtr;

namespace {

using Packets = std::vector<PacketPtr>;

PacketPtr launchWith(uint64_t version, const std::function<void(ZWT::PKT::KVPacket&)>& entries)
{
    PacketPtr packet = launch(version);
    entries(static_cast<ZWT::PKT::KVPacket&>(*packet));
    return packet;
}

PacketPtr launchWithMarks(uint64_t version, uint32_t key, const std::vector<std::vector<uint64_t>>& records)
{
    return launchWith(version, [&](ZWT::PKT::KVPacket& p) { p.addString(key, marks(records)); });
}

struct ApplyCase
{
    const char* name;
    std::function<Packets()> packets;
    const char* state;
};

// Members 7 (mark 5/5, since 0) and 8 of a room at version 2.
Packets room()
{
    return {launchWithMarks(2, 50, {{7, 5, 5}, {8, 0, 0}})};
}

Packets with(Packets first, const Packets& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const ApplyCase kCases[] = {
    {"a launch makes the room, also at version 0", [] { return Packets{launch(0, "a")}; }, "v0 s=a m= g="},
    {"a launch applies while the version is 0", [] { return Packets{launch(0, "a"), launch(0, "b")}; },
     "v0 s=b m= g="},
    {"a launch of the same version is stale", [] { return Packets{launch(5, "a"), launch(5, "b")}; },
     "v5 s=a m= g="},
    {"a launch of a lower version is stale", [] { return Packets{launch(5, "a"), launch(3, "b")}; },
     "v5 s=a m= g="},
    {"key 13 overrides the fixed version, also downwards",
     [] { return Packets{launchWith(5, [](ZWT::PKT::KVPacket& p) { p.addU64(13, 3); })}; }, "v3 s= m= g="},
    {"an update of version 0 on a room at 0 is stale", [] { return Packets{launch(0, "a"), update(0, "b")}; },
     "v0 s=a m= g="},
    {"a newer update renames", [] { return Packets{launch(5, "a"), update(6, "b")}; }, "v6 s=b m= g="},
    {"a join adds the member since its version", [] { return with(room(), {join(3, 9)}); },
     "v3 s= m=7:5/5/0,8:0/0/0,9:0/0/3, g="},
    {"a stale join changes nothing", [] { return with(room(), {join(2, 9)}); }, "v2 s= m=7:5/5/0,8:0/0/0, g="},
    {"a join of a member advances the version only", [] { return with(room(), {join(4, 7)}); },
     "v4 s= m=7:5/5/0,8:0/0/0, g="},
    {"a join replaces a member", [] { return with(room(), {join(3, 9, 8)}); }, "v3 s= m=7:5/5/0,9:0/0/3, g="},
    {"a join marked 0x8 is not applied", [] { return with(room(), {join(3, 9, 0, ZWT::PKT::FLAG_RECORD_ONLY)}); },
     "v2 s= m=7:5/5/0,8:0/0/0, g="},
    {"a kick removes", [] { return with(room(), {kick(3, 8)}); }, "v3 s= m=7:5/5/0, g="},
    {"a stale kick changes nothing", [] { return with(room(), {kick(1, 8)}); }, "v2 s= m=7:5/5/0,8:0/0/0, g="},
    {"a kick marked 0x8 is not applied", [] { return with(room(), {kick(3, 8, ZWT::PKT::FLAG_RECORD_ONLY)}); },
     "v2 s= m=7:5/5/0,8:0/0/0, g="},
    {"a leave removes", [] { return with(room(), {leave(3, 7)}); }, "v3 s= m=8:0/0/0, g="},
    {"a kick of the own account ends the room", [] { return with(room(), {join(3, 100), kick(4, 100)}); }, "none"},
    {"a leave of the own account ends the room", [] { return with(room(), {join(3, 100), leave(4, 100)}); },
     "none"},
    {"a greater first half replaces the mark", [] { return with(room(), {launchWithMarks(3, 50, {{7, 6, 9}})}); },
     "v3 s= m=7:6/9/0,8:0/0/0, g="},
    {"an equal first half and a smaller second replace it",
     [] { return with(room(), {launchWithMarks(3, 50, {{7, 5, 4}})}); }, "v3 s= m=7:5/4/0,8:0/0/0, g="},
    {"an equal first half and a larger second keep it",
     [] { return with(room(), {launchWithMarks(3, 50, {{7, 5, 6}})}); }, "v3 s= m=7:5/5/0,8:0/0/0, g="},
    {"a smaller first half keeps it", [] { return with(room(), {launchWithMarks(3, 50, {{7, 4, 0}})}); },
     "v3 s= m=7:5/5/0,8:0/0/0, g="},
    {"since only lowers",
     [] { return with(room(), {join(3, 9), launchWithMarks(4, 143, {{9, 0, 0, 1}}), launchWithMarks(5, 143, {{9, 0, 0, 8}})}); },
     "v5 s= m=7:5/5/0,8:0/0/0,9:0/0/1, g="},
    {"unknown uids join with the record, a trailing part is ignored",
     [] {
         return Packets{launchWith(1, [](ZWT::PKT::KVPacket& p) {
             p.addString(50, marks({{7, 1, 2}}) + "xyz");
             p.addString(143, marks({{8, 3, 4, 5}}));
         })};
     },
     "v1 s= m=7:1/2/0,8:3/4/5, g="},
    {"guests join and leave",
     [] { return with(room(), {guest(30, "g30", false), guest(31, "g31", false), guest(30, "", true)}); },
     "v2 s= m=7:5/5/0,8:0/0/0, g=31,"},
};

TEST(ChatRegistry, ApplyRules)
{
    support::LogCapture quiet(Log::PNC | Log::WRN);
    for (const ApplyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ChatSession s;
        s.apply(c.packets());
        EXPECT_EQ(s.state(), c.state);
    }
}

// The listener hears of every room packet, applied or not, and of a room
// that is gone; a launch only when it changed the room.
TEST(ChatRegistry, ListenerHearsEvenWhatIsNotApplied)
{
    ChatSession s;
    support::LogCapture log(Log::PNC | Log::WRN);
    s.apply({launch(5, "a"), launch(5, "b"), kick(5, 8, 0), join(6, 100), kick(7, 100), kick(8, 100),
             guest(40, "g", false, ZWT::ChatID(9, 9))});
    EXPECT_EQ(s.calls().starting("roomUpdated"), (std::vector<std::string>{"roomUpdated(0,100,a,0,5)"}));
    EXPECT_EQ(s.calls().starting("roomKick").size(), 3u);
    EXPECT_EQ(s.calls().count("guestJoined(0,40,g)"), 1u);
    EXPECT_EQ(log.matching("skip RoomLaunch packet for room G:1000000000000001:22@100, version 5 > 5").size(), 1u);
    EXPECT_EQ(log.matching("skip RoomKick/Leave for room").size(), 1u);
    EXPECT_EQ(s.state(), "none");
}

// The own kick takes the room out of the table while the packet is still
// being handled: a posted reference keeps it alive until the loop has run.
TEST(ChatRegistry, OwnKickKeepsTheRoomAliveUntilThePostedTaskRan)
{
    ChatSession s;
    s.apply({launch(1), join(2, 100)});
    auto room = s.impl().chats().findGroupChat(s.key());
    ASSERT_TRUE(room);
    const int32_t before = room->refCount();
    s.impl().chats().applyKickOrLeave(DVL::MembershipRecord{s.key(), 3, false, false, 100, 0, 0, 0});
    EXPECT_EQ(s.impl().chats().size(), 0u);
    EXPECT_EQ(room->refCount(), before); // the table's reference went, the posted one came
    EXPECT_EQ(room->tag(), kRoomTag);
    s.run();
    EXPECT_EQ(room->refCount(), before - 1);
}

// A guest list whose count says four billion: the records end with the
// entries, and the walk goes on after the two entries it passes over.
TEST(ChatRegistry, GuestListStopsAtTheEndOfTheData)
{
    ChatSession s;
    auto guestRecord = [](ZWT::PKT::KVPacket& p, uint64_t uid, const char* name) {
        p.addU64(4, uid);
        p.addString(26, name);
        p.endGroup();
    };
    s.apply({launchWith(1, [&](ZWT::PKT::KVPacket& p) {
        p.addU32(30, 0xFFFFFFFF);
        guestRecord(p, 31, "a");
        guestRecord(p, 0, "dropped");
        guestRecord(p, 32, "b");
    })});
    EXPECT_EQ(s.state(), "v1 s= m= g=31,32,");

    // A count of 1 reads one record; the next two entries are passed over
    // and key 14 after them is read again.
    s.apply({launchWith(2, [&](ZWT::PKT::KVPacket& p) {
        p.addU32(30, 1);
        guestRecord(p, 33, "c");
        p.endGroup();
        p.addU64(99, 1);
        p.addString(14, "after");
    })});
    EXPECT_EQ(s.state(), "v2 s=after m= g=33,");
    auto room = s.impl().chats().getChat(s.key());
    EXPECT_EQ(room->getGuest(33).name, "c");
    std::string second = "unchanged";
    room->findGuestName("nobody", second);
    EXPECT_EQ(second, "unchanged");
}

TEST(ChatRegistry, DroppedChatKeepsItsHandleWithTheUnknownTag)
{
    ChatSession s;
    s.apply({launch(1)});
    std::unique_ptr<DVL::BaseChat> handle(new DVL::GroupChat(s.impl().chats().getChat(s.key())));
    EXPECT_EQ(handle->getTag(), kRoomTag);
    s.impl().chats().removeChat(s.key());
    s.impl().chats().removeChat(s.key()); // unknown now: nothing happens
    EXPECT_EQ(s.impl().chats().size(), 0u);
    EXPECT_EQ(handle->getChatID(), kRoom);
    EXPECT_EQ(handle->getTag(), 0xFFFFFFFFu);

    s.apply({launch(2)});
    s.onLoop([&s] { s.impl().onDisconnected(); });
    EXPECT_EQ(s.impl().chats().size(), 0u);
}

// getChat and dropChat on other threads while the network thread applies
// packets to the same rooms (also run under ThreadSanitizer by
// scripts/tsan.sh). First the readers race with drops; then, with drops
// over, the last room is made while they still read it. Every reference a
// reader took is given back, no packet was taken for one of another kind
// of chat, and the last room holds exactly what its packets say.
TEST(ChatRegistryThreads, GetAndDropWhilePacketsApply)
{
    ChatSession s;
    support::LogCapture log(Log::PNC | Log::WRN);
    s.apply({launch(1)});
    const int32_t tableAndOne = s.impl().chats().getChat(s.key())->refCount();
    s.impl().chats().removeChat(s.key());

    constexpr int kReaders = 3;
    std::atomic<bool> stop{false}, dropping{true}, droppingOver{false};
    std::atomic<int> reads[kReaders] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                if (auto chat = s.impl().chats().getChat(s.key())) {
                    DVL::GroupChat handle(std::move(chat));
                    std::set<uint64_t> members;
                    handle.impl().copyMembers(members);
                    (void)handle.getTag();
                    handle.impl().setSessionAttribute("t" + std::to_string(t));
                    ++reads[t];
                }
                if (t == 0) {
                    if (dropping.load())
                        s.impl().chats().removeChat(s.key());
                    else
                        droppingOver.store(true);
                }
            }
        });
    auto everyReaderReadMoreThan = [&](const std::vector<int>& before) {
        for (int t = 0; t < kReaders; ++t)
            if (reads[t].load() <= before[size_t(t)])
                return false;
        return true;
    };
    auto readsNow = [&] {
        std::vector<int> now;
        for (const std::atomic<int>& r : reads)
            now.push_back(r.load());
        return now;
    };
    // Packets go on until every reader has had a room in its hands while
    // they came, however the threads were scheduled.
    const std::vector<int> none(kReaders, 0);
    uint64_t v = 1;
    for (const auto end = std::chrono::steady_clock::now() + support::kPatience;
         v <= 300 || (!everyReaderReadMoreThan(none) && std::chrono::steady_clock::now() < end); ++v)
        s.apply({launch(v), join(v + 1000, 7 + v % 5), kick(v + 2000, 7 + v % 3)});
    EXPECT_TRUE(everyReaderReadMoreThan(none));

    dropping.store(false);
    ASSERT_TRUE(support::waitUntil([&] { return droppingOver.load(); }));
    s.impl().chats().removeChat(s.key());
    const uint64_t last = v + 3000;
    s.apply({launch(last, "last"), join(last + 1, 9), join(last + 2, 8), kick(last + 3, 9)});
    // Two reads each after the room was made: one at least was of it.
    const std::vector<int> before = readsNow();
    ASSERT_TRUE(support::waitUntil([&] {
        return everyReaderReadMoreThan(std::vector<int>{before[0] + 1, before[1] + 1, before[2] + 1});
    }));
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(s.state(), "v" + std::to_string(last + 3) + " s=last m=8:0/0/" + std::to_string(last + 2) + ", g=");
    const auto room = s.impl().chats().getChat(s.key());
    ASSERT_TRUE(room);
    EXPECT_EQ(room->refCount(), tableAndOne) << "every reference a reader took was given back";
    EXPECT_THAT(room->sessionAttribute(), testing::MatchesRegex("t[0-2]"));
    EXPECT_EQ(room->tag(), kRoomTag);
    EXPECT_THAT(log.matching("for private chat"), testing::IsEmpty());
}

} // namespace
