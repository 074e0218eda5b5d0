// Records the core builds from packets: progress statuses from Ok and Error
// replies, request failures, roster contacts, guests, conference invites and
// received chat messages.
#include "SessionHarness.h"
#include "ASIO/Post.h"

#include "DVL/ClientImpl.h"
#include "DVL/ConfInvite.h"
#include "DVL/Error.h"
#include "DVL/GuestInfo.h"
#include "DVL/Messages.h"
#include "DVL/ProgressStatus.h"
#include "DVL/RosterContactInfo.h"
#include "Exception.h"
#include "Log/Log.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/MessagePackets.h"
#include "ZWT/PKT/RoomPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace DVL;
using namespace ZWT::PKT;

namespace {

using support::raisedText;

TEST(ProgressStatuses, OkEntriesByKeyAndType)
{
    // The key decides the field: 1 is the value, 11 the time, 15 the text and 22 the object's chat
    // id. The chat id also brings in the owner passed to fromOk and sets the object kind to 2.
    Ok ok(1, 0);
    ok.addU32(1, 0x12345678);
    ok.addU64(11, 0x0000000500000006ull);
    ok.addString(15, "done");
    ok.addChatID(22, ZWT::ChatID(0x1000000000000001ull, 2));
    ok.addU64(77, 1); // other keys pass silently
    const ProgressStatus s = ProgressStatus::fromOk(ok, 42);
    EXPECT_EQ(s.status, ProgressStatus::SUCCESS);
    EXPECT_EQ(s.value, 0x12345678u);
    EXPECT_EQ(s.time, 0x0000000500000006ull);
    EXPECT_EQ(s.text, "done");
    EXPECT_EQ(s.objectId, ZWT::ChatID(0x1000000000000001ull, 2));
    EXPECT_EQ(s.owner, 42u);
    EXPECT_EQ(s.objectKind, 2);

    // The value may be 32 or 64 bits wide, key 4 fills the first half of the object id alone, and
    // key 106 is a second source of the text.
    Ok ids(1, 0);
    ids.addU64(1, ~0ull);
    ids.addU64(4, 0xABCDull);
    ids.addString(106, "x");
    const ProgressStatus t = ProgressStatus::fromOk(ids, 42);
    EXPECT_EQ(t.value, ~0ull);
    EXPECT_EQ(t.objectId.first(), 0xABCDu);
    EXPECT_EQ(t.owner, 0u); // only a chat id sets the owner
    EXPECT_EQ(t.objectKind, 0);
    EXPECT_EQ(t.text, "x");

    // Keys 1 and 4 tolerate a type they cannot use: the entry is logged and its field keeps its
    // zero. The logged number holds the type in the top byte and the key below it, so 0x01000004
    // is a string under key 4.
    Ok unsupported(1, 0);
    unsupported.addString(1, "text value");
    unsupported.addString(4, "text id");
    support::LogCapture log(Log::PNC);
    const ProgressStatus u = ProgressStatus::fromOk(unsupported, 42);
    EXPECT_EQ(u.value, 0u);
    EXPECT_TRUE(u.objectId.isZero());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"PNC DVL:: Unsuported Value type in OK packet (0x01000001)",
                                                     "PNC DVL:: Unsuported Object ID type in OK packet (0x01000004)"}));

    // Key 11 is strict: a 32-bit entry raises instead of being logged. In 0x0300000B the 3 is the
    // type of the entry found and 0x0B is key 11.
    Ok mistyped(1, 0);
    mistyped.addU32(11, 1);
    EXPECT_EQ(raisedText([&] { ProgressStatus::fromOk(mistyped, 0); }), "KV Entry 0x0300000B type mismatch, need U64");
}

TEST(ProgressStatuses, ErrorRepliesCarryTheServerCodeMark)
{
    ZWT::PKT::Error e(1, "denied", "why");
    // The final flag makes the difference: with it the error ends the request as FAILED, without
    // it the status is MORE_ERRORS and further answers may follow. The server's code 1 gets the
    // mark 0x800000 and becomes 0x800001.
    e.setFlags(FLAG_REPLY | FLAG_FINAL);
    const ProgressStatus s = ProgressStatus::fromError(e);
    EXPECT_EQ(s.status, ProgressStatus::FAILED);
    EXPECT_EQ(s.code, 0x800001u);
    EXPECT_EQ(s.text, "denied");
    EXPECT_EQ(s.detail, "why");
    ZWT::PKT::Error more(2, "m");
    more.setFlags(FLAG_REPLY);
    EXPECT_EQ(ProgressStatus::fromError(more).status, ProgressStatus::MORE_ERRORS);
}

