// Chat members: typing deadlines, the uploads they announce, and the read
// markers (each message counts the members whose last read message it is).
#include "UIHarness.h"

#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AMessage.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using DVL::UI::AMember;
using DVL::UI::UploadInfo;

UploadInfo announced(const std::string& uuid, const std::string& status, uint64_t size, uint64_t completed)
{
    JSON::Object json;
    json.addString("uuid", uuid);
    json.addString("status", status);
    json.addUInt64("size", size);
    json.addUInt64("completed", completed);
    UploadInfo record;
    record.fromJSON(json);
    return record;
}

TEST(MemberUploads, AnnouncementsKeepTheUploadsInProgress)
{
    RefObj::Ptr<AMember> member(new AMember(nullptr));
    // {uuid, status, size, completed, changed, uploads after, completed reported}
    struct Step
    {
        const char* uuid;
        const char* status;
        uint64_t size, completed;
        bool changed;
        size_t uploads;
        uint64_t reported;
    };
    const std::vector<Step> steps = {
        {"a", "pending", 100, 10, true, 1, 10},
        {"a", "pending", 100, 10, false, 1, 10}, // same sizes: no change
        {"a", "pending", 100, 40, true, 1, 40},
        {"b", "pending", 50, 0, true, 2, 0},
        {"a", "completed", 0, 0, true, 1, 100},  // finished: the size as completed
        {"b", "failed", 0, 0, true, 0, 0},       // failed: the last completed value
        {"c", "completed", 9, 9, false, 0, 9},   // never in progress: nothing
    };
    for (const Step& s : steps) {
        UploadInfo record = announced(s.uuid, s.status, s.size, s.completed);
        EXPECT_EQ(member->updateUpload(record), s.changed) << s.uuid << " " << s.status;
        EXPECT_EQ(member->uploads().size(), s.uploads) << s.uuid << " " << s.status;
        EXPECT_EQ(record.completed, s.reported) << s.uuid << " " << s.status;
    }
}

TEST(MemberUploads, RecordsFromJSON)
{
    JSON::Object json;
    json.addString("uuid", "u1");
    json.addUInt64("timeout", 0);
    UploadInfo noState;
    noState.state = UploadInfo::Pending;
    support::LogCapture log(Log::PNC);
    noState.fromJSON(json); // no status: logged, state kept
    EXPECT_EQ(noState.state, UploadInfo::Pending);
    EXPECT_EQ(noState.expiry, 0u); // no timeout: the next tick drops it
    EXPECT_NE(log.text().find("unsuported upload info status []"), std::string::npos);

    json.addUInt64("timeout", 30);
    json.addString("status", "failed");
    UploadInfo timed;
    timed.fromJSON(json);
    EXPECT_EQ(timed.state, UploadInfo::Failed);
    EXPECT_GE(timed.expiry, 30u);
}

TEST(MemberUploads, RemovingMovesTheLastIntoThePlace)
{
    RefObj::Ptr<AMember> member(new AMember(nullptr));
    for (const char* uuid : {"x", "y", "z"}) {
        UploadInfo record = announced(uuid, "pending", 1, 0);
        member->updateUpload(record);
    }
    member->removeUpload(0);
    ASSERT_EQ(member->uploads().size(), 2u);
    EXPECT_EQ(member->uploads()[0].uuid, "z");
    EXPECT_EQ(member->uploads()[1].uuid, "y");
}

TEST(MemberTyping, StartsOnceAndExpiresAtTheDeadline)
{
    RefObj::Ptr<AMember> member(new AMember(nullptr));
    EXPECT_TRUE(member->setTyping(10));
    EXPECT_FALSE(member->setTyping(12)); // already typing: a new deadline only
    EXPECT_FALSE(member->typingExpired(11));
    EXPECT_TRUE(member->typingExpired(12));
    EXPECT_EQ(member->typingDeadline(), 0u);
    EXPECT_TRUE(member->setTyping(20));
}

// The newest loaded message older than the given one that the member has
// read, or null: where the member's read marker goes when the message leaves.
DVL::UI::AMessage* olderReadBy(const DVL::UI::AChat& chat, const DVL::UI::AMember& member, DVL::UI::AMessage* m)
{
    do
        m = m->next();
    while (m && !member.hasRead(*m));
    return m;
}

