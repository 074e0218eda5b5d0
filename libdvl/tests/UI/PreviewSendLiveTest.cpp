// Link previews on the road of sending, against the service stand-in and
// real pages (support::PagesPeer): the chat's messages go out in order after
// the previews of the first, which travel as its "urls" application meta
// to the other member; a preview that fails (404, not HTML, no title, a
// server that trickles) never holds the later messages; the pre-processor's
// own deadline; previews the message already carries load nothing; an edit
// that drops a link while it loads; and a message already being sent that
// gets its previews through its send action.

#include "ChatsLiveFixture.h"

#include "ASIO/TargetAddressPolicy.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/OGMetaLoader.h"
#include "support/PagesPeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace livetest;
using DVL::UI::OGMetaLoader;

support::PagesPeer& pages()
{
    static support::PagesPeer peer;
    return peer;
}

// A chat message as the service got it: text and application meta.
using Sent = std::pair<std::string, std::string>;

class PreviewSendLive : public ChatsLive
{
protected:
    void SetUp() override
    {
        pages();
        ASIO::TargetAddressPolicy::allowLocalTargets(true);
        ChatsLive::SetUp();
        openBoth(kTeam);
        peer().skipAll();
    }
    void TearDown() override
    {
        ASIO::TargetAddressPolicy::allowLocalTargets(false);
        OGMetaLoader::setTimings({});
    }

    // The next count chat messages (new ones and edits) the service got.
    static std::vector<Sent> sent(size_t count)
    {
        std::vector<Sent> out;
        for (size_t i = 0; i < count; ++i) {
            const JSON::Object& packet = peer().waitFor(ServicePeer::packet(18));
            out.emplace_back(ServicePeer::text(packet, 15), ServicePeer::text(packet, 57));
        }
        return out;
    }

    // The "urls" meta of one preview of the /og page.
    static std::string ogMeta(const std::string& link)
    {
        return R"({"urls":[{"url":")" + link +
               R"(","title":"OG title","description":"OG description","img":"https://img.example/og.png"}]})";
    }
};

TEST_F(PreviewSendLive, MessagesGoInOrderAfterTheirPreviews)
{
    const std::string link = pages().http("/slow?delay=0.5&page=/og");
    const size_t held = alice.with(kTeam, [&](LiveChat& c) {
        c.sendText("see " + link);
        c.sendText("then this");
        return c.messages().lockedQueueSize();
    });
    EXPECT_EQ(held, 2u);
    EXPECT_EQ(sent(2), (std::vector<Sent>{{"see " + link, ogMeta(link)}, {"then this", ""}}));
    EXPECT_EQ(pages().requests("/slow?delay=0.5&page=/og"), 1u);
    // The other member gets the previews with the message.
    ASSERT_TRUE(bob.sees(kTeam, "new then this from " + std::to_string(kAlice)));
    const std::string received = bob.with(kTeam, [&](LiveChat& c) {
        const AMessage* m = c.messages().newest()->next();
        return std::string(m->appMeta().c_str(), static_cast<size_t>(m->appMeta().length()));
    });
    EXPECT_EQ(received, ogMeta(link));
}

// However a preview fails, its message goes without "urls", and the
// message after it follows.
TEST_F(PreviewSendLive, FailedPreviewsNeverHoldLaterMessages)
{
    OGMetaLoader::setTimings({.ioTimeoutSec = 20, .loadDeadlineMs = 1000, .processorDeadlineMs = 40000});
    for (const char* path : {"/missing", "/png", "/none", "/drip?every=0.3"}) {
        const std::string first = "fails " + pages().http(path);
        const std::string second = std::string("after ") + path;
        alice.with(kTeam, [&](LiveChat& c) {
            c.sendText(first);
            c.sendText(second);
            return 0;
        });
        EXPECT_EQ(sent(2), (std::vector<Sent>{{first, ""}, {second, ""}})) << path;
    }
}

// Loads that would run for their full 30 s are given up by the
// pre-processor's own deadline: the message goes without them.
TEST_F(PreviewSendLive, PreProcessorDeadlineSendsWithoutThePreviews)
{
    OGMetaLoader::setTimings({.ioTimeoutSec = 20, .loadDeadlineMs = 30000, .processorDeadlineMs = 800});
    const std::string text = "slow " + pages().http("/drip?every=0.3&case=processor");
    const auto start = std::chrono::steady_clock::now();
    alice.with(kTeam, [&](LiveChat& c) {
        c.sendText(text);
        c.sendText("next");
        return 0;
    });
    EXPECT_EQ(sent(2), (std::vector<Sent>{{text, ""}, {"next", ""}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_TRUE(pages().waitForDripEnd(support::kPatienceMs)); // the load was ended too
}

// Previews already in the message's application meta are taken as they
// are: no page is loaded, and the other members of the meta stay.
TEST_F(PreviewSendLive, PreviewsTheMessageCarriesLoadNothing)
{
    const std::string link = pages().http("/og?case=seeded");
    const std::string seeded = R"({"urls":[{"url":")" + link + R"(","title":"Seeded"}],"x":1})";
    alice.with(kTeam, [&](LiveChat& c) {
        DVL::UI::SendMessageRequest request;
        request.appendText("again " + link);
        request.appMeta = seeded;
        return c.sendMessage(request) != nullptr;
    });
    // Merged into the meta there was, whose members are written in key
    // order, those of the previews too.
    const std::string written =
        R"({"urls":[{"description":"","img":"","title":"Seeded","url":")" + link + R"("}],"x":1})";
    EXPECT_EQ(sent(1), (std::vector<Sent>{{"again " + link, written}}));
    EXPECT_EQ(pages().requests("/og?case=seeded"), 0u);
}

// An edit that drops the link while its page still loads: the message
// waits for that load all the same, then goes once, edited, without it.
TEST_F(PreviewSendLive, EditDroppingALinkWhileItLoads)
{
    const std::string link = pages().http("/slow?delay=0.5&page=/og&case=edit");
    alice.with(kTeam, [&](LiveChat& c) {
        AMessage* m = c.sendText("draft " + link);
        c.editMessage(m, "final, no link");
        return 0;
    });
    EXPECT_EQ(sent(1), (std::vector<Sent>{{"final, no link", ""}}));
    EXPECT_EQ(pages().requests("/slow?delay=0.5&page=/og&case=edit"), 1u);
    EXPECT_EQ(peer().tryWaitFor(ServicePeer::packet(18), 300), nullptr);
}

// A message already on its way gets a link by an edit: its previews go to
// the send action, which sends them with the edit once the first answer
// came.
TEST_F(PreviewSendLive, MessageBeingSentGetsItsPreviewsThroughTheAction)
{
    peer().command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"delay":1.5,"count":1})");
    const std::string link = pages().http("/og?case=action");
    alice.with(kTeam, [&](LiveChat& c) {
        AMessage* m = c.sendText("draft");
        c.editMessage(m, "now with " + link);
        return 0;
    });
    EXPECT_EQ(sent(2), (std::vector<Sent>{{"draft", ""}, {"now with " + link, ogMeta(link)}}));
    peer().command(R"({"cmd":"clear_rules"})");
}

} // namespace
