// The client's debug-console commands through an in-process console
// session (an AppDebug on a memory stream, driven by the test's thread)
// against a client logged in to the service stand-in: golden replies of
// the fourteen commands, the chat-id forms, and the asynchronous commands
// ending when their steps are dropped, cannot run or take too long.

#include "UIHarness.h"

#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/MessageSearch.h"
#include "DVL/UI/Chats/MessageSearchResult.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Client/DebugPlugin.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Protocols/AppDebug.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"
#include "support/ServicePeer.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using DVL::DVLDbgPlugin;
using DVL::UI::NetClient;
using support::MemoryStream;
using testing::HasSubstr;
using testing::StartsWith;
using uitest::Harness;
using uitest::TestClient;

constexpr uint64_t kMe = 1001;
// The end of a reply is recognised by these five characters, so the literal 5 in Console::type()
// must change together with this text.
const char kPrompt[] = "cmd> ";
const char kNotSelected[] = "ERROR: DVL client not selected\r\n";
const char kNoArgument[] = "ERROR: Requested vector element 0 but size is 0\r\n";

// The text of %p differs between platforms, so the expected line is formatted at run time from the
// live object instead of being written out.
std::string listLine(const NetClient& nc)
{
    char text[128];
    std::snprintf(text, sizeof text, "Client #%u %p\r\n", nc.serial(), static_cast<const void*>(&nc));
    return text;
}

// One console session in the process: lines in, replies out.
class Console
{
public:
    // m_io is declared before m_stream, so it exists when the stream is created on it and is
    // destroyed after it.
    Console() : m_stream(MemoryStream::create(m_io, new Protocols::AppDebug(4096), "console"))
    {
        EXPECT_TRUE(support::runOn(m_io, [this] { m_stream->connect(); }));
        MemoryStream::run(m_io);
        // Whatever the session wrote on connecting is dropped; a prompt left in the buffer would
        // end the first type() before its reply came.
        m_stream->clearWritten();
    }
    ~Console()
    {
        EXPECT_TRUE(support::runOn(m_io, [this] { m_stream->close(); }));
        MemoryStream::closeAndRun(m_io, m_stream);
    }

    // The reply to the line, without its prompt; the session's loop runs on
    // this thread until the prompt comes (replies of other threads are
    // posted to it).
    std::string type(const std::string& line)
    {
        m_stream->feed(line + "\r\n");
        const bool prompted = support::waitUntil([&] {
            MemoryStream::run(m_io);
            const std::string& out = m_stream->written();
            // The size is tested first because out.size() - 5 would wrap round on a shorter
            // buffer. Comparing just the tail lets a reply that arrives in pieces collect until
            // the prompt closes it.
            return out.size() >= 5 && out.compare(out.size() - 5, 5, kPrompt) == 0;
        });
        std::string reply = m_stream->written();
        m_stream->clearWritten();
        // After a timeout the text gathered so far is returned with a mark, so the failed
        // comparison shows it. Otherwise the five prompt characters are cut off: the 11 characters
        // of "DONE\r\ncmd> " become the 6 of "DONE\r\n".
        if (!prompted)
            return "<no prompt> " + reply;
        return reply.substr(0, reply.size() - 5);
    }

private:
    boost::asio::io_context m_io;
    MemoryStream::Ptr m_stream;
};

// Tests start with a client that is not logged in; those that need a live model call connect() and
// then select(), since most commands answer for the selected client.
class DebugPlugin : public ::testing::Test
{
protected:
    DebugPlugin() { uitest::fillPacketTables(); }
    // The selection is static and would outlive the fixture. This body runs before the members are
    // destroyed, so the selection goes while the client still exists.
    ~DebugPlugin() override { DVLDbgPlugin::clearSelection(); }

