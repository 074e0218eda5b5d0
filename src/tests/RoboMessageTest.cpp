// A robot message's final answer (RoboClient::takeConfirmation asks the
// message): the first report of the message takes it, whichever report that
// is, and every later one is a second answer; the session's end, which
// reports what is still owed, is told apart for the log line of a report
// that comes after it.
#include "DVL/UI/Chats/MessageInfo.h"
#include "Robot/RoboMessage.h"

#include <gtest/gtest.h>

namespace {

RefObj::Ptr<RoboMessage> ownMessage()
{
    DVL::UI::MessageInfo info;
    info.kind = DVL::UI::MessageInfo::MESSAGE;
    RefObj::Ptr<RoboMessage> message;
    message.attach(new RoboMessage(info));
    return message;
}

TEST(RoboMessageAnswer, TheFirstReportIsTheOnlyAnswer)
{
    // The upload's failure, then its second tell and a confirmation.
    RefObj::Ptr<RoboMessage> failed = ownMessage();
    EXPECT_TRUE(failed->takeAnswer());
    EXPECT_FALSE(failed->takeAnswer());
    EXPECT_FALSE(failed->takeAnswer());
    EXPECT_FALSE(failed->answeredAtSessionEnd());

    // The session's end reports it failed, then a confirmation comes.
    RefObj::Ptr<RoboMessage> atEnd = ownMessage();
    ASSERT_TRUE(atEnd->takeAnswer());
    atEnd->setAnsweredAtSessionEnd();
    EXPECT_FALSE(atEnd->takeAnswer());
    EXPECT_TRUE(atEnd->answeredAtSessionEnd());
}

} // namespace
