// Phone-call actions: the bytes of every PhoneCall packet an action writes,
// written by hand from the packet's tables (header, 32-byte fixed part with
// its byte overlays, entries only when set), and the override values.

#include "DVL/UI/Calls/PhoneCallActions.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "ZWT/PKT/CommandPackets.h"
#include "support/HexText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace {

using namespace DVL::UI;

// The eight bytes differ, so a wrong byte order or width shows up in the comparison. CALL is the
// same value as it stands in the packet, lowest byte first: 88 77 66 55 44 33 22 11.
constexpr uint64_t kCall = 0x1122334455667788ull;
const std::string CALL = "8877665544332211";
const std::string ZERO8 = "0000000000000000";
const std::string CHAT = "b10a000000000010" "7700000000000000"; // 0x1000000000000AB1 : 0x77

// The 16-byte header of a PhoneCall packet of that length (channel 0).
std::string header(uint32_t length)
{
    // The length is written low byte first in two bytes: 88 gives 58 00, and bits above the
    // sixteenth would be lost. With its spaces and the terminating zero the text takes 36 of the
    // 40 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x0000 00000000 28000000 00000000", length & 0xFF, (length >> 8) & 0xFF);
    return text;
}

using support::compact;
using support::hexOf;

// One expected packet. make returns a new action whose reference passes to the caller, name
// becomes the test's name, and bytes may contain spaces because the comparison runs it through
// compact.
struct Golden
{
    const char* name;
    std::function<PhoneCallAction*()> make;
    std::string bytes;
};

// Returns the same pointer so that a case can build and target its action in one expression. Start
// actions are targeted too, yet their expected packets carry zeros in place of the call id.
PhoneCallAction* onCall(PhoneCallAction* action)
{
    action->setTarget(kCall, 1001);
    return action;
}

// Several cases pass arguments wider than a byte to pin down that just the low byte is written:
// the meeting flags 0x180 and 0x281 give 80 81, and the role 0x103 gives 03.
const std::vector<Golden>& goldens()
{
    // Each length is 48 (16 of header, 32 of fixed part) plus the entries. A short text takes 4
    // bytes of entry head, one length byte and its characters, so "busy" adds 9 and gives 57; an
    // 8-byte number adds 12, a 4-byte one 8. A new case needs its length worked out the same way.
    static const std::vector<Golden> all = {
        {"HangUp", [] { return onCall(new HungupPhoneCallAction("", false)); },
         header(48) + "0500 0000 00000000" + CALL + ZERO8 + ZERO8},
        {"HangUpDroppingTheConference",
         [] { return onCall(new HungupPhoneCallAction("busy", true)); },
         header(57) + "0200 0100 00000000" + CALL + ZERO8 + ZERO8 + "2d000001 04 62757379"},
        {"Accept", [] { return onCall(new AcceptPhoneCallAction(false, 0)); },
         header(48) + "0300 0000 00000000" + CALL + ZERO8 + ZERO8},
        {"AcceptWithFlag", [] { return onCall(new AcceptPhoneCallAction(true, 0)); },
         header(48) + "0300 0100 00000000" + CALL + ZERO8 + ZERO8},
        {"AcceptIntoChatCall",
         [] {
             // The chat call's id fills the second fixed field. The entries add 12 for 1001 (e9
             // 03), 20 for the two-part chat id and 8 for "ac1", which makes 88.
             auto* a = new AcceptPhoneCallAction(false, 0x0102030405060708ull);
             a->setChat(ZWT::ChatID(0x1000000000000AB1ull, 0x77), 1001, "ac1");
             return onCall(a);
         },
         header(88) + "0300 0000 00000000" + CALL + "0807060504030201" + ZERO8 + "53000005 e903000000000000" +
             "16000006" + CHAT + "83000001 03 616331"},
        {"Upgrade", [] { return onCall(new UpgradePhoneCallAction(0x0A0B0C0D, 7)); },
         header(48) + "0b00 0000 00000000" + CALL + "0d0c0b0a00000000" + "0700000000000000"},
        {"AddMember",
         [] {
             // Shares operation 7 with the start cases but carries the id of an existing call. Its
             // entries add 8, 8, 8 and 7 bytes: 79 in all.
             auto* a = new AddPhoneCallAction("100", "200", 2, true);
             a->setAccessCode("ac");
             return onCall(a);
         },
         header(79) + "0700 0100 00000000" + CALL + ZERO8 + ZERO8 + "79000003 02000000" + "78000001 03 313030" +
             "86000001 03 323030" + "83000001 02 6163"},
        {"Start",
         [] {
             auto* a = new StartPhoneCallAction(false);
             RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
             info->LocalNumber = "100";
             info->RemoteNumber = "200";
             info->device = "dev";
             // The local pointer releases the information when the lambda returns, while the
             // packet is built later, so the action has to hold what it needs by itself. The
             // number 12 is written as the text "12" (31 32).
             a->keep(info.get(), 12);
             return onCall(a);
         },
         header(79) + "0700 0000 00000000" + ZERO8 + ZERO8 + ZERO8 + "28000001 02 3132" + "78000001 03 313030" +
             "86000001 03 323030" + "a8000001 03 646576"},
        {"StartOfAMeetingByPSTN",
         [] {
             auto* a = new StartPhoneCallAction(true);
             RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
             // Only the intent is set, so the empty numbers and device must leave no entry behind:
             // 48 + 8 + 8 = 64.
             info->intent = 2;
             a->keep(info.get(), 300);
             return onCall(a);
         },
         header(64) + "0700 0100 00000000" + ZERO8 + ZERO8 + ZERO8 + "79000003 02000000" + "28000001 03 333030"},
        {"StartWithNothingButItsNumber",
         [] {
             auto* a = new StartPhoneCallAction(false);
             RefObj::Ptr<PhoneCallInfo> info(new PhoneCallInfo);
             a->keep(info.get(), 12);
             return onCall(a);
         },
         header(55) + "0700 0000 00000000" + ZERO8 + ZERO8 + ZERO8 + "28000001 02 3132"},
        {"TransferToNumber", [] { return onCall(new TransferPhoneCallAction(0, "555")); },
         header(56) + "0e00 0000 00000000" + CALL + ZERO8 + ZERO8 + "47000001 03 353535"},
        {"TransferToCall", [] { return onCall(new TransferPhoneCallAction(0x0102030405060708ull, "")); },
         header(60) + "0e00 0000 00000000" + CALL + ZERO8 + ZERO8 + "25000005 0807060504030201"},
        {"MeetingFlags", [] { return onCall(new SetMeetingFlagsAction(0x180, 0x281)); },
         header(48) + "1400 0000 00000000" + CALL + "8081000000000000" + ZERO8},
        {"MuteOn", [] { return onCall(new SetMuteFlagAction(true)); },
         header(48) + "0f00 0000 00000000" + CALL + "01000000 01000000" + ZERO8},
        {"MuteOff", [] { return onCall(new SetMuteFlagAction(false)); },
         header(48) + "0f00 0000 00000000" + CALL + "01000000 00000000" + ZERO8},
        {"MemberRole", [] { return onCall(new SetMemberRolePhoneCallAction(0x55, 0x103)); },
         header(48) + "0900 0100 00000000" + CALL + "5500000000000000" + "0003000000000000"},
        {"MemberOverride", [] { return onCall(new SetMemberOverridePhoneCallAction(0x55, 2, 1)); },
         header(48) + "0900 0200 00000000" + CALL + "5500000000000000" + "0000010000000000"},
        {"DropMember", [] { return onCall(new DropMemberPhoneCallAction(0x55)); },
         header(48) + "0a00 0000 00000000" + CALL + "5500000000000000" + ZERO8},
    };
    return all;
}