    // The service must know the account and Bob before the client logs in, hence the order. The
    // function returns void because gtest's ASSERT macros need that.
    void connect()
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t1"})");
        peer.command(R"({"cmd":"directory_user","uid":2002,"name":"Bob"})");
        h.onUI([&](TestClient& c) { c.connect(Harness::settings(peer.port()), true); });
        ASSERT_TRUE(support::waitUntil([&] { return h.client().readyCount.load() == 1; }));
    }
    NetClient& bridge() { return *h.client().netClient(); }
    std::string select() { return console.type("dvl_select " + std::to_string(bridge().serial())); }
    // Runs fn on the network loop and hands back the text it appended. Resolver dumps go through
    // here, as they write to a std::string.
    template <class Fn>
    std::string onNet(Fn fn)
    {
        return h.net().run([&] {
            std::string out;
            fn(out);
            return out;
        });
    }
    // The UI loop's counterpart of onNet(), for dumps that write to a stream. The result is text
    // only, so a yes or no has to be passed back as a string.
    template <class Fn>
    std::string onUI(Fn fn)
    {
        return h.ui().run([&] {
            std::ostringstream out;
            fn(out);
            return out.str();
        });
    }

    // Members are built in this order and destroyed in reverse: the console session ends before
    // the client does, and the plugin outlives both.
    DVLDbgPlugin plugin;
    support::ServicePeer peer;
    Harness h{nullptr, withContactsLists()};
    Console console;

private:
    // Personas with a contacts list, for the user look-up's contact part.
    class ListPersona : public uitest::TestPersona
    {
    public:
        using TestPersona::TestPersona;

    protected:
        DVL::UI::AContactsList* createContactsList() override
        {
            return new DVL::UI::AContactsList(netClient(), clientNumber());
        }
    };
    // Static, because it is called while the member h is being initialised.
    static TestClient::ModelFactories withContactsLists()
    {
        TestClient::ModelFactories models;
        models.persona = [](NetClient& nc, uint64_t account) { return new ListPersona(nc, account); };
        return models;
    }
};

TEST_F(DebugPlugin, HelpMemstatListAndSelect)
{
    const std::string help = console.type("help");
    EXPECT_THAT(help, HasSubstr("--- DVL plugin commands ---\r\n"
                                "  dvl_list          - list active Direct Voice Link Clients\r\n"
                                "  dvl_select <id>   - select specific client for future commands.\r\n"
                                "                      '0' for \"unselect\".\r\n"));
    EXPECT_THAT(help, HasSubstr("  dvl_cup_info [uid] - show contact users priority info\r\n"
                                "  dvl_force_ac_refresh - force refresh acess token\r\n"));
    // The counts depend on what is alive in the process, so the patterns fix the labels and their
    // alignment and leave the digits open.
    const std::string mem = console.type("memstat");
    EXPECT_THAT(mem, testing::ContainsRegex("  DVL::Personas           : [0-9]+\r\n"
                                            "  DVL::Chats              : [0-9]+\r\n"));
    EXPECT_THAT(mem, testing::ContainsRegex("  DVL::ObjectInfos        : [0-9]+\r\n"
                                            "  DVL::BaseRequests       : [0-9]+\r\n"));

    // The whole reply must equal one line, so no other client may be alive in the process at this
    // point.
    EXPECT_EQ(console.type("dvl_list"), listLine(bridge()));
    EXPECT_EQ(console.type("dvl_select 999"), "Client 999 not found\r\n");
    EXPECT_EQ(select(), "Client " + std::to_string(bridge().serial()) + " selected\r\n");
    EXPECT_EQ(console.type("dvl_select 0"), ""); // drops the selection
    EXPECT_EQ(console.type("dvl_cup_info"), kNotSelected);
    select();
    EXPECT_EQ(console.type("dvl_select"), kNoArgument); // dropped first
    // This reply proves that the failed "dvl_select" above cleared the selection before it looked
    // for its argument.
    EXPECT_EQ(console.type("dvl_chat_test01"), kNotSelected);
    EXPECT_EQ(console.type("dvl_resolver_group 1"), "ERROR: Unknown command 'dvl_resolver_group'. Try 'help'\r\n");
}

