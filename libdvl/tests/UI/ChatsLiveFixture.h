#pragma once
// Two accounts (Alice and Bob) on clients of their own against one service
// stand-in, sharing a private chat and a group chat: the chats record their
// hooks as short trace lines, and the fixture opens chats, sends and waits
// for what the other client sees or the stand-in records.

#include "UIHarness.h"

#include "DVL/BaseChat.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UserChatID.h"
#include "JSON/Object.h"
#include "support/ServicePeer.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace livetest {

using DVL::UserChatID;
using DVL::UI::AChat;
using DVL::UI::AMessage;
using support::ServicePeer;
using uitest::Harness;
using uitest::TestClient;
using Trace = std::vector<std::string>;

constexpr uint64_t kAlice = 1001, kBob = 1002, kCy = 1003;
inline const ZWT::ChatID kPrivate = ZWT::ChatID::privateChat(kAlice, kBob);
inline const ZWT::ChatID kTeam(0x1000000000000A01ull, 0x42);

inline std::string textOf(const AMessage& m) { return std::string(m.text().c_str(), static_cast<size_t>(m.text().length())); }

// Records its hooks as short lines (UI thread only).
class LiveChat : public AChat
{
public:
    using AChat::AChat;

    void onNewMessage(AMessage* m, bool) override
    {
        if (m->kind() == DVL::UI::MessageInfo::MESSAGE)
            trace.push_back("new " + textOf(*m) + " from " + std::to_string(m->senderUid()));
        else
            trace.push_back("entry " + std::to_string(m->kind()));
    }
    void onMessageChanged(AMessage* m, bool) override { trace.push_back("changed " + textOf(*m)); }
    void onMessageRemoved(AMessage* m) override { trace.push_back("removed " + textOf(*m)); }
    void onMessageSent(AMessage* m, uint64_t, bool) override { trace.push_back("sent " + textOf(*m)); }
    void onMessageSentFailed(AMessage* m, const std::string&) override { trace.push_back("failed " + textOf(*m)); }
    void onMemberAdded(DVL::UI::AMember* m, uint32_t) override { trace.push_back("added " + std::to_string(m->uid())); }
    void onMemberRemoved(DVL::UI::AMember* m) override { trace.push_back("gone " + std::to_string(m->uid())); }
    void onMemberMRSChanged(DVL::UI::AMember* m) override { trace.push_back("mrs " + std::to_string(m->uid())); }
    void onMemberTyping(DVL::UI::AMember* m) override { trace.push_back("typing " + std::to_string(m->uid())); }
    void onMemberCallState(uint64_t uid, uint32_t state) override
    {
        trace.push_back("call-state " + std::to_string(uid) + " " + std::to_string(state));
    }
    void onTitleChanged() override { trace.push_back("title " + profile().title); }
    void onInfoChanged() override { trace.push_back("info"); }

    Trace trace;
};

class LiveChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    AChat* createChat(DVL::UI::AChatInfo* info) override { return new LiveChat(info, owner()); }
};

class LivePersona : public uitest::TestPersona
{
public:
    using TestPersona::TestPersona;

protected:
    DVL::UI::BaseChatsList* createChatsList() override { return new LiveChatsList(netClient()); }
};

// One account's client on its own NET and UI loops.
struct Account
{
    explicit Account(uint64_t uid) : uid(uid), h(nullptr, models()) {}

    static TestClient::ModelFactories models()
    {
        TestClient::ModelFactories out;
        out.persona = [](DVL::UI::NetClient& nc, uint64_t account) -> DVL::UI::APersona* {
            return new LivePersona(nc, account);
        };
        return out;
    }

    DVL::UI::AChatsList& list() { return *static_cast<DVL::UI::AChatsList*>(h.client().mainPersona()->chatsList()); }

    // The chat of the list, made from the service's information on first
    // use. UI thread.
    LiveChat* chat(const ZWT::ChatID& id) { return static_cast<LiveChat*>(list().findOrCreateChat(id, false)); }

