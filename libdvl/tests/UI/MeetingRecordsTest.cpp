// Meetings without a connection: the bytes of every meeting request,
// written by hand from the packet's command table; the readers of the
// replies (list records with their group ends, attendee records, invite
// replies); the activation packets; the greeting config reader and writer;
// and the meeting record's own rules (call target, activation, versions of
// the attendee list, notifications, operations without a persona).

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Meetings/AMeeting.h"
#include "DVL/UI/Meetings/MeetingConfig.h"
#include "DVL/UI/Meetings/MeetingInviteTraits.h"
#include "DVL/UI/Meetings/MeetingRequests.h"
#include "DVL/UI/Meetings/MeetingTask.h"
#include "ZWT/KVWriter.h"
#include "ZWT/PKT/CommandPackets.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;
namespace MR = DVL::UI::MeetingRequests;
using Packet = RefObj::Ptr<ZWT::PKT::MeetingPacket>;
using support::compact;
using support::hexOf;

// Header {length, flags 0, type 43, request id 0}, then the fixed part.
std::string head(uint32_t length, const char* command, const char* meeting)
{
    // The format yields 35 characters whatever the length up to 255, so 48 is enough. Only the
    // lowest length byte is printed, followed by three zero bytes, which keeps the little-endian
    // form right up to 255: a length of 78 becomes 4e000000.
    char text[48];
    std::snprintf(text, sizeof text, "%02x000000 00000000 2b000000 00000000", length);
    // After the 16 header bytes come the two command bytes, six zero bytes and the eight meeting
    // id bytes. That makes 32 bytes, the length given by the cases below that carry no entries;
    // each entry adds to it.
    return text + std::string(command) + "0000 00000000" + meeting;
}

// Meeting ids as they stand in the packet, eight bytes with the lowest first, for meeting 0 and
// meeting 5.
const char* const kZero = "0000000000000000";
const char* const kFive = "0500000000000000";

// ---- the requests' bytes

struct RequestBytes
{
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    // Builds a new packet at each call and hands it over as a raw pointer, which the test puts
    // into a Packet at once.
    std::function<ZWT::PKT::MeetingPacket*()> make;
    // Hex text that may hold spaces between fields; compact is applied to it before the
    // comparison.
    std::string bytes;
};

// Sets the fields a create request sends together with three it must leave out, so that a value
// sent by mistake would change the length and the bytes. ApplyInfo's test uses it too, as an info
// with many fields that differ from an empty one.
MeetingInfoFull createInfo()
{
    MeetingInfoFull info;
    info.title = "T";
    info.startTime = 0x10;
    info.byte156High = 0x1FF; // only the low byte goes out
    info.byte156Low = 2;
    info.meetingFlags = 3;
    info.value157 = 9;  // received only
    info.ownerId = 77;  // received only
    info.version = 4;   // received only
    return info;
}