// The memory report counts what the chat model holds: history chunks and
// segments, searches and their results, and chat actions, as each class
// counts itself.
TEST_F(DebugPlugin, MemoryReportCountsTheChatModel)
{
    using namespace DVL::UI;
    // Declared outside the lambda so that the objects stay alive while the report is taken; they
    // are filled and released on the UI loop.
    RefObj::Ptr<ASearchRequest> search;
    RefObj::Ptr<ASearchResult> result;
    RefObj::Ptr<AChat> chat;
    h.onUI([&](TestClient& c) {
        APersona* persona = c.mainPersona();
        const DVL::UserChatID id{ZWT::ChatID(0x1000000000000D01ull, 3), persona->account()};
        RefObj::Ptr<AChatInfo> info(new AChatInfo(id, 2));
        chat.attach(new AChat(info.get(), persona));
        // The message gives the history something to count, and newest(), dereferenced below for
        // the search result, needs it to exist.
        chat->sendText("counted");
        chat->setTitle("counted too");
        search.attach(new ASearchRequest(*persona, id.chat));
        result.attach(new ASearchResult(*persona, id.chat, *chat->messages().newest()));
    });
    // Rebuilds one report line with the name padded to 19 characters: "HistoryChunks" has 13, so
    // six spaces follow before the colon. The longest line, with a ten-digit count, takes 40
    // characters and fits the buffer.
    const auto line = [](const char* name, uint32_t count) {
        char text[64];
        std::snprintf(text, sizeof text, "  DVL::%-19s: %u\r\n", name, count);
        return std::string(text);
    };
    const std::string mem = console.type("memstat");
    // The counters are read after the report, so the comparison holds only if none of these
    // objects is created or freed in between.
    const uint32_t counts[] = {MessagesHistoryChunk::liveCount(), MessagesHistorySegment::liveCount(),
                               ASearchRequest::liveCount(), ASearchResult::liveCount(), ChatAction::liveCount()};
    // A zero would let the comparison pass without showing that the class counts anything.
    for (uint32_t count : counts)
        EXPECT_NE(count, 0u);
    // Joined into one string, these four lines must stand next to each other in this order; the
    // place of the ChatActions line is left open.
    EXPECT_THAT(mem, HasSubstr(line("HistoryChunks", counts[0]) + line("HistorySegments", counts[1]) +
                               line("SearchRequests", counts[2]) + line("SearchResults", counts[3])));
    EXPECT_THAT(mem, HasSubstr(line("ChatActions", counts[4])));
    // The references are dropped here, on the UI loop, rather than by the destructors on the
    // test's thread. The search is closed before its last reference here goes.
    h.onUI([&](TestClient&) {
        result.reset();
        search->close();
        search.reset();
        chat.reset();
    });
}

// Every command that needs a selection, before any was made; a missing
// argument is reported first.
TEST_F(DebugPlugin, CommandsWithoutSelectionOrArgument)
{
    // The arguments name nothing that exists, yet the reply is the selection error, so the
    // selection is checked before anything is looked up.
    for (const char* line : {"dvl_info", "dvl_resolver_info", "dvl_resolver_user 5", "dvl_persona_list",
                             "dvl_persona_info 5", "dvl_persona_chats 5", "dvl_chat_info ab",
                             "dvl_chat_invalidate x@1", "dvl_chat_history x@1", "dvl_chat_test01",
                             "dvl_cup_info 7", "dvl_force_ac_refresh"})
        EXPECT_EQ(console.type(line), kNotSelected) << line;
    // "dvl_cup_info" is not in this list because its argument is optional.
    for (const char* line : {"dvl_resolver_user", "dvl_persona_info", "dvl_persona_chats", "dvl_chat_info",
                             "dvl_chat_invalidate", "dvl_chat_history"})
        EXPECT_EQ(console.type(line), kNoArgument) << line;
}

