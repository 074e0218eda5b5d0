// Packet classes: minimum sizes and their messages, received packets of
// every type round-trip byte for byte, send constructors write every fixed
// byte, and the factory and processor tables dispatch as registered.
#include "ZwtTestUtil.h"

#include "Utils/SOM.h"
#include "ZWT/ChatMessageInfo.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>

using namespace ZWT;
using namespace ZWT::PKT;

namespace {

// Builds a 16-byte little-endian header with the length at byte 0, flags at 4, type at 8 and
// request id at 12. Note that type precedes flags as an argument but follows them in the packet.
// The length is written as given, which lets the tests declare sizes they do not supply.
std::string header(uint32_t length, uint32_t type, uint32_t flags = 0, uint32_t requestId = 0)
{
    std::string h(16, '\0');
    Utils::storeLE(h.data(), length);
    Utils::storeLE(h.data() + 4, flags);
    Utils::storeLE(h.data() + 8, type);
    Utils::storeLE(h.data() + 12, requestId);
    return h;
}

// The too-small texts, written out independently of the classes.
const std::map<uint32_t, const char*> kTooSmall = {
    {5, "Too small login packet (23 bytes)"},
    {6, "Too small ClientStatus packet (43 bytes)"},
    {7, "Too small ClientOff packet (31 bytes)"},
    {9, "Too small SessionAttr packet(47 bytes)"},
    {12, "Too small PChatLaunch packet (63 bytes)"},
    {13, "Too small RoomLaunch packet (63 bytes)"},
    {14, "Too small RoomJoin packet(79 bytes)"},
    {15, "Too small RoomKick packet(79 bytes)"},
    {16, "Too small RoomLeave packet (63 bytes)"},
    {17, "Too small RoomUpdate packet (63 bytes)"},
    {18, "Too small ChatMessage packet (95 bytes)"},
    {19, "Too small NotifyMessage packet (95 bytes)"},
    {20, "Too small PCnfInvite packet (95 bytes)"},
    {21, "Too small CnfSubscription packet (47 bytes)"},
    {22, "Too small ChatTransaction packet (95 bytes)"},
    {23, "Too small GuestJoined packet(63 bytes)"},
    {24, "Too small HistoryRequest packet (31 bytes)"},
    {25, "Too small MessageReadStatus packet (71 bytes)"},
    {26, "Too small ResolveRequest packet(47 bytes)"},
    {27, "Too small UserData packet(39 bytes)"},
    {28, "Too small MessageUserData packet(95 bytes)"},
    {29, "Too small PersonalNotification packet(55 bytes)"},
    {30, "Too small ChatConfig packet(63 bytes)"},
    {31, "Too small UserDevice packet(39 bytes)"},
    {33, "Too small ChatInfo packet(47 bytes)"},
    {34, "Too small MessageDeliveryStatus packet (55 bytes)"},
    {35, "Too small LookupRequest packet(31 bytes)"},
    {36, "Too small ObjectInfo packet(47 bytes)"},
    {37, "Too small SubChannel packet(43 bytes)"},
    {38, "Too small ContactCmd packet(47 bytes)"},
    {39, "Too small callmessage packet (63 bytes)"},
    {40, "Too small PhoneCall packet (47 bytes)"},
    {41, "Too small APIRequest packet(23 bytes)"},
    {42, "Too small ShareHistory packet(87 bytes)"},
    {43, "Too small Meeting packet (31 bytes)"},
    {44, "Too small Event packet (47 bytes)"},
    {45, "Too small PNMPacket packet(23 bytes)"},
    {46, "Too small Group packet (63 bytes)"},
    {47, "Too small Product packet (55 bytes)"},
};

// Checks each size limit from both sides. For type 7 the fixed part is 16 bytes, so the minimum is
// 16 + 16 = 32: a declared 31 raises the text in kTooSmall and 32 is accepted. The five classes
// with a minimum of 0 (types 1, 2, 3, 8 and 10) have no text, so a new class with a minimum needs
// a row in kTooSmall.
TEST(PacketTypes, EveryClassRefusesOneByteBelowItsMinimumAndTakesTheMinimum)
{
    ASSERT_EQ(packetClasses().size(), 44u);
    for (const PacketClass& c : packetClasses()) {
        SCOPED_TRACE(c.name);
        const auto it = kTooSmall.find(c.type);
        if (c.minimum == 0) {
            EXPECT_EQ(it, kTooSmall.end());
            // Never refused for its size (from a bare header on).
            PacketPtr p(c.create(header(16, c.type).data()));
            EXPECT_EQ(p->size(), 16u);
            continue;
        }
        ASSERT_NE(it, kTooSmall.end());
        // RoomJoin (14) is the exception: it is accepted from 80 bytes on although its fixed
        // fields run to byte 96. The other classes need the header plus the whole fixed part.
        EXPECT_EQ(c.minimum, it->first == 14 ? 80u : 16 + c.fixedSize);
        // The string behind the pointer holds just 16 bytes whatever length it declares, so create
        // must decide from the header alone and may not read a body. The same goes for the
        // accepted call below.
        EXPECT_EQ(support::raisedText([&] { c.create(header(c.minimum - 1, c.type).data()); }), it->second);
        PacketPtr p(c.create(header(c.minimum, c.type).data()));
        EXPECT_EQ(p->totalLength(), c.minimum);
        EXPECT_EQ(p->size(), c.minimum);
    }
}

class ReceivedPackets : public testing::Test, public zwttest::AllTypesFixture
{
};

// Key-value classes get encoded entries after the fixed part and the others three raw bytes, so
// trailing data has to survive parsing in both kinds.
TEST_F(ReceivedPackets, EveryTypeRoundTripsHeaderFixedPartAndEntries)
{
    for (const PacketClass& c : packetClasses()) {
        SCOPED_TRACE(c.name);
        std::string body;
        // Counting up from 0xA0 gives neighbouring bytes different values, so a field read from
        // the wrong offset does not match. An 80-byte fixed part runs from 0xA0 to 0xEF.
        for (uint32_t i = 0; i < c.fixedSize; ++i)
            body += static_cast<char>(0xA0 + i);
        std::vector<std::string> expected;
        if (c.keyValue) {
            // RosterItems serves as an encoder here: its entries are copied without its own
            // 16-byte header, since the packet under test gets one from header().
            RosterItems entries(0);
            entries.beginGroup(3);
            // 300 characters exceed what an 8-bit length can hold, so this entry needs a longer
            // form than short strings do.
            entries.addString(15, std::string(300, 'q'));
            entries.addU64(4, ~0ull);
            entries.endGroup();
            entries.addChatID(22, ChatID(1, 2));
            expected = zwttest::describeEntries(entries);
            body.append(entries.data() + 16, entries.size() - 16);
        } else {
            body += "raw";
        }
        // The channel is expected to read 2, which is the top byte of 0x02FF0003, and the packet
        // must count as a reply. The all-ones request id shows that no bit is lost.
        const std::string bytes =
            header(static_cast<uint32_t>(16 + body.size()), c.type, 0x02FF0003, 0xFFFFFFFF) + body;
        PacketPtr p = parse(bytes);
        EXPECT_EQ(zwttest::bytesOf(*p), bytes);
        EXPECT_EQ(p->type(), c.type);
        EXPECT_EQ(p->channel(), 2u);
        EXPECT_EQ(p->requestId(), 0xFFFFFFFFu);
        EXPECT_TRUE(p->isReply());
        if (c.keyValue) {
            // The reference form of dynamic_cast throws when a class marked keyValue does not
            // derive from KVPacket, so a wrong table entry fails the test here.
            auto& kv = dynamic_cast<KVPacket&>(*p);
            EXPECT_EQ(kv.entryOffset(), 16 + c.fixedSize);
            EXPECT_EQ(zwttest::describeEntries(kv), expected);
        }
        // Offsets given to fixedU64 count from the end of the header, as body does. With a 16-byte
        // fixed part this reads offset 8, the bytes 0xA8 to 0xAF, the last 64 bits before the
        // trailing data.
        if (c.fixedSize >= 8) {
            EXPECT_EQ(p->fixedU64(c.fixedSize - 8), Utils::loadLE<uint64_t>(body.data() + c.fixedSize - 8));
        }
        // Fields beyond the packet read as zero.
        EXPECT_EQ(p->fixedU64(p->size()), 0u);
    }
}

// The two fields from byte 80 on may be missing. phoneFlag covers bytes 80 to 87 and replacedUid
// 88 to 95, so an 80-byte packet has neither and an 88-byte one has just phoneFlag. The 0xEE
// filler tells a received field from a missing one, which reads as 0.
TEST_F(ReceivedPackets, ShortRoomJoinReadsMissingFieldsAsZero)
{
    for (uint32_t length : {80u, 88u}) {
        std::string bytes = header(length, RoomJoin::Type) + std::string(length - 16, '\xEE');
        PacketPtr p = parse(bytes);
        auto& join = static_cast<RoomJoin&>(*p);
        // The buffer has room for the full 96-byte layout while size() keeps the received length.
        EXPECT_GE(join.capacity(), 96u);
        EXPECT_EQ(join.size(), length);
        EXPECT_EQ(join.phoneFlag(), length == 80 ? 0u : 0xEEEEEEEEEEEEEEEEull);
        EXPECT_EQ(join.replacedUid(), 0u);
        EXPECT_EQ(join.uid(), 0xEEEEEEEEEEEEEEEEull);
    }
    // The bytes past a short packet are zeroed in the buffer itself too.
    PacketPtr p(RoomJoin::create(header(80, RoomJoin::Type).data()));
    // Bytes 16 to 79 belong to the declared length but were not supplied with the bare header, and
    // 80 to 95 lie beyond it. Both ranges must be zero rather than leftover memory contents.
    for (uint32_t i = 16; i < 96; ++i)
        EXPECT_EQ(p->data()[i], 0) << i;
}

// Ping has no minimum, so a 20-byte packet with four body bytes is accepted. Those bytes must not
// show up as a partial time value.
TEST_F(ReceivedPackets, ShortPingReadsMissingFieldsAsZero)
{
    PacketPtr p = parse(header(20, Ping::Type) + "\x01\x02\x03\x04");
    auto& ping = static_cast<Ping&>(*p);
    EXPECT_EQ(ping.time().value(), 0u);
    EXPECT_EQ(ping.pingFlags(), 0u);
    ping.setPingFlags(1); // not written: it lies beyond the packet
    EXPECT_EQ(zwttest::bytesOf(ping), header(20, Ping::Type) + "\x01\x02\x03\x04");
}

// One send constructor case. make returns a newly allocated packet that the caller takes over.
// check may be null when the common checks in the test loop are enough.
struct Sent
{
    uint32_t type;
    std::function<BasePacket*()> make;
    std::function<void(const BasePacket&)> check;
};

// The two halves differ, so an id with its halves swapped would not compare equal.
const ChatID kChat(0x1FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull);
// All bits are set, so a value cut to 32 bits on its way through a packet would not compare equal.
constexpr uint64_t kMax64 = ~0ull;

// Holds at least one row per packet class, which the test below enforces. RoomLaunch has two rows
// for type 13, one for each constructor used. The type, make and check of a row must belong to the
// same class, as the checks downcast without a runtime test.
std::vector<Sent> sentPackets()
{
    return {
        {1, [] { return new Ok(9, 0); }, [](const BasePacket& p) { EXPECT_EQ(p.flags(), 3u); EXPECT_EQ(p.requestId(), 9u); }},
        {2, [] { return new Error(1, ""); }, nullptr},
        {3, [] { return new Ping(); }, nullptr},
        {5, [] { return new Login(0); }, [](const BasePacket& p) { EXPECT_EQ(p.fixedU32(0), 0x0001001Bu); }},
        {6, [] { return new ClientStatus(0); }, nullptr},
        {7, [] { return new ClientOff(kMax64, 1, 2); },
         [](const BasePacket& p) {
             auto& c = static_cast<const ClientOff&>(p);
             EXPECT_EQ(c.uid(), kMax64);
             EXPECT_EQ(c.value(), 1u);
             EXPECT_EQ(c.location(), 2u);
         }},
        {8, [] { return new Bye(); }, nullptr},
        {9, [] { return new SessionAttr(0); }, nullptr},
        {10, [] { return new RosterItems(0); }, nullptr},
        {12, [] { return new PChatLaunch(kMax64, 0xFFFFFFFF, 0); },
         [](const BasePacket& p) {
             auto& c = static_cast<const PChatLaunch&>(p);
             EXPECT_EQ(c.peerUid(), kMax64);
             // This constructor is given no chat id, so the field has to read back as zero.
             EXPECT_TRUE(c.chatId().isZero());
             EXPECT_EQ(c.chatTag(), 0xFFFFFFFFu);
         }},
        {13, [] { return new RoomLaunch(Utils::EString("room"), 0); },
         [](const BasePacket& p) {
             auto& c = static_cast<const RoomLaunch&>(p);
             EXPECT_TRUE(c.chatId().isZero());
             EXPECT_EQ(c.findString(3).toString(), "room");
         }},
        {13, [] { return new RoomLaunch(kChat); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const RoomLaunch&>(p).chatId(), kChat); }},
        {14, [] { return new RoomJoin(kChat, 7, 42); },
         [](const BasePacket& p) {
             auto& c = static_cast<const RoomJoin&>(p);
             EXPECT_EQ(c.uid(), 42u);
             EXPECT_EQ(c.phoneFlag(), 0u);
             // Offset 32 counts from the end of the header, so this looks at packet bytes 48 to
             // 51.
             EXPECT_EQ(c.fixedU32(32), 0xFFFFFFFFu);
         }},
        {15, [] { return new RoomKick(kChat, 7, kMax64); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const RoomKick&>(p).uid(), kMax64); }},
        {16, [] { return new RoomLeave(kChat, 7); }, nullptr},
        {17, [] { return new RoomUpdate(kChat, 7, 0); }, nullptr},
        {18, [] { return new ChatMessage(kChat, 7, 0); }, nullptr},
        {19, [] { return new NotifyMessage(kChat, 7, Utils::EString("")); },
         [](const BasePacket& p) { EXPECT_EQ(p.size(), 96u + 5); }},
        {20, [] { return new CnfInvite(kChat, 7, 0); }, nullptr},
        {21, [] { return new CnfSubscription(kChat, 7, 0x101, kMax64); },
         [](const BasePacket& p) {
             auto& c = static_cast<const CnfSubscription&>(p);
             // The argument 0x101 comes back as 1, so the field does not carry the value whole.
             EXPECT_EQ(c.subscribe(), 1u);
             EXPECT_EQ(c.conferenceId(), kMax64);
         }},
        {22, [] { return new ChatTransaction(kChat, 7, ChatTransactionInfo()); }, nullptr},
        {23, [] { return new GuestJoined(kChat, 7, 5, 0); }, nullptr},
        {24, [] { return new HistoryRequest(0xFF, 0); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const HistoryRequest&>(p).subtype(), 0xFF); }},
        {25, [] { return new MessageReadStatus(kChat, 7, kMax64); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const MessageReadStatus&>(p).messageTime(), kMax64); }},
        {26, [] { return new ResolveRequest(0); }, nullptr},
        {27, [] { return new UserData(1, 2, 0, nullptr); },
         [](const BasePacket& p) { EXPECT_TRUE(static_cast<const UserData&>(p).payload().empty()); }},
        {28, [] { return new MessageUserData(kChat, 7, Utils::EString("")); },
         [](const BasePacket& p) { EXPECT_EQ(p.size(), 96u); }},
        {29, [] { return new PersonalNotification(kMax64, 1, 1, 0); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const PersonalNotification&>(p).notificationType(), 1u); }},
        {30, [] { return new ChatConfig(kChat, 1, 2, 3, 3, 4, kMax64, 0); },
         [](const BasePacket& p) {
             auto& c = static_cast<const ChatConfig&>(p);
             EXPECT_EQ(c.mode(), 3u);
             EXPECT_EQ(c.memberUid(), kMax64);
         }},
        {31, [] { return new UserDevice(1, 0); }, nullptr},
        {33, [] { return new ChatInfo(kChat, 6, 0); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const ChatInfo&>(p).subtype(), 6u); }},
        {34, [] { return new MessageDeliveryStatus(kChat, 1, 2, 0); }, nullptr},
        {35, [] { return new LookupRequest(1, 0); }, nullptr},
        {36, [] { return new ObjectInfo(4, 5, kChat, kMax64, 0); },
         [](const BasePacket& p) {
             auto& c = static_cast<const ObjectInfo&>(p);
             EXPECT_EQ(c.objectId(), kChat);
             EXPECT_EQ(c.value(), kMax64);
         }},
        {37, [] { return new SubChannel(0xFF, 2, 0x0102030405060708ull, 0); },
         [](const BasePacket& p) {
             auto& c = static_cast<const SubChannel&>(p);
             // The eight bytes all differ, so a change in their order shows. With the header in
             // front the field starts at packet byte 20, which is not a multiple of 8.
             EXPECT_EQ(c.uid(), 0x0102030405060708ull); // unaligned at offset 4
             EXPECT_EQ(c.number(), 0xFF);
         }},
        {38, [] { return new ContactCmd(12, kMax64, 0); }, nullptr},
        {39, [] { return new CallMessage(5, 0); }, nullptr},
        {40, [] { return new PhoneCall(1, 1, kMax64, 0); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const PhoneCall&>(p).callId(), kMax64); }},
        {41, [] { return new APIRequest(0xFFFF, 0); }, nullptr},
        {42, [] { return new ShareHistory(kChat, 7, kMax64); },
         [](const BasePacket& p) { EXPECT_EQ(static_cast<const ShareHistory&>(p).uid(), kMax64); }},
        {43, [] { return new MeetingPacket(1, kMax64, 0); }, nullptr},
        {44, [] { return new EventPacket(0xFFFFFFFF, kMax64, 0); }, nullptr},
        {45, [] { return new PNMPacket(1, 0); }, nullptr},
        {46, [] { return new GroupPacket(1, kMax64, 0); }, nullptr},
        {47, [] { return new ProductPacket(1, 0); }, nullptr},
    };
}

