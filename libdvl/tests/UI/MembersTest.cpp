// Chat members: typing deadlines and the uploads they announce.
#include "DVL/UI/AMember.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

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

} // namespace