// Expected texts come from the same dump functions, called directly on the loop that owns the
// object. The test thus checks which dumps a command joins and in what order, and needs the model
// to stay unchanged between dump and command.
TEST_F(DebugPlugin, DumpsOfTheLiveModel)
{
    connect();
    select();
    const std::string bridgeDump = onUI([&](std::ostream& out) { bridge().dump(out); });
    const std::string clientDump = onUI([&](std::ostream& out) { h.client().dump(out); });
    EXPECT_EQ(console.type("dvl_info"), bridgeDump + clientDump);
    EXPECT_THAT(bridgeDump, HasSubstr("alive: YES, connected: YES\r\n"));

    DVL::UI::Resolver* main = bridge().mainResolver();
    EXPECT_EQ(console.type("dvl_resolver_info"), onNet([&](std::string& out) { main->dump(out); }));
    EXPECT_EQ(console.type("dvl_persona_list"), onNet([&](std::string& out) { main->dumpState(out); }));

    const std::string sep = "\r\n  -----------------------------------------\r\n\r\n";
    // The resolver can dump user 2002, but nothing has brought that user into the main persona's
    // lists, so both UI sections report "not found".
    const std::string userDump = onNet([&](std::string& out) { main->dumpUser(out, 2002); });
    EXPECT_EQ(console.type("dvl_resolver_user 2002"), userDump + sep + "UI user 2002 not found for main persona\r\n" +
                                                           sep + "UI contact for UID 2002 not found for main persona\r\n");
    const std::string personaDump = onUI([&](std::ostream& out) { h.client().mainPersona()->dump(out); });
    // "0x" has no digits after its prefix, and the reply is the one for the main persona: the
    // resolver's dump, then the UI persona's.
    EXPECT_EQ(console.type("dvl_persona_info 0x"), onNet([&](std::string& out) { main->dump(out); }) + sep + personaDump);
    EXPECT_EQ(console.type("dvl_persona_chats 1001"), "Total: 0 chats\r\n");
    EXPECT_EQ(console.type("dvl_persona_chats 4242"), "Persona 4242 not found\r\n");

    EXPECT_EQ(console.type("dvl_chat_history 00@1001"), "Chat P:0:0@1001 not found\r\n");
    // Without an "@" part the owner shown here is 0, while "dvl_chat_info" fills in the main
    // account (see ChatIdForms).
    EXPECT_EQ(console.type("dvl_chat_history 11111111111111111111111111111111"), "Chat P:0:0@0 not found\r\n");
    EXPECT_EQ(console.type("dvl_chat_invalidate abc"), "");
    const uint32_t entries = static_cast<uint32_t>(bridge().userPriority().size());
    std::string priorities;
    bridge().userPriority().dump(priorities);
    EXPECT_EQ(console.type("dvl_cup_info ignored"),
              "Contacts Users Priority (" + std::to_string(entries) + "):\r\n" + priorities);
    EXPECT_EQ(console.type("dvl_force_ac_refresh"), "DONE\r\n");
    EXPECT_EQ(console.type("dvl_chat_test01"), "");
    // The command's reply is empty, so its outcome is looked for in the resolver. The lock may
    // come after the prompt, hence the polling, and it is read on the network loop.
    EXPECT_TRUE(support::waitUntil([&] { return h.net().run([&] { return main->isLocked(); }); }));
}

// The user look-up answers with the main persona's contact of the user.
TEST_F(DebugPlugin, UserLookUpFindsTheContact)
{
    connect();
    select();
    const std::string sep = "\r\n  -----------------------------------------\r\n\r\n";
    h.onUI([&](TestClient& c) {
        // The name differs from the directory's "Bob", so the contact's dump can be told from the
        // user's.
        DVL::UI::ContactInfo entry;
        entry.contactId = 5;
        entry.userId = 2002;
        entry.name = "Bob B";
        c.mainPersona()->contactsList()->applyContactRecord(entry);
    });
    // The user the entry named is resolved (the directory's "Bob") first.
    ASSERT_TRUE(support::waitUntil([&] {
        // The Existing look-up may return null until the user is known, so the pointer is tested
        // before isSynced().
        return onUI([&](std::ostream& out) {
                   DVL::UI::AUser* user =
                       h.client().mainPersona()->usersList()->findOrCreateUser(2002, DVL::UI::AUsersList::Existing);
                   out << (user && user->isSynced() ? "yes" : "");
               }) == "yes";
    }));
    // Built in the order of the reply: separator, user, separator, contact. The wait above ensures
    // that the user is there to be dereferenced.
    const std::string uiPart = onUI([&](std::ostream& out) {
        std::string text = sep;
        h.client().mainPersona()->usersList()->findOrCreateUser(2002, DVL::UI::AUsersList::Existing)->dump(text);
        text += sep;
        h.client().mainPersona()->contactsList()->findContact(2002, false)->dump(text);
        out << text;
    });
    // These check the contents themselves; the final comparison alone would pass if both sides
    // lacked the contact's fields.
    EXPECT_THAT(uiPart, HasSubstr("Contact id   : 5\r\nUser    id   : 2002\r\n"));
    EXPECT_THAT(uiPart, HasSubstr("AB name      : [Bob B]\r\n"));
    DVL::UI::Resolver* main = bridge().mainResolver();
    const std::string userDump = onNet([&](std::string& out) { main->dumpUser(out, 2002); });
    EXPECT_EQ(console.type("dvl_resolver_user 2002"), userDump + uiPart);
}

