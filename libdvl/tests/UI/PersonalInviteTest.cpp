// Personal invites: the expiry timer's length (lifetime, the creator's
// grace, none without a lifetime), what an expiry does to the client and
// the service, the closing operations, and the client's handling of the
// statuses the service sends.

#include "UIHarness.h"

#include "DVL/ListenerRecords.h"
#include "DVL/UI/Chats/PersonalInvite.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DVL::PersonalInviteRecord;
using DVL::UI::APersonalInvite;
using uitest::Harness;
using uitest::TestClient;
using Notes = std::vector<std::string>;

constexpr uint64_t kMe = 1001, kPeer = 2002;
const char* const kNotSupported = "DVL:: personal invites not supported";

PersonalInviteRecord offer(const std::string& uuid, uint32_t lifetime, uint64_t sender = kPeer,
                           uint64_t receiver = kMe, uint32_t status = APersonalInvite::OFFERED)
{
    PersonalInviteRecord record;
    record.value16 = receiver;
    record.value32 = sender;
    record.text40 = uuid;
    record.text48 = "join me";
    record.value47 = lifetime;
    record.value49 = status;
    return record;
}

class PersonalInviteTest : public ::testing::Test
{
protected:
    PersonalInviteTest()
    {
        h.onUI([](TestClient& c) { c.netClient()->setUID(kMe); });
    }
    ~PersonalInviteTest() override
    {
        h.close();
        EXPECT_TRUE(support::waitUntil([] { return APersonalInvite::liveCount() == 0; }));
    }

    // One second of lifetime lasts this long.
    void secondIs(uint32_t ms)
    {
        h.onUI([ms](TestClient& c) {
            DVL::UI::ClientTimings t = c.timings();
            t.inviteSecondMs = ms;
            c.setTimings(t);
        });
    }

    bool known(const std::string& uuid)
    {
        bool found = false;
        h.onUI([&](TestClient& c) { found = c.findPersonalInvite(uuid) != nullptr; });
        return found;
    }

    Harness h;
};

TEST_F(PersonalInviteTest, ExpiryLengthDirectionAndPeer)
{
    struct Case
    {
        const char* name;
        uint32_t lifetime;
        bool grace;
        uint64_t sender, receiver;
        uint32_t expiryMs;
        bool outgoing;
    };
    const Case cases[] = {
        {"no lifetime, no timer", 0, false, kPeer, kMe, 0, false},
        {"30 s", 30, false, kPeer, kMe, 30000, false},
        {"30 s and the grace", 30, true, kPeer, kMe, 32000, false},
        {"own offer", 30, true, kMe, kPeer, 32000, true},
    };
    h.onUI([&](TestClient& c) {
        for (const Case& k : cases) {
            RefObj::Ptr<APersonalInvite> invite(
                new APersonalInvite(*c.netClient(), offer(k.name, k.lifetime, k.sender, k.receiver), k.grace));
            EXPECT_EQ(invite->expiryMs(), k.expiryMs) << k.name;
            EXPECT_EQ(invite->hasTimer(), k.expiryMs != 0) << k.name;
            EXPECT_EQ(invite->isOutgoing(), k.outgoing) << k.name;
            EXPECT_EQ(invite->peerId(), k.outgoing ? k.receiver : k.sender) << k.name;
            EXPECT_EQ(invite->senderId(), k.sender) << k.name;
            EXPECT_EQ(invite->receiverId(), k.receiver) << k.name;
            EXPECT_EQ(invite->text(), "join me");
        }
    });
}

TEST_F(PersonalInviteTest, ExpiryRemovesTheInviteReportsSixAndTellsTheService)
{
    support::LogCapture log(0xFFFFFFFF);
    secondIs(1); // 30 s of lifetime: 30 ms
    h.onUI([](TestClient& c) {
        c.onPersonalInvite(offer("short", 30));
        c.onPersonalInvite(offer("forever", 0));
    });
    ASSERT_TRUE(support::waitUntil([&] { return h.client().notesNow().size() == 3; }));
    EXPECT_EQ(h.client().notesNow(), (Notes{"invite+ short", "invite+ forever", "invite short 6"}));
    EXPECT_FALSE(known("short"));
    EXPECT_TRUE(known("forever")); // no lifetime: no local expiry
    ASSERT_TRUE(support::waitUntil([&] { return log.matching(kNotSupported).size() == 1; }));
    // Finishing it after the expiry: the client has nothing to remove, the
    // status still goes to the service.
    h.onUI([](TestClient& c) {
        RefObj::Ptr<APersonalInvite> late(new APersonalInvite(*c.netClient(), offer("short", 0)));
        late->finish(3);
    });
    EXPECT_EQ(log.matching(kNotSupported).size(), 2u);
    EXPECT_EQ(h.client().notesNow().size(), 3u);
}

TEST_F(PersonalInviteTest, FinishAndCloseRemoveAtOnceAndReleaseOnALaterTurn)
{
    support::LogCapture log(0xFFFFFFFF);
    h.onUI([](TestClient& c) {
        c.onPersonalInvite(offer("a", 30));
        c.onPersonalInvite(offer("b", 30));
    });
    EXPECT_EQ(APersonalInvite::liveCount(), 2u);
    h.onUI([](TestClient& c) {
        APersonalInvite* a = c.findPersonalInvite("a");
        a->finish(2);
        // Only the client held it; it is still usable on this turn.
        EXPECT_EQ(c.findPersonalInvite("a"), nullptr);
        EXPECT_FALSE(a->hasTimer());
        EXPECT_EQ(a->uuid(), "a");
        APersonalInvite* b = c.findPersonalInvite("b");
        b->close();
        EXPECT_EQ(b->uuid(), "b");
    });
    h.drainUI();
    EXPECT_EQ(APersonalInvite::liveCount(), 0u);
    // finish sends its status, close sends nothing; the application's hook
    // is for the service's statuses and expiries only.
    EXPECT_EQ(log.matching(kNotSupported).size(), 1u);
    EXPECT_EQ(h.client().notesNow(), (Notes{"invite+ a", "invite+ b"}));
}

TEST_F(PersonalInviteTest, StatusesFromTheServiceOpenAndCloseInvites)
{
    support::LogCapture log(0xFFFFFFFF);
    h.onUI([](TestClient& c) {
        c.onPersonalInvite(offer("x", 30));                              // a lifetime is not a status
        c.onPersonalInvite(offer("x", 30));                              // known, status 1: ignored
        c.onPersonalInvite(offer("y", 0, kPeer, kMe, 3));                // unknown, closing: ignored
        c.onPersonalInvite(offer("", 0));                                // no UUID
        c.onPersonalInvite(offer("x", 0, kPeer, kMe, 4));                // closes x
    });
    EXPECT_EQ(h.client().notesNow(), (Notes{"invite+ x", "invite x 4"}));
    EXPECT_FALSE(known("x"));
    EXPECT_EQ(log.matching("ignore personal invite [x] with status 1 (found)").size(), 1u);
    EXPECT_EQ(log.matching("ignore personal invite [y] with status 3 (not found)").size(), 1u);
    EXPECT_EQ(log.matching("ignore personal invite with empty UUID").size(), 1u);
    h.drainUI();
    EXPECT_EQ(APersonalInvite::liveCount(), 0u);
}

} // namespace