TEST(Errors, Error2KindsFromStatusCodes)
{
    // A code with the server mark loses it, so 0x800001 gives 1 and 0x800002 gives 2. A code
    // without the mark is kept whole, as 0x10004 shows. The kind follows from the code: 1 gives
    // kind 4 with or without the mark, 2 and 0 give kind 5, and 0x10004 gives kind 1.
    const struct
    {
        uint32_t statusCode;
        uint32_t kind;
        uint32_t code;
    } cases[] = {{0x800001, 4, 1}, {0x800002, 5, 2}, {0x10004, 1, 0x10004}, {0x1, 4, 1}, {0, 5, 0}};
    for (const auto& c : cases) {
        ProgressStatus s;
        s.code = c.statusCode;
        s.text = "t";
        s.detail = "d";
        Error2 e(s);
        EXPECT_EQ(e.kind, c.kind) << c.statusCode;
        EXPECT_EQ(e.code, c.code) << c.statusCode;
        EXPECT_EQ(e.message, "t");
        EXPECT_EQ(e.detail, "d");
    }
    DVL::Error local(7);
    EXPECT_EQ(local.type, 7u);
    EXPECT_EQ(local.kind, 0u);
    EXPECT_EQ(local.code, 0x10000u);
    // An error built from a server record keeps the plain code without the mark, and its detail
    // text is dropped.
    DVL::Error server(ZWT::PKT::Error::Record{9, "msg", "detail"});
    EXPECT_EQ(server.type, 2u);
    EXPECT_EQ(server.kind, 3u);
    EXPECT_EQ(server.code, 9u);
    EXPECT_EQ(server.message, "msg");
    EXPECT_TRUE(server.detail.empty());
}

TEST(RosterContacts, ParseOneRecordPassingNestedGroups)
{
    // Two contacts stand one after the other. The first has an inner group that repeats key 4 with
    // 666; if parse read into that group, the uid would become 666 instead of 1000.
    RosterItems p(0);
    p.beginGroup(1);
    p.addU64(4, 1000);
    p.addString(5, "passed");
    p.beginGroup(9); // nested: logged and passed whole
    p.addU64(4, 666);
    p.endGroup();
    p.addU32(8, 1);
    p.endGroup();
    p.beginGroup(1);
    p.addU64(4, 2000);
    p.endGroup();

    // The flag decides who takes the closing marker. With true, parse consumes it and the reader
    // stands at the next contact; with false, the marker is left and the caller has to step over
    // it.
    for (bool nested : {true, false}) {
        ZWT::KVReader r = p.entries();
        ASSERT_TRUE(r.isGroupBegin());
        // parse starts inside the group, so the opening marker has to be passed first.
        r.next();
        RosterContactInfo first;
        first.parse(r, nested);
        EXPECT_EQ(first.uid, 1000u);
        ASSERT_TRUE(r.valid());
        if (!nested) {
            EXPECT_TRUE(r.isGroupEnd()); // left for the caller
            r.next();
        }
        ASSERT_TRUE(r.isGroupBegin());
        r.next();
        RosterContactInfo second;
        second.parse(r, true);
        EXPECT_EQ(second.uid, 2000u);
        EXPECT_FALSE(r.valid());
    }
}

TEST(Guests, ParseStopsAtAnyGroupMarker)
{
    GuestJoined p(ZWT::ChatID(1, 2), 3, 4, 0);
    p.addU64(4, 44);
    // Keys 26 and 33 both set the name and the later entry wins, so "first" is replaced. Keys 5,
    // 11 and 99 leave the checked fields as they are.
    p.addString(26, "first");
    p.addString(33, "later");
    p.addString(32, "second");
    p.addU64(65, 65);
    p.addU64(5, 0);
    p.addU32(11, 0);
    p.addU32(99, 0);
    // The opening marker ends the first guest. Because it is consumed, the reader already stands
    // on key 4 of the next guest, and the second parse can start at once; it ends with the
    // entries, as this group has no closing marker.
    p.beginGroup(2);
    p.addU64(4, 55);
    ZWT::KVReader r = p.entries();
    GuestInfo g;
    g.parse(r);
    EXPECT_EQ(g.uid, 44u);
    EXPECT_EQ(g.name, "later");
    EXPECT_EQ(g.secondName, "second");
    EXPECT_EQ(g.value65, 65u);
    ASSERT_TRUE(r.valid());
    EXPECT_EQ(r.key(), 4u); // the marker was consumed
    GuestInfo next;
    next.parse(r);
    EXPECT_EQ(next.uid, 55u);
}