// The six forms of a chat id, as "dvl_chat_info" reads them (owner: the
// bridge's main account).
TEST_F(DebugPlugin, ChatIdForms)
{
    connect();
    select();
    // The 32-digit form is read as two little-endian 64-bit halves: 02 00 00 00 00 00 00 10 gives
    // 1000000000000002 and 88 00 00 00 00 00 00 FF gives FF00000000000088. Dashes in the usual
    // UUID places change nothing, but an "x" in place of one, or 16 digits alone, gives the zero
    // id P:0:0.
    struct Case
    {
        // In "p:5:3" the two parts are printed the other way round, as P:3:5; with one part
        // missing the id is zero. A "+" marks a decimal phone number: 15550100 is ED4694 in hex,
        // and bit 56 is set on top, giving 100000000ED4694.
        const char* text;
        const char* chat;
    } cases[] = {
        {"ab", "P:0:0"},
        {"p:5:3", "P:3:5"},
        {"p:5", "P:0:0"},
        {"p:+15550100:7", "P:7:100000000ED4694"},
        {"G:1000000000000002:9A@77", "G:1000000000000002:9A"},
        {"020000000000001088000000000000FF", "G:1000000000000002:FF00000000000088"},
        {"02000000-0000-0010-8800-0000000000ff", "G:1000000000000002:FF00000000000088"},
        {"02000000x0000-0010-8800-0000000000ff", "P:0:0"},
        {"0200000000000010", "P:0:0"},
    };
    // No chat has to exist, because the "not found" reply repeats the id as it was parsed. The
    // owner is the main account even for the text ending in "@77".
    for (const Case& c : cases)
        EXPECT_EQ(console.type(std::string("dvl_chat_info ") + c.text),
                  std::string("\r\nChat ") + c.chat + "@" + std::to_string(kMe) + " not found in UI client\r\n")
            << c.text;
}

// An asynchronous command always ends: with what it has when its UI step
// is dropped, with an error when the network loop cannot run its step.
TEST_F(DebugPlugin, AsynchronousCommandsAlwaysEnd)
{
    // Selected before the close, so the commands below still reach the bridge after its client has
    // closed.
    select();
    h.close();
    // The bridge's part is printed and the client's, which needs the UI step, is absent. The two
    // commands after it have nothing to show without their dropped step and reply with an empty
    // text.
    EXPECT_THAT(console.type("dvl_info"), testing::MatchesRegex("DVL::UI::NetClient\\[0x[0-9a-f]+\\] id #[0-9]+\r\n"
                                                                "Flags: 0x00000003, alive: NO, connected: NO\r\n"));
    EXPECT_EQ(console.type("dvl_persona_chats 0"), "");
    EXPECT_EQ(console.type("dvl_resolver_info"), "");

    // One loop is stopped and the other is simply not run by any thread, so a step posted to it
    // waits for ever. Both are declared outside the for loop and so outlive the clients built on
    // them.
    boost::asio::io_context stopped, idle;
    stopped.stop();
    for (boost::asio::io_context* io : {&stopped, &idle}) {
        RefObj::Ptr<TestClient> app;
        h.ui().run([&] { app.attach(new TestClient(*io, h.ui())); });
        const std::string id = std::to_string(app->netClient()->serial());
        EXPECT_EQ(console.type("dvl_select " + id), "Client " + id + " selected\r\n");
        // Shortened so that the idle case ends quickly; the value also appears in the expected
        // message. The stopped loop is reported as such instead of as a timeout.
        plugin.setCommandTimeout(std::chrono::milliseconds(50));
        const std::string expected = io == &stopped
                                         ? "ERROR: DVL client " + id + " network loop is stopped\r\n"
                                         : "ERROR: Command [dvl_resolver_info] did not complete in 50 ms\r\n";
        EXPECT_EQ(console.type("dvl_resolver_info"), expected);
        // The selection is dropped before the client it points to is destroyed.
        DVLDbgPlugin::clearSelection();
        // Ends the idle loop too before its client is destroyed; for the loop already stopped this
        // has no effect.
        io->stop();
        h.ui().run([&] {
            app->destroy();
            app.reset();
        });
    }
}

} // namespace
