// The ledger of answers owed: each command's answer goes out once, a second
// is refused; a failed look-up of the command being run is its answer; a
// chat given up tells only the commands still owed; the session's end
// answers what is left, oldest first.
#include "Events/AnswerLedger.h"
#include "Events/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kChat = "E903000000000000EA03000000000000";

bool admitted(AnswerLedger& ledger, const RefObj::Ptr<Event>& event) { return ledger.admit(*event); }

RefObj::Ptr<Event> answer(uint32_t type, uint32_t context) { return makeRef<ChannelEvent>(type, context); }

TEST(AnswerLedger, EachCommandIsAnsweredOnce)
{
    AnswerLedger ledger;
    ledger.open({EventType::ChatTitle, 7, kChat}, {});
    ledger.open({EventType::ChatTitle, 7, kChat}, {});
    ledger.open({EventType::PhoneNumberInfo, 8, ""}, {});
    // Two commands on one context: two answers, not a third; an answer of
    // another type or context pays nothing.
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 8)));
    EXPECT_FALSE(admitted(ledger, answer(EventType::ContactItem, 7)));
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    // What answers no command goes out as it is.
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatMessageObjectId, 7)));
    EXPECT_TRUE(admitted(ledger, answer(EventType::Alarm, 7)));
    EXPECT_TRUE(admitted(ledger, makeRef<ClientEvent>(EventType::Connected)));
    EXPECT_EQ(ledger.owed(), 1u);
}

TEST(AnswerLedger, InvalidChatAnswersTheCommandBeingRunOrOneStillOwed)
{
    AnswerLedger ledger;
    const uint64_t title = ledger.open({EventType::ChatTitle, 7, kChat}, {});
    ledger.open({EventType::ChatHistoryItem, 9, kChat}, {});
    ledger.open({EventType::ChatHistoryBulk, 9, "e903000000000000ea03000000000000"}, {});
    ledger.open({EventType::ChatHistoryItem, 9, "E903000000000000D207000000000000"}, {});
    {
        const AnswerLedger::Running running(title);
        EXPECT_TRUE(admitted(ledger, answer(EventType::InvalidChat, 7)));
    }
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    // Outside the command's run InvalidChat pays nothing by itself.
    EXPECT_TRUE(admitted(ledger, answer(EventType::InvalidChat, 9)));
    EXPECT_EQ(ledger.owed(), 3u);
    // A chat given up: both commands about it on context 9, whatever the
    // letter case they gave; none on context 7 any more.
    EXPECT_EQ(ledger.payChat(9, kChat), 2u);
    EXPECT_EQ(ledger.payChat(7, kChat), 0u);
    EXPECT_EQ(ledger.owed(), 1u);
}

TEST(AnswerLedger, TheSessionsEndAnswersWhatIsLeftInOrder)
{
    AnswerLedger ledger;
    std::vector<std::string> answered;
    for (uint32_t context : {3u, 1u, 2u})
        ledger.open({EventType::PhoneNumberInfo, context, ""}, [&, context](const std::string& why) {
            answered.push_back(std::to_string(context) + " " + why);
            // The answer goes out through the ledger, which it pays.
            EXPECT_TRUE(admitted(ledger, answer(EventType::PhoneNumberInfo, context)));
        });
    ledger.settleAll(AnswerLedger::kSessionEnded);
    const std::string why = AnswerLedger::kSessionEnded;
    EXPECT_THAT(answered, testing::ElementsAre("3 " + why, "1 " + why, "2 " + why));
    EXPECT_EQ(ledger.owed(), 0u);
    EXPECT_FALSE(admitted(ledger, answer(EventType::PhoneNumberInfo, 1)));
}

} // namespace