TEST(ConfInvites, NamesBothWaysAndCopies)
{
    // Codes 1 to 4 survive the way to a name and back. Codes 0 and 5 both read UNKNOWN, and that
    // name gives 0, so an out-of-range code does not come back. The lookup wants the exact name:
    // other case or an extra letter gives 0.
    const char* states[] = {"UNKNOWN", "DECLINED", "JOINED", "LEAVE", "MISSING", "UNKNOWN"};
    for (uint32_t code = 0; code < 6; ++code) {
        EXPECT_STREQ(ConfInvite::memberStateName(code), states[code]);
        EXPECT_EQ(ConfInvite::memberStateFromName(states[code]), code >= 1 && code <= 4 ? code : 0);
    }
    EXPECT_EQ(ConfInvite::memberStateFromName("joined"), 0u);
    EXPECT_EQ(ConfInvite::memberStateFromName("JOINEDX"), 0u);
    EXPECT_STREQ(ConfInvite::reasonName(1), "REJECTED");
    EXPECT_STREQ(ConfInvite::reasonName(2), "UNANSWERED");
    EXPECT_STREQ(ConfInvite::reasonName(3), "UNKNOWN");
    EXPECT_EQ(ConfInvite::reasonFromName("UNANSWERED"), 2u);
    EXPECT_EQ(ConfInvite::reasonFromName("UNKNOWN"), 0u);

    auto invite = makeRef<ConfInvite>();
    EXPECT_TRUE(invite->confChatId.isZero());
    invite->text14 = "subject";
    invite->callId = 5;
    invite->stopFlag = true;
    ConfInvite copy(*invite);
    EXPECT_EQ(copy.text14, "subject");
    EXPECT_EQ(copy.callId, 5u);
    EXPECT_TRUE(copy.stopFlag);
    // The copy takes the fields but starts a reference count of its own.
    EXPECT_EQ(copy.refCount(), 1);
}

TEST(MessageRecords, ItemListsComeFromWholeItemsOnly)
{
    std::vector<std::array<uint8_t, 16>> items;
    // An item is 16 bytes: 40 bytes hold two, and the 8 left over are dropped.
    readItems105(Utils::EString(std::string(40, 'a')), items);
    EXPECT_EQ(items.size(), 2u);
    auto message = makeRef<DVL::ChatMessage>();
    message->blob = ZWT::makeBlob(3, "abc"); // freed with the record
    // 11 bytes are one short of a mention item, which takes 12, as the 24 bytes in fullMessage
    // give two.
    ZWT::readMentionItems(Utils::EString(std::string(11, 'a')), message->mentions);
    EXPECT_TRUE(message->mentions.empty());
}

// Every field of a received message record as one line.
std::string describe(const DVL::ChatMessage& m)
{
    std::string line = m.text.c_str();
    for (const Utils::SharedString* t : {&m.text57, &m.peerText1, &m.peerText2, &m.text16, &m.text17, &m.text64,
                                         &m.text69, &m.text70, &m.text40})
        line += std::string("|") + t->c_str();
    line += " from " + std::to_string(m.senderUid) + " a=" + std::to_string(m.valueA) +
            " b=" + std::to_string(m.valueB) + " mentions=" + std::to_string(m.mentions.size()) +
            " items=" + std::to_string(m.items105.size()) + " blob=" + std::to_string(m.blob ? m.blob->length : 0) +
            " flags=" + std::to_string(m.historyFlag) + std::to_string(m.wipeFlag) + std::to_string(m.silentFlag) +
            " values=" + std::to_string(m.value1) + "," + std::to_string(m.value2);
    return line;
}

// What the listener below saw and kept; owned by the test.
struct Kept
{
    bool keepRecords = false;
    // Kept for comparison alone: a record that was not kept may have been refilled or freed by the
    // time the test looks, so these must not be dereferenced.
    std::vector<const DVL::ChatMessage*> addresses;
    std::vector<std::string> lines;
    std::vector<RefObj::Ptr<DVL::ChatMessage>> records;
    std::vector<Utils::SharedString> names; // peerText2 of each message
};