const std::vector<RequestBytes>& requestBytes()
{
    // An entry starts with a key in three bytes, lowest first, and a type byte. Type 1 has a
    // length byte and then its data, type 3 four bytes, type 5 eight. Create therefore measures 32
    // + 6 + 8 + 12 + 12 + 8 = 78. Several invited users go out as two parallel lists in ascending
    // id order, so 1003 with kind 1 and 1002 with kind 0 become ids 1002, 1003 and kinds 0, 1.
    static const std::vector<RequestBytes> all = {
        {"LoadMeetings", [] { return MR::meetingPacket(MR::LoadMeetings, 0); }, head(32, "0300", kZero)},
        {"LoadInfo", [] { return MR::meetingPacket(MR::LoadInfo, 0x1122334455667788ull); },
         head(32, "0200", "8877665544332211")},
        {"Create",
         [] { return MR::infoPacket(MR::Create, 0, createInfo(), 0x0000000200780078ull); },
         head(78, "0100", kZero) + "0e000001 01 54" + "93000003 10000000" + "9c000005 02ff000000000000" +
             "9b000005 7800780002000000" + "6f000003 03000000"},
        {"UpdateWithConfig",
         [] {
             // With the other fields and the zone at zero or empty, only key 190 (be) is written:
             // 32 + 4 + 1 + 2 = 39 bytes. An update thus leaves out what is not set, whereas
             // savePersonal writes its flags even when they are 0.
             MeetingInfoFull info;
             info.config = "{}";
             return MR::infoPacket(MR::Update, 5, info, 0);
         },
         head(39, "0400", kFive) + "be000001 02 7b7d"},
        {"InviteOne", [] { return MR::inviteOne(5, 1002); }, head(44, "0500", kFive) + "41000005 ea03000000000000"},
        {"InviteSeveralInIdOrder", [] { return MR::inviteMany(5, {{1003, 1}, {1002, 0}}); },
         head(66, "0500", kFive) + "98000001 10 ea03000000000000 eb03000000000000" + "38000001 08 00000000 01000000"},
        {"InvitePersonal", [] { return MR::inviteMany(0, {{1002, 2}}); },
         head(54, "0500", kZero) + "98000001 08 ea03000000000000" + "38000001 04 02000000"},
        {"RemoveOne", [] { return MR::removeOne(5, 1002); }, head(44, "0700", kFive) + "41000005 ea03000000000000"},
        {"RemoveSeveral", [] { return MR::removeMany(0, {7}); }, head(45, "0700", kZero) + "98000001 08 0700000000000000"},
        {"UpdateAttendee", [] { return MR::updateAttendee(5, 1002, 3); },
         head(52, "1100", kFive) + "41000005 ea03000000000000" + "38000003 03000000"},
        {"Skip", [] { return MR::skip(5, 0x5F5E1000); }, head(40, "1000", kFive) + "93000003 00105e5f"},
        {"SavePersonal", [] { return MR::savePersonal(0x81, "{}"); },
         head(47, "0e00", kZero) + "6f000003 81000000" + "be000001 02 7b7d"},
        {"SavePersonalWithoutConfig", [] { return MR::savePersonal(0, ""); }, head(40, "0e00", kZero) + "6f000003 00000000"},
        {"Cancel", [] { return MR::meetingPacket(MR::Cancel, 5); }, head(32, "0a00", kFive)},
        {"RequestChat", [] { return MR::meetingPacket(MR::RequestChat, 5); }, head(32, "0f00", kFive)},
        {"AskPersonalFlags", [] { return MR::meetingPacket(MR::AskPersonalFlags, 0); }, head(32, "0d00", kZero)},
        {"Lookup", [] { return static_cast<ZWT::PKT::MeetingPacket*>(MMMeetingLookup::createPacket()); },
         head(32, "1200", kZero)},
    };
    return all;
}

// One test for each row of the request table; gtest prints the row's name in place of an index.
class MeetingRequestBytes : public ::testing::TestWithParam<RequestBytes>
{
};

