// The persona profile load against the service stand-in: the request's
// bytes, and the record read from an answer that carries every key (an
// unknown key inside a number group, unknown keys at the top, repeated
// keys, the default number with punctuation); then the default number's
// update on the UI thread.

#include "UIHarness.h"

#include "DVL/UI/Client/PersonaProfile.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/ServicePeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;

// Every key of the answer, the number group with a foreign key in its
// middle (its later entries must still be read), a foreign group at the top.
constexpr const char* kProfile = R"({"cmd":"profile","uid":1001,"raw":[
  {"k":65,"t":"u64","v":1001},
  {"k":173,"t":"u64","v":17300000001},{"k":83,"t":"u64","v":8300000002},
  {"k":3,"t":"str","v":"Alice A"},{"k":90,"t":"str","v":"t90"},{"k":89,"t":"str","v":"t89"},
  {"k":10,"t":"str","v":"t10"},{"k":197,"t":"str","v":"bells"},{"k":174,"t":"str","v":"t174"},
  {"k":141,"t":"str","v":"t141"},{"k":176,"t":"chatid","v":"00112233445566778899aabbccddeeff"},
  {"k":162,"t":"u32","v":162},{"k":175,"t":"u32","v":175},{"k":56,"t":"u32","v":56},
  {"k":71,"t":"group","items":[{"k":173,"t":"u64","v":1},{"k":92,"t":"str","v":"15550100"}]},
  {"k":71,"t":"group","items":[{"k":173,"t":"u64","v":2},{"k":77,"t":"u32","v":9},
     {"k":92,"t":"str","v":"15550199"},{"k":97,"t":"str","v":"mobile"},{"k":101,"t":"str","v":"t101"},
     {"k":102,"t":"u32","v":102},{"k":94,"t":"u32","v":94}]},
  {"k":182,"t":"str","v":"+1 (555) 01-99"},
  {"k":107,"t":"group","items":[{"k":1,"t":"str","v":"sid"},{"k":102,"t":"u32","v":4}]},
  {"k":221,"t":"group","items":[{"k":65,"t":"u64","v":2002},{"k":49,"t":"u32","v":3}]},
  {"k":300,"t":"group","items":[{"k":3,"t":"str","v":"not the name"}]},
  {"k":301,"t":"u32","v":1},
  {"k":10,"t":"str","v":"t10-again"},
  {"k":221,"t":"group","items":[{"k":65,"t":"u64","v":3003}]}
]})";

class ProfileLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        std::string line = kProfile; // one command per line
        std::erase(line, '\n');
        peer.command(line);
    }

    // Connects and waits until the main persona's profile is loaded; returns
    // a copy of it.
    DVL::UI::PersonaProfileInfo load()
    {
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        EXPECT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
        DVL::UI::PersonaProfileInfo info;
        h.onUI([&](TestClient& c) { info = c.mainPersona()->profile()->info(); });
        return info;
    }

    support::ServicePeer peer;
    Harness h;
};

TEST_F(ProfileLoad, RequestAndEveryAnswerKey)
{
    support::LogCapture log(Log::PNC);
    const DVL::UI::PersonaProfileInfo info = load();

    // ObjectInfo, object type 11, command 1, every other fixed field zero,
    // no entries.
    const JSON::Object& request = peer.waitFor([](const JSON::Object& r) {
        return ServicePeer::packet(36)(r) && ServicePeer::fixed(r, "object_type") == 11;
    });
    EXPECT_EQ(request.getString("fixed_hex", ""), "0b000100" + std::string(56, '0'));
    EXPECT_EQ(ServicePeer::entry(request, 1), nullptr);

    EXPECT_EQ(info.value1, 17300000001u);
    EXPECT_EQ(info.value2, 8300000002u);
    const std::string texts[] = {"Alice A", "t90", "t89", "t10-again", "bells", "t174", "t141"};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(info.texts[i], texts[i]) << i;
    EXPECT_EQ(info.ringtone(), "bells");
    EXPECT_EQ(info.value128.toHex(), "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(info.value162 + info.value175 + info.value56, 162u + 175u + 56u);
    ASSERT_EQ(info.numbers.size(), 2u);
    EXPECT_EQ(info.numbers[0], (DVL::UI::PersonaNumberInfo{1, "15550100", "", "", 0, 0}));
    EXPECT_EQ(info.numbers[1], (DVL::UI::PersonaNumberInfo{2, "15550199", "mobile", "t101", 102, 94}));
    EXPECT_EQ(info.defaultNumber, "15550199");
    EXPECT_EQ(info.defaultIndex, 1);
    ASSERT_EQ(info.socialIds.size(), 1u);
    EXPECT_EQ(info.socialIds[0].value, "sid");
    EXPECT_EQ(info.socialIds[0].type, 4u);
    EXPECT_EQ(info.shareInfo, (std::vector<DVL::UI::PersonaShareInfo>{{2002, 3}, {3003, 0}}));

    EXPECT_EQ(log.count("PNC", "DVL::UI skip entry 0x0300004d in persona profile number info"), 1u);
    EXPECT_EQ(log.count("PNC", "DVL::UI skip entry 0x0000012c in persona profile response"), 1u);
    EXPECT_EQ(log.count("PNC", "DVL::UI skip entry 0x0300012d in persona profile response"), 1u);
}

// The default number is kept as digits: a text that differs only in
// punctuation or a leading plus is the same number; another one moves the
// index, tells the persona and is saved to the service.
TEST_F(ProfileLoad, DefaultNumberUpdate)
{
    load();
    support::LogCapture log(Log::DBG | Log::INF);
    h.onUI([](TestClient& c) { c.mainPersona()->profile()->setDefaultNumber("+1-555 (01) 99"); });
    EXPECT_EQ(log.count("DBG", "DVL::UI persona 1001 ignore same default number [15550199]"), 1u);

    h.onUI([](TestClient& c) { c.mainPersona()->profile()->setDefaultNumber("1 555 0100"); });
    EXPECT_EQ(log.count("INF", "DVL::UI persona 1001 set new default number [15550100]"), 1u);
    h.onUI([](TestClient& c) { EXPECT_EQ(c.mainPersona()->profile()->info().defaultIndex, 0); });
    const JSON::Object& save = peer.waitFor(ServicePeer::packet(41));
    EXPECT_EQ(ServicePeer::text(save, 182), "15550100");
}

// Hostile answers: a wrong entry type or a truncated entry raises the
// reader's exception; a group cut off by the end of the packet keeps what
// it held.
TEST(ProfileRecord, MalformedAnswers)
{
    auto word = [](uint32_t type, uint32_t key) {
        const uint32_t w = type << 24 | key;
        return std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* raised; // null: read
    };
    const Case cases[] = {
        {"text key as U32", word(3, 3) + std::string("\1\0\0\0", 4), "type mismatch"},
        {"truncated U64", word(5, 65) + std::string("\1\0\0\0", 4), ""},
        {"open number group", word(0, 71) + word(1, 92) + std::string("\5" "15550", 6), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DVL::UI::PersonaProfileInfo info;
        ZWT::KVReader reader(c.bytes.data(), c.bytes.size());
        if (c.raised) {
            const std::string text = support::raisedText([&] { info.read(reader); });
            EXPECT_NE(text, "");
            EXPECT_THAT(text, ::testing::HasSubstr(c.raised));
            continue;
        }
        info.read(reader);
        ASSERT_EQ(info.numbers.size(), 1u);
        EXPECT_EQ(info.numbers[0].number, "15550");
    }
}

} // namespace