TEST_F(ReceivedPackets, SendConstructorsWriteEveryFixedByteAndParseBack)
{
    std::set<uint32_t> covered;
    for (const Sent& s : sentPackets()) {
        const PacketClass* c = packetClass(s.type);
        ASSERT_NE(c, nullptr);
        SCOPED_TRACE(c->name);
        covered.insert(s.type);
        PacketPtr p(s.make());
        EXPECT_EQ(p->type(), s.type);
        // This is a lower bound, since some constructors append entries. An empty text in
        // NotifyMessage still adds 5 bytes to its 96, while an empty one in MessageUserData adds
        // none.
        EXPECT_GE(p->size(), 16 + c->fixedSize);
        EXPECT_EQ(p->totalLength(), p->size());
        if (s.check)
            s.check(*p);
        // Parsing the sent bytes gives the same bytes.
        PacketPtr back = parse(zwttest::bytesOf(*p));
        EXPECT_EQ(zwttest::bytesOf(*back), zwttest::bytesOf(*p));
    }
    // The set counts type 13 once despite its two rows. A packet class added without a row in
    // sentPackets fails here.
    EXPECT_EQ(covered.size(), packetClasses().size());
}

// ---- Tables ----------------------------------------------------------------

class CountingProtocol : public BaseProtocol
{
public:
    void onPing(BasePacket* p) { m_seen.push_back(p->type()); }
    std::vector<uint32_t> m_seen;
};

