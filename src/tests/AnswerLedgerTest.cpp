// The ledger of answers owed: each command's answer goes out once, a second
// is refused; an answer pays its own command's entry, whatever other
// commands share its context; a failed look-up of the command being run is
// its answer; the session's end answers what is left, oldest first.
#include "Events/AnswerLedger.h"
#include "Events/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool admitted(AnswerLedger& ledger, const RefObj::Ptr<Event>& event) { return ledger.admit(*event); }

RefObj::Ptr<Event> answer(uint32_t type, uint32_t context, uint64_t answerTo = 0)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(type, context);
    event->setAnswerTo(answerTo);
    return event;
}

TEST(AnswerLedger, EachCommandIsAnsweredOnce)
{
    AnswerLedger ledger;
    const uint64_t first = ledger.open({EventType::ChatTitle, 7}, {});
    const uint64_t second = ledger.open({EventType::ChatTitle, 7}, {});
    ledger.open({EventType::PhoneNumberInfo, 8}, {});
    // Two commands on one context: two answers, not a third; an answer of
    // another type or context pays nothing, and neither does one that
    // names no command (none runs): it is no other command's answer.
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 8, first)));
    EXPECT_FALSE(admitted(ledger, answer(EventType::ContactItem, 7, first)));
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatTitle, 7, first)));
    {
        const AnswerLedger::Running running(second);
        EXPECT_TRUE(admitted(ledger, answer(EventType::ChatTitle, 7)));
        EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    }
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7, first)));
    // What answers no command goes out as it is.
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatMessageObjectId, 7)));
    EXPECT_TRUE(admitted(ledger, answer(EventType::Alarm, 7)));
    EXPECT_TRUE(admitted(ledger, makeRef<ClientEvent>(EventType::Connected)));
    EXPECT_EQ(ledger.owed(), 1u);
}

// Two commands of one kind on one context: the newer one's answer pays the
// newer entry, given by the answer or by the command being run, so the
// older one stays owed its own.
TEST(AnswerLedger, AnAnswerPaysItsOwnCommand)
{
    AnswerLedger ledger;
    const uint64_t older = ledger.open({EventType::ChatHistoryItem, 9}, {});
    const uint64_t newer = ledger.open({EventType::ChatHistoryItem, 9}, {});
    const uint64_t running = ledger.open({EventType::ChatHistoryItem, 9}, {});
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatHistoryItem, 9, newer)));
    EXPECT_FALSE(ledger.owes(newer));
    {
        const AnswerLedger::Running run(running);
        EXPECT_TRUE(admitted(ledger, answer(EventType::ChatHistoryItem, 9)));
    }
    EXPECT_FALSE(ledger.owes(running));
    EXPECT_TRUE(ledger.owes(older));
    // A second answer to the newer command goes nowhere, though the older
    // one is still owed.
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatHistoryItem, 9, newer)));
    EXPECT_TRUE(ledger.owes(older));
    EXPECT_TRUE(admitted(ledger, answer(EventType::ChatHistoryItem, 9, older)));
    EXPECT_EQ(ledger.owed(), 0u);
}

TEST(AnswerLedger, InvalidChatAnswersTheCommandItNamesOrTheOneBeingRun)
{
    AnswerLedger ledger;
    const uint64_t title = ledger.open({EventType::ChatTitle, 7}, {});
    const uint64_t item = ledger.open({EventType::ChatHistoryItem, 9}, {});
    const uint64_t bulk = ledger.open({EventType::ChatHistoryBulk, 9}, {});
    {
        const AnswerLedger::Running running(title);
        EXPECT_TRUE(admitted(ledger, answer(EventType::InvalidChat, 7)));
    }
    EXPECT_FALSE(admitted(ledger, answer(EventType::ChatTitle, 7)));
    // Outside the command's run InvalidChat pays nothing by itself.
    EXPECT_TRUE(admitted(ledger, answer(EventType::InvalidChat, 9)));
    EXPECT_EQ(ledger.owed(), 2u);
    // A chat given up tells each command by its entry, once.
    EXPECT_TRUE(admitted(ledger, answer(EventType::InvalidChat, 9, bulk)));
    EXPECT_FALSE(admitted(ledger, answer(EventType::InvalidChat, 9, bulk)));
    EXPECT_TRUE(ledger.owes(item));
    EXPECT_EQ(ledger.owed(), 1u);
}

TEST(AnswerLedger, TheSessionsEndAnswersWhatIsLeftInOrder)
{
    AnswerLedger ledger;
    std::vector<std::string> answered;
    for (uint32_t context : {3u, 1u, 2u})
        ledger.open({EventType::PhoneNumberInfo, context}, [&, context](const std::string& why) {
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