// Removes a random loaded message and keeps it in hand; the members whose
// marker it held move down to the next older message they have read.
void removeRandomMessage(DVL::UI::AChat& chat, std::mt19937& random,
                         std::vector<RefObj::Ptr<DVL::UI::AMessage>>& removed, const std::string& where)
{
    using DVL::UI::AMember;
    using DVL::UI::AMessage;
    const uint32_t size = chat.messages().size();
    if (size == 0)
        return;
    AMessage* victim = chat.messages().oldest();
    for (uint32_t skip = random() % size; skip > 0; --skip)
        victim = victim->previous();
    std::vector<std::pair<AMember*, AMessage*>> moved;
    for (AMember* member = chat.firstMember(); member; member = member->next)
        if (member->lrm() == victim)
            moved.emplace_back(member, olderReadBy(chat, *member, victim));
    victim->addRef();
    removed.emplace_back(victim);
    // The service wipes it.
    DVL::UI::MessageInfo wipe;
    wipe.chatId = chat.id();
    wipe.kind = DVL::UI::MessageInfo::MESSAGE;
    wipe.flags = DVL::UI::MessageInfo::WIPE;
    wipe.id = victim->id();
    wipe.message = RefObj::Ptr<DVL::ChatMessage>(new DVL::ChatMessage);
    chat.messages().receiveMessage(wipe, false, false);
    ASSERT_EQ(victim->readerCount(), 0u) << where << " removed message " << victim->id();
    for (auto [member, expected] : moved)
        ASSERT_EQ(member->lrm(), expected) << where << " member " << member->uid() << " after removing " << victim->id();
}

// Each message, loaded or removed and still in hand, counts exactly the
// members whose last read message it is, and that is one the member has read.
void expectExactReaderCounts(const DVL::UI::AChat& chat, const std::vector<RefObj::Ptr<DVL::UI::AMessage>>& removed,
                             const std::string& where)
{
    using DVL::UI::AMessage;
    std::vector<AMessage*> messages;
    for (AMessage* m = chat.messages().oldest(); m; m = m->previous())
        messages.push_back(m);
    for (const RefObj::Ptr<AMessage>& m : removed)
        messages.push_back(m.get());
    for (AMessage* m : messages) {
        uint32_t readers = 0;
        for (DVL::UI::AMember* member = chat.firstMember(); member; member = member->next)
            readers += member->lrm() == m;
        ASSERT_EQ(m->readerCount(), readers) << where << " message " << m->id();
    }
    for (DVL::UI::AMember* member = chat.firstMember(); member; member = member->next)
        ASSERT_TRUE(!member->lrm() || member->hasRead(*member->lrm())) << where;
}

// Random read marks, messages (live ones at the top, history pages below
// the oldest) and removals of messages: after every step the reader counts
// are exact, also on the removed messages that a caller still holds.
TEST(MemberReadMarkers, ReaderCountsMatchTheMembersLastReadMessages)
{
    using DVL::UI::AChat;
    using DVL::UI::AMessage;
    using DVL::UI::MessageInfo;
    const uint32_t seeds[] = {1, 7, 42, 2026, 99991};
    uitest::Harness h;
    for (uint32_t seed : seeds) {
        if (testing::Test::HasFatalFailure())
            break;
        h.onUI([&](uitest::TestClient& client) {
            DVL::UI::APersona* persona = client.mainPersona();
            const uint64_t own = persona->account();
            const std::vector<uint64_t> uids = {own, 11, 12, 13};
            const DVL::UserChatID id{ZWT::ChatID(0x1000000000000000ull | seed, seed), own};
            RefObj::Ptr<DVL::UI::AChatInfo> info(new DVL::UI::AChatInfo(id, 2));
            for (uint64_t uid : uids)
                info->uiRecord().members[uid] = {};
            RefObj::Ptr<AChat> chat(new AChat(info.get(), persona));
            chat->initMembers();

            std::mt19937 random(seed);
            auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
            const uint64_t base = uint64_t{1700000000} << 32;
            uint64_t newest = base + 1000, oldest = newest + 1;
            std::vector<RefObj::Ptr<AMessage>> removed;
            for (int step = 0; step < 400; ++step) {
                const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
                const size_t what = pick(12);
                if (what < 6) { // a message: live at the top, or a history one below the oldest
                    const bool live = what < 4 || oldest <= base + 1;
                    const uint64_t mid = live ? ++newest : --oldest;
                    oldest = std::min(oldest, mid);
                    RefObj::Ptr<DVL::ChatMessage> core(new DVL::ChatMessage);
                    core->chat = id;
                    core->senderUid = uids[pick(uids.size())];
                    core->ownFlag = core->senderUid == own;
                    core->valueA = core->valueB = mid; // a new message, not an edit
                    MessageInfo m;
                    m.chatId = id;
                    m.kind = MessageInfo::MESSAGE;
                    m.id = mid;
                    m.message = core;
                    chat->messages().receiveMessage(m, !live, false);
                } else if (what < 10) { // a read mark anywhere from below the history to past the top
                    const uint64_t low = oldest - 2, span = newest - low + 3;
                    chat->setMemberMRS(uids[pick(uids.size())], low + random() % span);
                } else {
                    removeRandomMessage(*chat, random, removed, where);
                }
                if (!testing::Test::HasFatalFailure())
                    expectExactReaderCounts(*chat, removed, where);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        });
    }
}

} // namespace