// Puts the protocol's address in front, because the expected error texts name the object that
// raised them. rest is appended outside the 64-byte buffer, so its length does not matter.
std::string pfx(const void* protocol, const char* rest)
{
    char text[64];
    std::snprintf(text, sizeof text, "Protocol[%p] ", protocol);
    return text + std::string(rest);
}

TEST(PacketTables, RegistrationFillsOnlyTheOwnersTypes)
{
    // The tables are static and shared by all protocols, so anything registered earlier would turn
    // up in the set below. They are cleared again at the end for the same reason.
    BaseProtocol::clearTables();
    registerPacketFactories();
    std::set<uint32_t> wire;
    for (uint32_t t = 0; t < kTypeCount; ++t)
        if (BaseProtocol::factory(t))
            wire.insert(t);
    // Comparing whole sets catches both a missing factory and one too many.
    EXPECT_EQ(wire, (std::set<uint32_t>{1, 2, 3, 6, 12, 13, 14, 15, 16, 17, 18, 19, 20, 25, 27, 28, 29, 30, 34, 35,
                                        37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47}));
    registerSessionPacketFactories();
    for (uint32_t t : {7u, 10u, 23u, 33u, 36u, 38u})
        EXPECT_NE(BaseProtocol::factory(t), nullptr) << t;

    BaseProtocol protocol;
    // The list mixes numbers with no packet class, such as 0, 4, 11, 32 and 48, with classes that
    // exist but have no factory at this point, such as Login (5) and Bye (8). Both kinds raise the
    // same error.
    for (uint32_t t : {0u, 4u, 5u, 8u, 9u, 11u, 21u, 22u, 24u, 26u, 31u, 32u, 48u, 0xFFFFFFu}) {
        char rest[96];
        std::snprintf(rest, sizeof rest, "unsupported command type 0x%06X (size: 200)", t);
        EXPECT_EQ(support::raisedText([&] { protocol.createPacket(header(200, t).data()); }), pfx(&protocol, rest));
    }
    PacketPtr ok(protocol.createPacket(header(16, Ok::Type).data()));
    EXPECT_NE(dynamic_cast<Ok*>(ok.get()), nullptr);
    BaseProtocol::clearTables();
}