    // Runs the step with the chat on the UI thread; returns its answer.
    template <class Fn>
    auto with(const ZWT::ChatID& id, Fn fn)
    {
        return h.ui().run([&] { return fn(*chat(id)); });
    }

    // Waits until the chat's trace holds the line.
    bool sees(const ZWT::ChatID& id, const std::string& line)
    {
        return support::waitUntil([&] {
            return with(id, [&](LiveChat& c) { return std::find(c.trace.begin(), c.trace.end(), line) != c.trace.end(); });
        });
    }

    // Opens the chat and waits for its core handle.
    void open(const ZWT::ChatID& id)
    {
        with(id, [](LiveChat& c) {
            c.tryOpenChat(false);
            return 0;
        });
        ASSERT_TRUE(support::waitUntil([&] { return with(id, [](LiveChat& c) { return c.isOpen(); }); }))
            << "account " << uid;
    }

    const uint64_t uid;
    Harness h;
};

// The core call an operation's action makes, on the open chat (UI thread).
inline void sendOnCore(AChat& chat, const std::function<void(DVL::BaseChat&)>& call)
{
    ASSERT_TRUE(chat.core()) << chat.logName() << " is not open";
    call(*chat.core());
}


class ChatsLive : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        uitest::fillPacketTables();
        s_peer = new ServicePeer;
        for (const char* command : {R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})",
                                    R"({"cmd":"account","name":"bob","uid":1002,"token":"t2"})",
                                    R"({"cmd":"directory_user","uid":1001,"name":"Alice"})",
                                    R"({"cmd":"directory_user","uid":1002,"name":"Bob"})",
                                    R"({"cmd":"directory_user","uid":1003,"name":"Cy"})"})
            s_peer->command(command);
        s_peer->command(R"({"cmd":"directory_chat","chat":")" + kPrivate.toHex() +
                        R"(","version":1,"members":[1001,1002]})");
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }

    void SetUp() override
    {
        peer().skipAll();
        peer().command(R"({"cmd":"shared_chat","chat":")" + kTeam.toHex() +
                       R"(","title":"Team","version":1,"members":[1001,1002]})");
        connect(alice, "alice", "t1");
        connect(bob, "bob", "t2");
    }

    static ServicePeer& peer() { return *s_peer; }

    static void connect(Account& account, const char* login, const char* token)
    {
        account.h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer().port(), login, token), true); });
        ASSERT_TRUE(support::waitUntil([&] { return account.h.client().readyCount.load() == 1; })) << login;
    }

    // Both clients have the chat open.
    void openBoth(const ZWT::ChatID& id)
    {
        alice.open(id);
        bob.open(id);
    }

    // Alice sends the text; Bob sees it, Alice's pending message is sent;
    // its id.
    uint64_t aliceSays(const ZWT::ChatID& id, const std::string& text)
    {
        alice.with(id, [&](LiveChat& c) { return c.sendText(text) != nullptr; });
        const std::string line = "new " + text + " from " + std::to_string(kAlice);
        EXPECT_TRUE(bob.sees(id, line)) << line;
        EXPECT_TRUE(alice.sees(id, "sent " + text)) << text;
        return bob.with(id, [&](LiveChat& c) {
            const AMessage* last = c.messages().newest();
            return last && textOf(*last) == text ? last->id() : 0;
        });
    }

    // The next relay record of the packet type, from the account.
    const JSON::Object& relayed(const char* type, uint64_t from)
    {
        return peer().waitFor([=](const JSON::Object& r) {
            return r.getString("ev", "") == "relay" && r.getString("type", "") == type && r.getUInt64("from", 0) == from;
        });
    }

    inline static ServicePeer* s_peer = nullptr;
    Account alice{kAlice};
    Account bob{kBob};
};


} // namespace livetest