TEST_P(MeetingRequestBytes, AsTheCommandTableSays)
{
    Packet packet(GetParam().make());
    // The whole packet is compared, header included, so an entry in another order or a wrong
    // length in the header fails as well as a wrong value.
    EXPECT_EQ(hexOf(*packet), compact(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Table, MeetingRequestBytes, ::testing::ValuesIn(requestBytes()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingRequests, TimeZoneRecordIsTheLocalZoneInEightBytes)
{
    // The value depends on the machine that runs the test, so only its layout can be checked. In
    // 0x0000000200780078, the zone used for Create above, byte 4 is the rule type 2 and the bytes
    // above it are zero.
    const uint64_t zone = MR::localTimeZone();
    EXPECT_EQ(zone >> 40, 0u) << "bytes 5 to 7 are zero";
    EXPECT_LE(zone >> 32 & 0xFF, 3u) << "a known rule type";
}

// ---- the readers

// A reply built with the wire library's writers (the readers only walk the
// entries).
Packet reply(uint64_t meetingId, const std::function<void(ZWT::PKT::MeetingPacket&)>& fill)
{
    // The command stays 0 because these tests call the readers directly, and the readers go by the
    // entries and the fixed values they need.
    Packet out(new ZWT::PKT::MeetingPacket(0, meetingId, 256));
    fill(*out);
    return out;
}

// Builds one 16-byte record as the service sends it: user id in bytes 0 to 7, lowest first, state
// in byte 14, kind in byte 15. User 1002 starts with EA 03. The order here is state, then kind,
// the reverse of AMeeting::Attendee's initialiser.
std::string attendeeRecord(uint64_t userId, uint8_t state, uint8_t kind)
{
    std::string out(16, '\0');
    for (int i = 0; i < 8; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(userId >> (8 * i));
    // A value other than zero, so that a reader taking the user id from more than eight bytes, or
    // the state from the wrong place, would show it.
    out[8] = '\x5A'; // bytes 8 to 13 are not read
    out[14] = static_cast<char>(state);
    out[15] = static_cast<char>(kind);
    return out;
}

void groupEnd(ZWT::PKT::KVPacket& p) { p.append(ZWT::KVEntry::groupEnd()); }

TEST(MeetingReplies, ListRecordsEndAtTheirGroupMarkerAndOtherTopLevelKeysAreSkipped)
{
    // A record starts with its meeting id under key 145 and runs to the group marker. Key 156
    // packs two bytes: 0x0302 gives 3 for the high one and 2 for the low one.
    Packet list = reply(0, [](ZWT::PKT::MeetingPacket& p) {
        p.addU64(145, 0xA1);
        p.addString(14, "first");
        p.addU64(156, 0x0302);
        p.addU64(13, 7);
        groupEnd(p); // ends the record
        p.addU32(77, 1); // between records: skipped
        p.addU64(145, 0xB2);
        p.addString(85, "https://m/b");
        p.addU64(149, 9);
        groupEnd(p);
    });
    const std::vector<MeetingInfoFull> infos = MR::readMeetingsList(*list);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].meetingId, 0xA1u);
    EXPECT_EQ(infos[0].title, "first");
    EXPECT_EQ(infos[0].byte156High, 3u);
    EXPECT_EQ(infos[0].byte156Low, 2u);
    EXPECT_EQ(infos[0].version, 7u);
    EXPECT_EQ(infos[1].meetingId, 0xB2u);
    EXPECT_EQ(infos[1].url, "https://m/b");
    EXPECT_EQ(infos[1].attendeesVersion, 9u);
    // The second record carries no key 14. Its title can be empty only if the reader starts each
    // record from a fresh info.
    EXPECT_TRUE(infos[1].title.empty()) << "nothing leaks from the record before";
}

TEST(MeetingReplies, FortyBytesOfAttendeeRecordsGiveTwoAttendees)
{
    // Two whole records and 8 bytes over, 40 in all. The count is 40 / 16 = 2 and the remainder is
    // dropped; were it read, its 7F bytes would show up as a third attendee with a huge id.
    const std::string bytes = attendeeRecord(1001, 1, 2) + attendeeRecord(1002, 0, 3) + std::string(8, '\x7F');
    Packet p = reply(5, [&](ZWT::PKT::MeetingPacket& out) {
        out.addU64(149, 0x33);
        // The length is passed along because the records contain zero bytes, at which a plain C
        // string would end.
        out.addString(148, bytes.data(), static_cast<uint32_t>(bytes.size()));
    });
    std::vector<AMeeting::Attendee> attendees;
    uint64_t version = 0;
    MR::readAttendees(*p, attendees, version);
    EXPECT_EQ(version, 0x33u);
    ASSERT_EQ(attendees.size(), 2u);
    // The record was built with state 1 and kind 2; the attendee lists user id, kind, state, so
    // the two numbers appear swapped.
    EXPECT_EQ(attendees[0], (AMeeting::Attendee{1001, 2, 1}));
    EXPECT_EQ(attendees[1], (AMeeting::Attendee{1002, 3, 0}));
}

TEST(MeetingReplies, InviteReplies)
{
    // State 1 is chosen so that the two readers can be told apart: the reader for one invite drops
    // it, the one for several keeps it.
    const std::string record = attendeeRecord(1002, 1, 4);
    Packet one = reply(5, [&](ZWT::PKT::MeetingPacket& p) {
        p.addU64(150, 3);
        p.addU64(149, 4);
        p.addString(151, record.data(), 16);
    });
    // Key 150 is the version of the attendee list before the invite and key 149 the one after it,
    // the pair that putAttendee takes.
    const MR::InviteReply r = MR::readInviteOne(*one);
    EXPECT_EQ(r.prev, 3u);
    EXPECT_EQ(r.next, 4u);
    EXPECT_EQ(r.attendee, (AMeeting::Attendee{1002, 4, 0})) << "one invite takes user id and kind, state 0";

    // Eighteen bytes, two more than a record. The single reader refuses this length, while the
    // reader for several takes the first 16 bytes of the same text.
    const std::string longer = record + "xx";
    Packet odd = reply(5, [&](ZWT::PKT::MeetingPacket& p) { p.addString(151, longer.data(), 18); });
    EXPECT_EQ(MR::readInviteOne(*odd).attendee.userId, 0u) << "a record that is not 16 bytes is not taken";

    const std::string second = attendeeRecord(1003, 0, 1);
    // Key 151 repeats here, one record per entry. The 18-byte entry counts by its first 16 bytes,
    // the 5-byte one is too short and is passed over, and the last is exact, which leaves two
    // attendees.
    Packet many = reply(5, [&](ZWT::PKT::MeetingPacket& p) {
        p.addU64(150, 3);
        p.addString(151, longer.data(), 18);
        p.addString(151, "short", 5);
        p.addString(151, second.data(), 16);
        p.addU64(149, 5);
    });
    const MR::InviteReply m = MR::readInviteMany(*many);
    EXPECT_EQ(m.next, 5u);
    ASSERT_EQ(m.attendees.size(), 2u);
    EXPECT_EQ(m.attendees[0], (AMeeting::Attendee{1002, 4, 1}));
    EXPECT_EQ(m.attendees[1], (AMeeting::Attendee{1003, 1, 0}));
}

TEST(MeetingReplies, InfoReplyReadsEveryKeyOfTheRecord)
{
    // The meeting id 0x99 stands in the packet's fixed part only. readPacket does not copy it into
    // the info, so a caller that needs the id has to take it from elsewhere, as the lookup reader
    // does.
    Packet p = reply(0x99, [](ZWT::PKT::MeetingPacket& out) {
        out.addU64(83, 1001);
        out.addString(141, "12345");
        out.addU32(147, 1000);
        out.addU32(157, 6);
        out.addU32(111, 0x21);
        out.addString(190, R"({"a":1})");
        out.addU64(155, 1); // the time zone is not carried
        out.addString(146, "second");
    });
    MeetingInfoFull info;
    info.readPacket(*p);
    EXPECT_EQ(info.ownerId, 1001u);
    EXPECT_EQ(info.accessCode, "12345");
    EXPECT_EQ(info.startTime, 1000u);
    EXPECT_EQ(info.value157, 6u);
    EXPECT_EQ(info.meetingFlags, 0x21u);
    EXPECT_EQ(info.config, R"({"a":1})");
    EXPECT_EQ(info.text146, "second");
    EXPECT_EQ(info.meetingId, 0u) << "an info reply does not name the meeting";
}

TEST(MeetingReplies, LookupReadsTheRecordUpToItsGroupEndAndTheValueAtTwo)
{
    Packet p = reply(0x61, [](ZWT::PKT::MeetingPacket& out) {
        // Offset 2 of the fixed part is the 16-bit field right behind the command, which the
        // requests above leave at 0.
        out.setFixed<uint16_t>(2, 7);
        out.addString(14, "found");
        groupEnd(out);
        // The same key as the title, placed behind the marker: a reader that ran on would replace
        // "found" with this text.
        out.addString(14, "after the record");
    });
    MMMeetingLookup::Result result;
    MMMeetingLookup::readResult(result, *p);
    // Unlike a plain info reply, a lookup fills in the meeting id, taken from the packet's fixed
    // part.
    EXPECT_EQ(result.info.meetingId, 0x61u);
    EXPECT_EQ(result.info.title, "found");
    EXPECT_EQ(result.value, 7u);

    // An event packet handed over with a result that is already filled shows that the type is
    // checked before the record is touched.
    RefObj::Ptr<ZWT::PKT::EventPacket> other(new ZWT::PKT::EventPacket(100, 0, 0));
    MMMeetingLookup::readResult(result, *other);
    EXPECT_EQ(result.info.title, "found") << "another packet type leaves the record";
}

TEST(MeetingTaskRead, ActivationsAndOtherCommands)
{
    // The command in the packet decides between activation and deactivation; the entries only
    // supply the details.
    Packet on(new ZWT::PKT::MeetingPacket(MR::Activated, 0xAB, 64));
    on->addU64(153, 0xAB);
    on->addU64(154, 0xCD);
    on->addU64(83, 1001);
    on->addU32(49, 0x14);
    on->addU32(50, 1); // unknown: skipped
    MeetingActiveInfo info;
    ASSERT_TRUE(MeetingTask::read(*on, info));
    EXPECT_TRUE(info.active);
    EXPECT_EQ(info.meetingId, 0xABu);
    EXPECT_EQ(info.callBridgeId, 0xABu);
    EXPECT_EQ(info.callBridgeId2, 0xCDu);
    EXPECT_EQ(info.ownerId, 1001u);
    EXPECT_EQ(info.activeStatus, 0x14u);

    Packet off(new ZWT::PKT::MeetingPacket(MR::Deactivated, 0xAB, 0));
    // The info still holds the values of the activation. The reader has to reset them, or the
    // bridge id 0xAB would survive a deactivation that names none.
    ASSERT_TRUE(MeetingTask::read(*off, info));
    EXPECT_FALSE(info.active);
    EXPECT_EQ(info.callBridgeId, 0u) << "missing keys read as 0";

    Packet other(new ZWT::PKT::MeetingPacket(MR::LoadMeetings, 0, 0));
    EXPECT_FALSE(MeetingTask::read(*other, info));
    // create declines the same commands as read, returning null for a packet that is neither an
    // activation nor a deactivation.
    RefObj::Ptr<ResolvTask> none(MeetingTask::create(*other));
    EXPECT_FALSE(none);
}

// ---- the greeting config

struct ConfigCase
{
    const char* name;
    const char* text;
    // Passed to parse: true for an ordinary meeting, false for the personal one, where useDefault
    // comes out false.
    bool allowDefault;
    // This field and the ones below are what parse is expected to leave in the config, also when
    // it returns false.
    bool useDefault;
    const char* url;
    uint32_t uploadDurationMS;
    bool parsed;
};

class MeetingConfigParse : public ::testing::TestWithParam<ConfigCase>
{
};

TEST_P(MeetingConfigParse, ReadsTheGreetingSettings)
{
    const ConfigCase& c = GetParam();
    MeetingConfig config;
    EXPECT_EQ(MeetingConfig::parse(config, c.text, c.allowDefault), c.parsed);
    EXPECT_EQ(config.useDefault, c.useDefault);
    EXPECT_EQ(config.url, c.url);
    EXPECT_EQ(config.uploadDurationMS, c.uploadDurationMS);
}

// With defaults allowed, a text that does not mention useDefault gives true, and so does the empty
// text, which counts as parsed. A text that breaks off returns false but keeps what came before
// the break, here the url "b", so a caller must look at the result before relying on the config.
INSTANTIATE_TEST_SUITE_P(
    Table, MeetingConfigParse,
    ::testing::Values(
        ConfigCase{"Regular", R"({"greeting":{"url":"a","uploadDurationMS":5}})", true, true, "a", 5, true},
        ConfigCase{"Personal", R"({"greeting":{"url":"a","uploadDurationMS":5}})", false, false, "a", 5, true},
        ConfigCase{"DefaultOff", R"({"x":1,"greeting":{"useDefault":false}})", true, false, "", 0, true},
        ConfigCase{"Empty", "", true, true, "", 0, true},
        ConfigCase{"NotJsonKeepsWhatWasRead", R"({"greeting":{"url":"b","ttsText":)", true, true, "b", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingConfigMerge, KeepsForeignKeysAndWritesOnlyWhatIsSet)
{
    // useDefault is true in a fresh config, and merge writes it only when it is false.
    MeetingConfig off;
    off.useDefault = false;
    std::string out;
    MeetingConfig::merge(out, off, R"({"x":[1,2]})", true);
    EXPECT_EQ(out, R"({"greeting":{"useDefault":false},"x":[1,2]})");

    // The greeting settings are replaced, not added to: the url of the old text is absent from the
    // config and so goes away. The greeting object is then empty and is dropped, and with it the
    // whole text.
    MeetingConfig::merge(out, MeetingConfig{}, R"({"greeting":{"url":"a"}})", true);
    EXPECT_EQ(out, "") << "nothing left: the empty text";

    // With defaults not allowed, useDefault is removed from the old text and not written again,
    // although the config says false. The unknown key "own" inside the greeting stays.
    MeetingConfig::merge(out, off, R"({"greeting":{"useDefault":false,"own":1}})", false);
    EXPECT_EQ(out, R"({"greeting":{"own":1}})") << "the personal meeting never says useDefault";

    MeetingConfig set;
    set.url = "u";
    set.recordedDurationMS = 300;
    // A base text that cannot be read counts as empty, so the result holds just the two settings
    // made here.
    MeetingConfig::merge(out, set, "not json", true);
    EXPECT_EQ(out, R"({"greeting":{"recordedDurationMS":300,"url":"u"}})");

    // What merge writes, parse must read back to the same values.
    MeetingConfig back;
    ASSERT_TRUE(MeetingConfig::parse(back, out, true));
    EXPECT_EQ(back.url, "u");
    EXPECT_EQ(back.recordedDurationMS, 300u);
}

// ---- the meeting record, without a persona

class MeetingRecord : public ::testing::Test
{
protected:
    // No persona, id 0x42 and an empty info. This member has to be declared before m, which is
    // bound to the object it holds.
    RefObj::Ptr<AMeeting> meeting{new AMeeting(nullptr, 0x42, MeetingInfoFull{})};
    AMeeting& m = *meeting;
};

TEST_F(MeetingRecord, CallTarget)
{
    // Starts with old text to show that the target is replaced and not appended to.
    std::string target = "stale";
    m.accessCode = "12345";
    m.callBridgeId = 9;
    m.getCallTarget(target);
    EXPECT_EQ(target, "ac:12345") << "also while running";
    // For a dynamic meeting the two bridge ids are used even though the access code is still set.
    // Each is written as 16 upper-case hex digits with leading zeros.
    m.stateFlags |= AMeeting::Dynamic;
    m.callBridgeId = 0x1;
    m.callBridgeId2 = 0xAB;
    m.getCallTarget(target);
    EXPECT_EQ(target, "meeting:0000000000000001:00000000000000AB");
}

TEST_F(MeetingRecord, ActivationChangesOnlyWhenSomethingDiffers)
{
    EXPECT_FALSE(m.setActiveInfo(MeetingActiveInfo{0x42, 0, 0, 0, 0, false})) << "deactivating an idle meeting";
    const MeetingActiveInfo on{0x42, 7, 8, 1001, 4, true};
    EXPECT_TRUE(m.setActiveInfo(on));
    EXPECT_FALSE(m.setActiveInfo(on));
    EXPECT_TRUE(m.isActive());
    // The ids and the status in a deactivation are ignored: the bridge 7 and the status 4 sent
    // here are cleared, not stored.
    EXPECT_TRUE(m.setActiveInfo(MeetingActiveInfo{0x42, 7, 8, 1001, 4, false}));
    EXPECT_EQ(m.callBridgeId, 0u);
    EXPECT_EQ(m.activeStatus, 0u);
    EXPECT_FALSE(m.isActive());
    m.activeStatus = 3;
    EXPECT_TRUE(m.isActive()) << "status 2, 3 or 4 without a bridge";
}

TEST_F(MeetingRecord, AttendeeVersions)
{
    // The service's latest list is version 5 and the one held is 4, while the change below leads
    // from 3 to 6. It fits neither, so the attendee is added but the list is marked for loading
    // again.
    m.attendeesVersion = 5;
    m.loadedAttendeesVersion = 4;
    m.stateFlags |= AMeeting::AttendeesChanging | AMeeting::AttendeesChangeFailed;
    EXPECT_TRUE(m.putAttendee(3, 6, AMeeting::Attendee{1002, 1, 0}));
    EXPECT_EQ(m.loadedAttendeesVersion, 0u) << "the held list was not the one the change was made on: stale";
    EXPECT_EQ(m.attendeesVersion, 5u) << "kept: it was not the previous version either";
    EXPECT_EQ(m.stateFlags & (AMeeting::AttendeesChanging | AMeeting::AttendeesChangeFailed), 0u);
    ASSERT_EQ(m.attendees.size(), 1u);
    EXPECT_TRUE(m.needsAttendees());

    // Now the held list is the latest. A change from 6 to 7 starts exactly there, so both versions
    // move to 7 and nothing needs to be loaded.
    m.loadedAttendeesVersion = m.attendeesVersion = 6;
    EXPECT_FALSE(m.needsAttendees());
    EXPECT_TRUE(m.setAttendeeState(6, 7, 1002, 1));
    EXPECT_EQ(m.attendees[0].state, 1u);
    EXPECT_EQ(m.loadedAttendeesVersion, 7u);
    EXPECT_EQ(m.attendeesVersion, 7u);
    EXPECT_FALSE(m.putAttendee(7, 7, AMeeting::Attendee{1002, 1, 1})) << "same kind, same version: no change";
    EXPECT_TRUE(m.dropAttendee(7, 7, 1002)) << "the list changed although the version did not";
    EXPECT_TRUE(m.attendees.empty());

    // Version 9 against the held 7 would normally ask for a load; the Creating flag alone holds it
    // back.
    m.attendeesVersion = 9;
    m.stateFlags |= AMeeting::Creating;
    EXPECT_FALSE(m.needsAttendees()) << "not while the meeting is being created";
}

TEST_F(MeetingRecord, NotificationsAndErrors)
{
    EXPECT_TRUE(m.acceptNotification(0x400000010));
    EXPECT_FALSE(m.acceptNotification(0x400000010));
    // Smaller than the id before it and still accepted, so the check is not for rising numbers;
    // only the repeated id was refused.
    EXPECT_TRUE(m.acceptNotification(0x300000010));

    RefObj::Ptr<DVL::Error2> error(new DVL::Error2(DVL::ProgressStatus{}));
    // Two failure flags mixed with two that are not: clearError must drop the failures and leave a
    // cancel under way and the dynamic mark alone.
    m.stateFlags = AMeeting::CreateFailed | AMeeting::Dynamic | AMeeting::CancelFailed | AMeeting::Canceling;
    m.setError(error.get());
    EXPECT_EQ(m.lastError(), error.get());
    m.clearError();
    EXPECT_EQ(m.lastError(), nullptr);
    EXPECT_EQ(m.stateFlags, AMeeting::Dynamic | AMeeting::Canceling);
}

TEST_F(MeetingRecord, WithoutAPersonaNothingIsSentOrChanged)
{
    EXPECT_EQ(m.update(MeetingInfoFull{}), 0u);
    EXPECT_EQ(m.inviteAttendees(std::map<uint64_t, uint32_t>{{1, 0}}), 0u);
    EXPECT_EQ(m.removeAttendees({1}), 0u);
    EXPECT_EQ(m.requestChat(), 0u);
    EXPECT_EQ(m.skip(), 0u);
    m.cancel();
    m.inviteAttendee(1);
    // cancel and inviteAttendee return nothing, so the flags are the evidence: neither may leave a
    // mark of a request under way that no reply would ever clear.
    EXPECT_EQ(m.stateFlags, 0u);
    // The largest signed 32-bit number stands for a start that is out of reach.
    EXPECT_EQ(m.secondsToStart(), 2147483647);
    EXPECT_FALSE(m.isOwner());
    EXPECT_FALSE(m.selfStateFlag());
}

TEST_F(MeetingRecord, ApplyInfoReportsChangesAndLeavesTheRest)
{
    // The info names another meeting, 0x77, to show that applying it does not rename this record.
    // The second call with the same info finds no difference and returns false.
    MeetingInfoFull info = createInfo();
    info.meetingId = 0x77;
    m.stateFlags = AMeeting::Temporary;
    EXPECT_TRUE(m.applyInfo(info));
    EXPECT_FALSE(m.applyInfo(info));
    EXPECT_EQ(m.id, 0x42u) << "the id is not the info's";
    EXPECT_EQ(m.stateFlags, AMeeting::Temporary);
    // A change of the config text alone is enough to be reported.
    info.config = "{}";
    EXPECT_TRUE(m.applyInfo(info));
}

} // namespace