TEST(PacketTables, ProcessorTableDispatchesOrRaises)
{
    BaseProtocol::clearTables();
    CountingProtocol protocol;
    // A pointer to a derived member function has to be cast explicitly to the base member type.
    // Calling it is valid only on an object that really is a CountingProtocol, which holds for
    // protocol here.
    BaseProtocol::setProcessor(Ping::Type, static_cast<BaseProtocol::Processor>(&CountingProtocol::onPing));
    PacketPtr ping(new Ping());
    EXPECT_TRUE(protocol.processPacket(ping.get()));
    EXPECT_EQ(protocol.m_seen, std::vector<uint32_t>{3});
    PacketPtr bye(new Bye());
    // Nothing is set for type 8, so the packet raises an error instead of being dropped silently.
    EXPECT_EQ(support::raisedText([&] { protocol.processPacket(bye.get()); }),
              pfx(&protocol, "no packet processor for 0x000008 (size: 16)"));
    BaseProtocol::setProcessor(99, static_cast<BaseProtocol::Processor>(&CountingProtocol::onPing)); // ignored
    EXPECT_EQ(BaseProtocol::processor(99), nullptr);
    BaseProtocol::clearTables();
}

// The tables are cleared first, so a factory found after start() must come from the startup
// registration. Login (5) is expected to stay empty, as in the set listed for
// registerPacketFactories.
TEST(PacketTables, StartupRegistryRunsTheLibraryRegistration)
{
    BaseProtocol::clearTables();
    Utils::SOM::instance().start();
    EXPECT_NE(BaseProtocol::factory(ChatMessage::Type), nullptr);
    EXPECT_EQ(BaseProtocol::factory(Login::Type), nullptr);
    Utils::SOM::instance().stop();
    BaseProtocol::clearTables();
}

} // namespace