class KeepingListener : public dvltest::RecordingListener
{
public:
    // The Kept is held by reference and has to outlive the listener, so the test declares it
    // before the client. The Calls object just satisfies the base class.
    explicit KeepingListener(Kept& kept) : RecordingListener(std::make_shared<dvltest::Calls>()), m_kept(kept) {}
    void dvlChatMessage(uint32_t, DVL::ChatMessage& m) override
    {
        m_kept.addresses.push_back(&m);
        m_kept.lines.push_back(describe(m));
        m_kept.names.push_back(m.peerText2);
        if (m_kept.keepRecords) {
            // The record belongs to the client, and the Ptr takes over a reference without adding
            // one. Without addRef, clearing the list would release a reference the client still
            // counts on.
            m.addRef();
            m_kept.records.emplace_back(&m);
        }
    }

private:
    Kept& m_kept;
};

const ZWT::ChatID kChat(0x1000000000000001ull, 5);

// A message with every text, both item lists, the blob and the header flags.
PacketPtr fullMessage(const std::string& tag)
{
    const std::string t = "text " + tag, n1 = "name1 " + tag, n2 = "name2 " + tag, x = "x" + tag;
    const std::string items58(24, '\1'), items105(32, '\2'), blob(7, 'b');
    ZWT::ChatMessageInfo info;
    info.valueA = 11;
    info.valueB = 12;
    info.text = t;
    info.firstPartyUid = 200;
    info.firstText1 = n1;
    info.firstText2 = n2;
    info.text57 = info.text16 = info.text17 = info.text64 = info.text69 = info.text70 = info.text40 = x;
    info.items58 = items58;
    info.items105 = items105;
    info.text170 = blob;
    PacketPtr p(new ZWT::PKT::ChatMessage(kChat, 3, info));
    p->addFlags(0x8 | 0x80000 | 0x200000);
    return p;
}

// A message with nothing but its text.
PacketPtr bareMessage(const std::string& text)
{
    ZWT::ChatMessageInfo info;
    info.text = text;
    return PacketPtr(new ZWT::PKT::ChatMessage(kChat, 3, info));
}

TEST(MessageRecords, EachMessageGetsAWholeRecordOfItsOwnWhateverTheListenerKept)
{
    boost::asio::io_context io;
    // The client takes its packets on its network loop.
    const auto onLoop = [&io](auto step) {
        // The step runs on the calling thread, and run() returns once the work is done, so the
        // results can be read right after. run() leaves the context stopped when it runs out of
        // work; without restart() the next call would return at once and do nothing.
        ASIO::postTo(io, std::move(step));
        io.restart();
        io.run();
    };
    Kept kept;
    DVL::ClientImpl::Ptr client(new DVL::ClientImpl(io, new KeepingListener(kept), ""));
    // The line follows from fullMessage: 24 bytes of mentions at 12 each and 32 bytes of items at
    // 16 each give 2 and 2, the blob has 7 bytes, and the three header flags give 111. The values
    // 4,1 are the last two arguments of onChatMessage, not part of the packet.
    const std::string full = "text A|xA|name1 A|name2 A|xA|xA|xA|xA|xA|xA from 200 a=11 b=12 mentions=2 items=2 "
                             "blob=7 flags=111 values=4,1";
    const std::string bare = "text B||||||||| from 0 a=0 b=0 mentions=0 items=0 blob=0 flags=000 values=0,0";

    onLoop([&client] {
        // The full message comes first, so a text, list or flag not reset in a reused record would
        // show up in the bare one.
        client->onChatMessage(*fullMessage("A"), 4, 1);
        client->onChatMessage(*bareMessage("text B"), 0, 0);
    });
    ASSERT_EQ(kept.lines.size(), 2u);
    EXPECT_EQ(kept.lines[0], full);
    EXPECT_EQ(kept.lines[1], bare); // nothing of the message before
    EXPECT_EQ(kept.addresses[1], kept.addresses[0]); // the record nobody kept was used again
    EXPECT_EQ(kept.names[0].str(), "name2 A"); // a kept text outlives its record's next use

    kept.keepRecords = true;
    onLoop([&client] {
        client->onChatMessage(*fullMessage("A"), 4, 1);
        client->onChatMessage(*bareMessage("text B"), 0, 0);
    });
    ASSERT_EQ(kept.records.size(), 2u);
    // The addresses run on from the first round, so this round's are at 2 and 3, while records
    // holds this round alone and starts at 0. Both records are described after the second message
    // has arrived, which shows that it left the first one untouched.
    EXPECT_NE(kept.addresses[3], kept.addresses[2]); // a kept record is never refilled
    EXPECT_EQ(describe(*kept.records[0]), full);
    EXPECT_EQ(describe(*kept.records[1]), bare);
    kept.records.clear(); // released here, the client's current one with the client (ASan checks both)
}

} // namespace