class PhoneCallGolden : public ::testing::TestWithParam<Golden>
{
};

TEST_P(PhoneCallGolden, WritesTheHandWrittenBytes)
{
    // The pointer takes over the reference that make created, so nothing here releases the action
    // by hand.
    RefObj::Ptr<PhoneCallAction> action(GetParam().make());
    RefObj::Ptr<ZWT::PKT::PhoneCall> packet(action->makePacket());
    EXPECT_EQ(hexOf(*packet), compact(GetParam().bytes));
    // Built with room for exactly its entries.
    EXPECT_EQ(packet->capacity(), packet->size());
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, which
// binds every Golden::name.
INSTANTIATE_TEST_SUITE_P(Actions, PhoneCallGolden, ::testing::ValuesIn(goldens()),
                         [](const ::testing::TestParamInfo<Golden>& info) { return info.param.name; });

TEST(PhoneCallPackets, CloseAndGuestReconnectAreWrittenAsTheTablesSay)
{
    // These two packets come from free functions and not from an action. The reason has 16
    // characters, hence the length byte 10 and 48 + 4 + 1 + 16 = 69.
    RefObj::Ptr<ZWT::PKT::PhoneCall> close(makeCloseCallPacket(kCall, "no-pending-found"));
    EXPECT_EQ(hexOf(*close), compact(header(69) + "0500 0000 00000000" + CALL + ZERO8 + ZERO8 +
                                     "2d000001 10 6e6f2d70656e64696e672d666f756e64"));
    RefObj::Ptr<ZWT::PKT::PhoneCall> guest(makeReconnectGuestPacket(kCall, "k1"));
    EXPECT_EQ(hexOf(*guest), compact(header(55) + "0400 0000 00000000" + CALL + ZERO8 + ZERO8 + "8a000001 02 6b31"));
}

TEST(PhoneCallPackets, LongTextsTakeTheWideStringEntry)
{
    // 300 does not fit in the single length byte of the short text entry, whose limit is 255.
    const std::string reason(300, 'r');
    RefObj::Ptr<PhoneCallAction> action(onCall(new HungupPhoneCallAction(reason, false)));
    RefObj::Ptr<ZWT::PKT::PhoneCall> packet(action->makePacket());
    // 48 bytes are 96 hex digits, so this reads the first entry's head and length: the head ends
    // in 02 instead of 01, and the length takes four bytes, 2c 01 00 00 for 300.
    EXPECT_EQ(hexOf(*packet).substr(96, 16), "2d0000022c010000");
    EXPECT_EQ(packet->size(), 48u + 8 + 300);
    EXPECT_EQ(packet->capacity(), packet->size());
}

} // namespace
