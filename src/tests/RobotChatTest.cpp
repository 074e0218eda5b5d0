// The robot's chats through the built program against the service stand-in:
// a message from another account becomes a chat event, SEND-MESSAGE's JSON
// reaches the service as written, the history searches load older history
// 20 messages at a time and answer in order, failed look-ups answer on the
// command's channel, messages with local files are stored through the
// storage stand-in before they go, GET-CONTACT answers from the contacts
// list, robot timers fire, meeting invitations are answered, a meeting going
// live is reported once per live stretch, and phone-number lookups wait for
// the service's answer or come from the cache; the chat commands that answer
// nothing send the service what they stand for. Every event line the program
// writes must be valid JSON.
#include "Commands/FlowProcessor.h"
#include "EventLine.h"
#include "EventStreamCheck.h"
#include "RobotProcess.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "support/ChildProcess.h"
#include "support/ServicePeer.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using robottest::EventLine;
using robottest::kConnected;
using robottest::RobotProcess;
using support::ServicePeer;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Alice (1001, the robot's account) and Bob (1002) share this private chat.
constexpr const char* kChat = "E903000000000000EA03000000000000";
// Alice's chat with Cy (1003).
constexpr const char* kWithCy = "E903000000000000EB03000000000000";
// A group chat of Bob and Cy (1003), without Alice.
constexpr const char* kTeam = "0A000000000000104200000000000000";

class RobotChats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer.command(R"({"cmd":"account","name":"alice","uid":1001,"token":"t"})");
        peer.command(R"({"cmd":"directory_user","uid":1002,"name":"Bob"})");
    }

    void TearDown() override
    {
        if (!robot)
            return;
        robot->write("quit\n");
        robot->closeInput();
        EXPECT_EQ(robot->wait(), 0) << robot->err();
        // Every line is an event line that Python's json module reads, as
        // strict UTF-8.
        for (const std::string& item : robotest::checkStream(robot->out()))
            ASSERT_EQ(item.rfind("J ", 0), 0u) << item;
    }

    // Starts the program and logs in (with the persona filter, when given);
    // environment: NAME=value words the program runs with; options: words
    // of its command line before the "-" of standard input.
    void start(const std::string& personas = {}, const std::string& environment = {},
               const std::string& options = {})
    {
        robot = environment.empty() && options.empty()
                    ? std::make_unique<RobotProcess>(std::vector<std::string>{"-"})
                    : std::make_unique<RobotProcess>(robottest::Shell{},
                                                     environment + " exec \"$0\" " + options + " -");
        send("connect ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat alice t" +
             (personas.empty() ? "" : " " + personas));
        ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    }

    // Logs in with Cy (1003) known, and has his chat with the robot
    // (kWithCy) described, not opened.
    void startWithCysChatDescribed()
    {
        peer.command(R"({"cmd":"directory_user","uid":1003,"name":"Cy"})");
        start();
        send("get-chat-title 0 " + std::string(kWithCy) + " 1");
        waitLines(R"("Event":"ChatTitle","ChanID":1,)");
    }

    void send(const std::string& line) { robot->write(line + "\n"); }
    void sendJson(const std::string& command, const std::string& json) { send(command + " <<json\n" + json); }

    // The whole output lines holding the text, once there are at least count.
    std::vector<std::string> waitLines(const std::string& text, size_t count = 1)
    {
        return robottest::waitLines(*robot, text, count);
    }
    EventLine waitEvent(const std::string& text)
    {
        const std::vector<std::string> lines = waitLines(text);
        return EventLine(lines.empty() ? "{}" : lines.back());
    }

    // Stores count messages from Bob ("m1" oldest) in the chat's history;
    // unedited: each message's id is its time, as a message never edited
    // has (else the stand-in gives it an id of its own).
    void storeHistory(const char* chat, int count, bool unedited = false)
    {
        std::string messages;
        for (int i = 1; i <= count; ++i)
            messages += (i > 1 ? "," : "") + std::string(R"({"from":1002,"to":1001,"text":"m)") +
                        std::to_string(i) + "\"}";
        peer.command(std::string(R"({"cmd":"history","chat":")") + chat + R"(","messages":[)" + messages + "]" +
                     (unedited ? R"(,"unedited":true)" : "") + "}");
    }

    // Logs in to a service that keeps every history page to itself, gives
    // the history command and waits until its page has gone out.
    void commandWithItsPageOut(const std::string& command);
    // Logs in (with the environment) to a service with kChat's 45 messages,
    // then makes it unreachable and waits until the connection is lost.
    void loseTheServiceOnceLoggedIn(const std::string& environment);

    ServicePeer peer;
    std::unique_ptr<RobotProcess> robot;
};

// The packets the service received from the robot that name the chat,
// other than its questions about the chat (ResolveRequest), by name.
std::vector<std::string> packetsNaming(ServicePeer& peer, const std::string& chat)
{
    peer.skipAll();
    std::vector<std::string> names;
    for (const auto& record : peer.records()) {
        std::string text;
        record->write(text);
        const std::string name = record->getString("name", "");
        if (record->getString("ev", "") == "packet" && record->getString("dir", "") == "in" &&
            name != "ResolveRequest" && text.find(chat) != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST_F(RobotChats, MessageFromAnotherAccountIsAChatEventWithItsHeaders)
{
    start();
    const JSON::Object& sent =
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"to":1001,)" +
                     R"("text":"hello \"robot\"\n2nd line"})");
    const EventLine e = waitEvent(R"("Event":"ChatMessage")");
    EXPECT_EQ(e.number("MsgID"), sent.getUInt64("message_id", 0));
    EXPECT_EQ(e.header("ChatID"), kChat);
    EXPECT_EQ(e.number("ChatType"), 1u);
    EXPECT_EQ(e.header("Pending"), "false");
    EXPECT_EQ(e.number("FromUID"), 1002u);
    EXPECT_EQ(e.header("FromName"), "Bob");
    EXPECT_EQ(e.header("FromNumber"), "");
    EXPECT_EQ(e.number("PersonaUID"), 1001u);
    EXPECT_EQ(e.header("PersonaName"), "alice");
    EXPECT_FALSE(e.has("Mentions"));
    EXPECT_EQ(e.body(), "hello \"robot\"\n2nd line");
    // The headers in their order, the chat id once (as the chat event's own).
    const std::string line = waitLines(R"("Event":"ChatMessage")").front();
    EXPECT_EQ(line.rfind(std::string(R"({"headers":{"Event":"ChatMessage","ChatID":")") + kChat +
                             R"(","MsgID":)",
                         0),
              0u)
        << line;
    EXPECT_EQ(line.find(R"("ChatID")", line.find(R"("ChatID")") + 1), std::string::npos) << line;
    EXPECT_THAT(line, HasSubstr(R"(,"MsgOID":)"));
    EXPECT_THAT(line, HasSubstr(R"(,"ChatType":1,"ChatTitle":"",)"
                                R"("Pending":false,"MDSCode":"","FromUID":1002,"FromName":"Bob","FromNumber":"",)"
                                R"("PersonaUID":1001,"PersonaName":"alice","PersonaNumber":""},"body":)"));
}

TEST_F(RobotChats, ChatEventsGoToTheChatsEventChannel)
{
    support::ChildProcess consumer({"/usr/bin/python3", robotest::scriptPath("event_consumer.py")},
                                   {.errors = support::ChildProcess::Errors::Inherited});
    const std::string portLine = consumer.nextLine(robottest::kWaitMs).value_or("<none>");
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    robot = std::make_unique<RobotProcess>(std::vector<std::string>{"-"});
    send("set-handler CHANNEL 127.0.0.1:" + portLine.substr(5));
    send("connect ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat alice t");
    ASSERT_TRUE(robot->waitForOut(kConnected)) << robot->err();
    peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                 R"(","from":1002,"to":1001,"text":"on the channel"})");
    // The chat's channel opens for the persona; the event waits for a pump.
    const std::string opened = R"({"headers":{"Event":"NewChannel","ChanID":1,"Cause":"Chat","ChatID":")" +
                               std::string(kChat) + R"(","PersonaUID":1001}})";
    ASSERT_TRUE(consumer.waitForOutput(opened, robottest::kWaitMs)) << consumer.output();
    send("pump-queue 1");
    ASSERT_TRUE(consumer.waitForOutput(R"("body":"on the channel")", robottest::kWaitMs)) << consumer.output();
    const std::string out = consumer.output();
    EXPECT_THAT(out, HasSubstr(R"(1 J {"headers":{"Event":"ChatMessage","ChatID":")" + std::string(kChat) +
                               R"(","MsgID":)"));
    EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessage").size(), 0u) << robot->out();
    consumer.closeInput();
    consumer.waitExit(5000);
}

// One row: the send-message JSON and what the service receives: the text
// (key 15), app meta (57), alternative text (64), the mention items of key 58
// as "value:uid" and the style records of key 170 as "tag@offset[=value]".
struct SendCase
{
    const char* name;
    const char* json;
    const char* text;
    const char* appMeta;
    const char* altText;
    std::vector<std::string> mentions;
    std::vector<std::string> styles;
};

const SendCase kSends[] = {
    {"plain text", R"({"text":"hello"})", "hello", "", "", {}, {}},
    {"tag markup (format 2)", R"({"text":"<b>bold</b> and <i>it</i>","format":2})", "bold and it", "", "", {},
     {"1@0", "0@4", "2@9", "0@11"}},
    {"Markdown (format 3)", R"j({"text":"# Plan: **now** see [docs](https://d.x)","format":3})j",
     " Plan: now see docs", "", "", {},
     {"1@0", "0@5", "1@7", "0@10", "4@15=https://d.x", "0@19"}},
    {"format 3, then chan: the integer keys keep their own fields", R"({"format":3,"chan":1,"text":"**x**"})", "x",
     "", "", {}, {"1@0", "0@1"}},
    {"chan, then format", R"({"chan":7,"text":"**x**","format":"3rd"})", "x", "", "", {}, {"1@0", "0@1"}},
    {"another format sends the text as it is", R"({"text":"**x** <b>y</b>","format":5})", "**x** <b>y</b>", "", "",
     {}, {}},
    {"app meta and alternative text", R"({"text":"t","app_meta":"{\"k\":1}","alt_text":"alt","wait":false})", "t",
     R"({"k":1})", "alt", {}, {}},
    {"mentions inside a string; one without a uid is dropped",
     R"({"text":"hi Bob","mentions":"[{\"uid\":1002,\"offset\":3,\"length\":3},{\"offset\":0,\"length\":2}]"})",
     "hi Bob", "", "", {"3:1002"}, {}},
    {"mentions given as an array value are skipped",
     R"({"text":"hi","mentions":[{"uid":1002,"offset":0,"length":2}]})", "hi", "", "", {}, {}},
    {"a null text leaves the text empty, unknown keys are ignored", R"({"text":null,"x":{"y":[1]},"alt_text":"a"})",
     "", "", "a", {}, {}},
};

std::vector<std::string> mentionItems(const JSON::Object& record)
{
    std::vector<std::string> out;
    for (const JSON::Entry* e : record.safeArray("mentions").elements()) {
        const auto& item = static_cast<const JSON::Object&>(*e);
        out.push_back(std::to_string(item.getUInt64("value", 0)) + ":" + std::to_string(item.getUInt64("uid", 0)));
    }
    return out;
}

std::vector<std::string> styleRecords(const JSON::Object& record)
{
    std::vector<std::string> out;
    for (const JSON::Entry* e : record.safeArray("styles").elements()) {
        const auto& style = static_cast<const JSON::Object&>(*e);
        std::string text = std::to_string(style.getUInt("tag", 0)) + "@" + std::to_string(style.getUInt("offset", 0));
        if (style.find("value"))
            text += "=" + style.getString("value", "");
        out.push_back(text);
    }
    return out;
}

TEST_F(RobotChats, SendMessageJsonReachesTheServiceAsWritten)
{
    start();
    uint32_t context = 10;
    for (const SendCase& c : kSends) {
        SCOPED_TRACE(c.name);
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(++context), c.json);
        const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
        EXPECT_EQ(record.getString("chat", ""), kChat);
        EXPECT_EQ(record.getUInt64("uid", 0), 1001u);
        const JSON::Object& texts = record.safeObject("texts");
        EXPECT_EQ(texts.getString("15", ""), c.text);
        EXPECT_EQ(texts.getString("57", ""), c.appMeta);
        EXPECT_EQ(texts.getString("64", ""), c.altText);
        EXPECT_FALSE(record.find("mentions_error") || record.find("styles_error")) << c.json;
        EXPECT_EQ(mentionItems(record), c.mentions);
        EXPECT_EQ(styleRecords(record), c.styles);
        // The command's answer names the new message.
        const EventLine id = waitEvent(R"("Event":"ChatMessageObjectId","ChanID":)" + std::to_string(context) + ",");
        EXPECT_EQ(id.header("ChatID"), kChat);
        EXPECT_EQ(id.number("MsgId") >> 32, 0x7FFFFFFFu) << "pending until the service answers";
    }
    // Each went out once and was confirmed on the chat's channel.
    EXPECT_EQ(waitLines(R"({"headers":{"Event":"ChatMessageSent","ChatID")", std::size(kSends)).size(),
              std::size(kSends));
}

// Messages with local files, with the login's storage configuration
// naming the storage stand-in: each file is stored in turn and the message
// reaches the service with the attachment meta carrying each file's SID
// and publish URI; a storage refusal fails the message on the command's
// channel, and the files after it are never tried.
class RobotAttachments : public RobotChats
{
protected:
    void SetUp() override
    {
        RobotChats::SetUp();
        peer.command(R"({"cmd":"login","storage":{"url":")" + storage.storageURL() +
                     R"(","container":"robot-files","auth":"storage-token","ttl":86400}})");
    }

    // The next stored file's size and the SID the stand-in gave it.
    std::pair<uint64_t, std::string> nextStored()
    {
        const JSON::Object& up = storage.waitFor(support::StoragePeer::event("upload"));
        const JSON::Entry* data = up.safeArray("parts").at(0);
        const uint64_t size = data && data->type() == JSON::TypeObject
                                  ? static_cast<const JSON::Object*>(data)->getUInt64("size", 0)
                                  : 0;
        return {size, storage.waitFor(support::StoragePeer::event("answered")).getString("sid", "")};
    }

    // The items of the attachment meta of a message the service received.
    static std::vector<const JSON::Object*> metaItems(const JSON::Object& record, JSON::Object& meta)
    {
        std::vector<const JSON::Object*> items;
        if (!meta.tryParse(Utils::EString(record.safeObject("texts").getString("16", "")), "meta"))
            return items;
        for (const JSON::Entry* item : meta.safeArray("items").elements())
            if (item && item->type() == JSON::TypeObject)
                items.push_back(static_cast<const JSON::Object*>(item));
        return items;
    }

    support::StoragePeer storage;
    support::TempDir dir;
};

// A plain path and an array of objects each make an upload transaction
// (bit 31 of the local index), stored and then sent; an array given as a
// JSON value adds no file and goes out at once: the storage holds both
// uploads until the service has the plain message.
TEST_F(RobotAttachments, AttachmentsGoAsAnUploadTransaction)
{
    const std::string report = dir.write("a/report.pdf", std::string(2000, 'r'));
    const std::string picture = dir.write("b.png", std::string(700, 'b'));
    storage.command(R"({"cmd":"upload","hold":true})");
    storage.command(R"({"cmd":"upload","hold":true})");
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 3", R"({"text":"see","attachments":")" + report + R"("})");
    sendJson("send-message 0 " + std::string(kChat) + " 4",
             R"({"text":"and","attachments":"[{\"path\":\")" + picture +
                 R"(\",\"type\":2,\"dimensions\":[640,480]}]"})");
    sendJson("send-message 0 " + std::string(kChat) + " 5", R"({"text":"no files","attachments":["/tmp/c"]})");
    const std::string objectId = R"("Event":"ChatMessageObjectId","ChanID":)";
    EXPECT_EQ(waitEvent(objectId + "3,").number("MsgId") & 0x80000000u, 0x80000000u);
    EXPECT_EQ(waitEvent(objectId + "4,").number("MsgId") & 0x80000000u, 0x80000000u);
    EXPECT_EQ(waitEvent(objectId + "5,").number("MsgId") & 0x80000000u, 0u);
    // The one without files goes as a plain message while an upload is
    // held; the others follow, each with its meta, once stored.
    storage.waitFor(support::StoragePeer::event("holding"));
    const JSON::Object& plain = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(plain.safeObject("texts").getString("15", ""), "no files");
    EXPECT_EQ(plain.safeObject("texts").getString("16", ""), "");
    storage.command(R"({"cmd":"release"})");
    storage.command(R"({"cmd":"release"})");
    std::vector<std::string> stored;
    for (int i = 0; i < 2; ++i) {
        const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
        const std::string text = record.safeObject("texts").getString("15", "");
        JSON::Object meta;
        const std::vector<const JSON::Object*> items = metaItems(record, meta);
        ASSERT_EQ(items.size(), 1u) << record.safeObject("texts").getString("16", "");
        EXPECT_EQ(items[0]->getString("status", ""), "ready");
        stored.push_back(text + ":" + items[0]->getString("name", ""));
    }
    EXPECT_THAT(stored, testing::UnorderedElementsAre("see:report.pdf", "and:b.png"));
}

// A message with a file into a chat the persona may not use waits for the
// chat's description and is answered InvalidChat alone: its file is not
// stored and nothing of it reaches the service. The same file sent into
// a chat the persona may use next is stored first thing.
TEST_F(RobotAttachments, FileOfAMessageIntoAChatThePersonaMayNotUseIsNotStored)
{
    const std::string report = dir.write("report.pdf", std::string(2000, 'r'));
    peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kTeam +
                 R"(","title":"Team","members":[1002,1003]})");
    start();
    sendJson("send-message 0 " + std::string(kTeam) + " 61", R"({"text":"see","attachments":")" + report + R"("})");
    EXPECT_THAT(waitLines(R"("ChanID":61,)"),
                ElementsAre(R"({"headers":{"Event":"InvalidChat","ChanID":61,"ChatID":")" + std::string(kTeam) +
                            "\"}}"));
    sendJson("send-message 0 " + std::string(kChat) + " 62",
             R"({"text":"here","wait":true,"attachments":")" + report + R"("})");
    const JSON::Object& upload = storage.waitFor(support::StoragePeer::event("upload"));
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":62,)").body(), "here");
    EXPECT_EQ(storage.tryWaitFor(support::StoragePeer::event("upload"), 200), nullptr) << [&] {
        std::string text;
        upload.write(text);
        return text;
    }();
    EXPECT_THAT(packetsNaming(peer, kTeam), testing::IsEmpty());
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("ChanID":61,)").size(), 1u) << robot->out();
}

TEST_F(RobotAttachments, LocalFilesAreStoredAndTheMetaCarriesTheirPairs)
{
    const std::string report = dir.write("report.pdf", std::string(4000, 'r'));
    const std::string photo = dir.write("photo.png", std::string(900, 'p'));
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 41",
             R"({"text":"files","attachments":"[{\"path\":\")" + report + R"(\"},{\"path\":\")" + photo +
                 R"(\",\"name\":\"Photo\",\"type\":2,\"dimensions\":[64,48]}]"})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageObjectId","ChanID":41,)").number("MsgId") & 0x80000000u,
              0x80000000u);
    const auto [reportSize, reportSid] = nextStored();
    const auto [photoSize, photoSid] = nextStored();
    EXPECT_EQ(reportSize, 4000u);
    EXPECT_EQ(photoSize, 900u);

    const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(record.safeObject("texts").getString("15", ""), "files");
    JSON::Object meta;
    const std::vector<const JSON::Object*> items = metaItems(record, meta);
    ASSERT_EQ(items.size(), 2u) << record.safeObject("texts").getString("16", "");
    const std::string base = storage.storageURL() + "/p/";
    const std::pair<std::string, std::string> expected[] = {{"report.pdf", reportSid}, {"Photo", photoSid}};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(items[i]->getString("name", ""), expected[i].first);
        EXPECT_EQ(items[i]->getString("status", ""), "ready");
        EXPECT_FALSE(expected[i].second.empty());
        EXPECT_EQ(items[i]->getString("sid", ""), expected[i].second);
        EXPECT_EQ(items[i]->getString("publishURI", ""), base + expected[i].second);
    }
    const EventLine sent = waitEvent(R"({"headers":{"Event":"ChatMessageSent","ChatID")");
    EXPECT_EQ(sent.body(), "files");
    EXPECT_EQ(sent.header("MetaType"), "2");
    EXPECT_TRUE(robottest::linesWith(robot->out(), "ChatMessageFailed").empty()) << robot->out();
}

TEST_F(RobotAttachments, StorageRefusalFailsTheMessageOnTheCommandsChannel)
{
    const std::string first = dir.write("first.txt", std::string(300, 'a'));
    const std::string second = dir.write("second.txt", std::string(300, 'b'));
    storage.command(R"({"cmd":"upload","status":401})");
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 42",
             R"({"text":"refused","attachments":"[{\"path\":\")" + first + R"(\"},{\"path\":\")" + second +
                 R"(\"}]"})");
    const EventLine failed = waitEvent(R"("Event":"ChatMessageFailed","ChanID":42,)");
    EXPECT_EQ(failed.header("ChatID"), kChat);
    EXPECT_EQ(failed.body(), "refused");
    // The log line comes before the event, but through another pipe.
    EXPECT_TRUE(robot->waitForErr("Upload fail")) << robot->err();
    // Nothing of the message reached the service: the next one is the
    // first it gets.
    sendJson("send-message 0 " + std::string(kChat) + " 43", R"({"text":"after"})");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "after");
    // The second file was never offered to the storage.
    EXPECT_EQ(storage.waitFor(support::StoragePeer::request("POST", "/files")).getString("path", ""), "/files");
    EXPECT_EQ(storage.tryWaitFor(support::StoragePeer::request("POST", "/files"), 100), nullptr);
    // The message failed once, saying why.
    EXPECT_THAT(failed.header("Error"), HasSubstr("401"));
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("Event":"ChatMessageFailed")").size(), 1u) << robot->out();
}

// Only regular files are attached. A path that names something else (a
// FIFO, whose open would wait for a writer; a directory; a device) or
// nothing at all refuses the message at once, before anything is stored or
// sent: one ChatMessageFailed on the command's channel, saying why, and the
// robot goes on answering.
TEST_F(RobotAttachments, OnlyRegularFilesAreAttachedAndAnythingElseIsRefusedOnceWithTheReason)
{
    const std::string fifo = dir.path("a.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path();
    const std::string missing = dir.path("missing.txt");
    const std::string regular = dir.write("fine.txt", "fine");
    struct Case
    {
        const char* name;
        std::string attachments; // the "attachments" text
        std::string path;        // the path the reason names
        const char* why;
    };
    const Case cases[] = {
        {"a FIFO", fifo, fifo, "not a regular file"},
        {"a directory", folder, folder, "not a regular file"},
        {"a device", "/dev/zero", "/dev/zero", "not a regular file"},
        {"a missing file", missing, missing, "No such file or directory"},
        {"a FIFO after a regular file in an array",
         R"([{\"path\":\")" + regular + R"(\"},{\"path\":\")" + fifo + R"(\"}])", fifo, "not a regular file"},
    };
    start();
    uint32_t context = 60;
    for (const Case& c : cases)
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(++context),
                 R"({"text":"x","attachments":")" + c.attachments + R"("})");
    // The robot still answers, within the usual wait.
    send("get-chat-title 0 " + std::string(kChat) + " 99");
    waitEvent(R"("Event":"ChatTitle","ChanID":99)");
    sendJson("send-message 0 " + std::string(kChat) + " 98", R"({"text":"after","wait":true})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":98,)").body(), "after");
    for (uint32_t c = 61; c <= context; ++c) {
        const Case& row = cases[c - 61];
        SCOPED_TRACE(row.name);
        const std::string failed = R"("Event":"ChatMessageFailed","ChanID":)" + std::to_string(c) + ",";
        const EventLine e = waitEvent(failed);
        EXPECT_EQ(e.header("ChatID"), kChat);
        EXPECT_THAT(e.header("Error"), HasSubstr(row.path));
        EXPECT_THAT(e.header("Error"), HasSubstr(row.why));
        EXPECT_EQ(robottest::linesWith(robot->out(), failed).size(), 1u) << robot->out();
        EXPECT_TRUE(robottest::linesWith(robot->out(), R"("Event":"ChatMessageObjectId","ChanID":)" +
                                                           std::to_string(c) + ",")
                        .empty());
    }
    // Nothing of them reached the storage or the service.
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "after");
    EXPECT_EQ(storage.tryWaitFor(support::StoragePeer::request("POST", "/files"), 100), nullptr);
    EXPECT_TRUE(robottest::linesWith(robot->out(), R"("Event":"ChatMessageFailed","ChatID")").empty())
        << robot->out();
}

// An attachment's "type" is its kind: 1, 2 or 3, or the kind's name, as the
// attachment meta names it to the service. Anything else (a MIME type, a
// number with letters in it, a kind the service has not) refuses the
// message at once with the reason, before anything is stored or sent.
TEST_F(RobotAttachments, AttachmentTypeIsAKindTheServiceKnowsOrTheMessageIsRefused)
{
    const std::string file = dir.write("f.txt", "file");
    struct Case
    {
        const char* type;  // the "type" member as written in the array text
        const char* atype; // the kind in the meta the service gets; null: refused
    };
    const Case cases[] = {
        {R"(1)", R"("atype":"file")"},
        {R"(2)", R"("atype":"image")"},
        {R"(\"3\")", R"("atype":"sound")"},
        {R"(\"image\")", R"("atype":"image")"},
        {R"(\"sound\")", R"("atype":"sound")"},
        {R"(\"text/plain\")", nullptr},
        {R"(\"2x\")", nullptr},
        {R"(0)", nullptr},
        {R"(4)", nullptr},
        {R"(-1)", nullptr},
        {R"(2.5)", nullptr},
        {R"(\"IMAGE\")", nullptr},
    };
    start();
    size_t sent = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(100 + i),
                 R"({"text":"t)" + std::to_string(i) + R"(","attachments":"[{\"path\":\")" + file +
                     R"(\",\"type\":)" + cases[i].type + R"(}]"})");
        sent += cases[i].atype != nullptr;
    }
    sendJson("send-message 0 " + std::string(kChat) + " 99", R"({"text":"last","wait":true})");
    waitEvent(R"("Event":"ChatMessageSent","ChanID":99,)");
    // The meta of each message the service got, by text, until it has the
    // accepted ones and the last.
    std::map<std::string, std::string> metas;
    peer.waitFor([&](const JSON::Object& r) {
        if (r.getString("ev", "") == "message")
            metas[r.safeObject("texts").getString("15", "")] = r.safeObject("texts").getString("16", "");
        size_t accepted = 0;
        for (size_t i = 0; i < std::size(cases); ++i)
            accepted += cases[i].atype && metas.count("t" + std::to_string(i));
        return accepted == sent && metas.count("last");
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type);
        const std::string text = "t" + std::to_string(i);
        const std::string failed = R"("Event":"ChatMessageFailed","ChanID":)" + std::to_string(100 + i) + ",";
        if (c.atype) {
            EXPECT_THAT(metas[text], HasSubstr(c.atype));
            EXPECT_TRUE(robottest::linesWith(robot->out(), failed).empty()) << robot->out();
        } else {
            EXPECT_EQ(metas.count(text), 0u) << metas[text];
            const std::vector<std::string> lines = robottest::linesWith(robot->out(), failed);
            ASSERT_EQ(lines.size(), 1u) << robot->out();
            EXPECT_THAT(EventLine(lines[0]).header("Error"), HasSubstr("attachment type"));
        }
    }
}

// A message that the service closes the connection on whenever it comes is
// sent again on a few new connections, then given up: ChatMessageFailed
// with the reason, and the message behind it, held back by each close,
// goes. The same for a message whose file is stored before it goes.
TEST_F(RobotAttachments, MessageTheServiceKeepsClosingOnIsGivenUpAndTheNextGoes)
{
    const std::string file = dir.write("f.txt", "file");
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage","text":"poison"},"close":true,"count":0})");
    start({}, "PELLQUIST_RECONNECT_SCALE=0.01");
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"({"text":"poison"})"},
        {"with a file", R"({"text":"poison","attachments":")" + file + R"("})"},
    };
    int closes = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, json] = cases[i];
        SCOPED_TRACE(name);
        sendJson("send-message 0 " + std::string(kChat) + " 81", json);
        sendJson("send-message 0 " + std::string(kChat) + " 82", R"({"text":"after )" + name + R"("})");
        const std::vector<std::string> failures = waitLines(R"({"headers":{"Event":"ChatMessageFailed","ChatID")", i + 1);
        ASSERT_EQ(failures.size(), i + 1);
        const EventLine failed(failures[i]);
        EXPECT_EQ(failed.body(), "poison");
        EXPECT_THAT(failed.header("Error"), HasSubstr("closed the connection"));
        // Sent on three connections, each closed on it, and never again.
        peer.waitFor([&](const JSON::Object& r) {
            return r.getString("ev", "") == "closed_on" && ++closes == 3 * static_cast<int>(i + 1);
        });
        // Its one final answer (a copy the service sends back on a new
        // connection may report a change of it first).
        std::vector<std::string> final;
        const std::string afterBody = R"("body":"after )" + name + R"("})";
        support::waitUntil([&] {
            final.clear();
            for (const std::string& line : robottest::linesWith(robot->out(), afterBody))
                if (line.find("ChatMessageSent") != std::string::npos ||
                    line.find("ChatMessageFailed") != std::string::npos)
                    final.push_back(EventLine(line).header("Event"));
            return !final.empty();
        });
        EXPECT_THAT(final, ElementsAre("ChatMessageSent")) << robot->out();
        EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("closed_on"), 200), nullptr);
    }
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("Event":"ChatMessageFailed")").size(), 2u) << robot->out();
}

// The size check weighs the message as it will go: with its attachment
// meta and the files' names. Measured on a message with a long-named file,
// one whose text would take it past 8 MiB only with them is refused at
// once, before its file is stored or anything is sent; one that goes a few
// bytes under the limit is stored, sent and confirmed.
TEST_F(RobotAttachments, SizeCheckCountsTheAttachmentMeta)
{
    constexpr size_t kLimit = 8u << 20;
    const std::string file = dir.write("f.txt", "file");
    const std::string attachment =
        R"(","attachments":"[{\"path\":\")" + file + R"(\",\"name\":\")" + std::string(4000, 'n') + R"(\"}]"})";
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 51", R"({"text":"x)" + attachment);
    nextStored();
    waitLines(R"("Event":"ChatMessageSent","ChatID")");
    const JSON::Object& probe = peer.waitFor(ServicePeer::packet(18));
    ASSERT_EQ(ServicePeer::text(probe, 15), "x");
    const size_t probeLength = probe.getUInt("len", 0);
    ASSERT_GT(probeLength, 8000u) << "the name goes in the meta and the display text";
    // Each further byte of text is one more byte on the wire.
    const std::string over(kLimit + 1000 - probeLength + 1, 'o');
    const std::string under(kLimit - 16 - probeLength + 1, 'u');
    sendJson("send-message 0 " + std::string(kChat) + " 52", R"({"text":")" + over + attachment);
    const EventLine refused = waitEvent(R"("Event":"ChatMessageFailed","ChanID":52,)");
    EXPECT_THAT(refused.header("Error"), HasSubstr("more than the 8388608"));
    sendJson("send-message 0 " + std::string(kChat) + " 53", R"({"text":")" + under + attachment);
    nextStored();
    const std::vector<std::string> sent = waitLines(R"("Event":"ChatMessageSent","ChatID")", 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(EventLine(sent[1]).body(), under);
    const JSON::Object& written = peer.waitFor(ServicePeer::packet(18));
    // (The meta's numbers may take a few digits more than the probe's.)
    EXPECT_GT(written.getUInt("len", 0), kLimit - 64);
    EXPECT_LE(written.getUInt("len", 0), kLimit);
    EXPECT_EQ(written.getUInt("conn", 0), 1u);
    // Nothing of the refused message was stored or sent.
    EXPECT_EQ(storage.tryWaitFor(support::StoragePeer::event("upload"), 100), nullptr);
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::packet(18), 100), nullptr);
    EXPECT_TRUE(robottest::linesWith(robot->out(), R"("Event":"ChatMessageObjectId","ChanID":52,)").empty());
    EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessageFailed").size(), 1u);
}

// The files are stored but the service refuses the message: ChatMessageFailed
// on the chat's channel, as for a refused message without files.
TEST_F(RobotAttachments, ServiceRefusalAfterTheUploadFailsTheMessage)
{
    const std::string file = dir.write("notes.txt", std::string(300, 'n'));
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"error":{"code":5,"text":"no"},"count":1})");
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 44",
             R"({"text":"refused later","attachments":")" + file + R"("})");
    nextStored();
    const EventLine failed = waitEvent(R"({"headers":{"Event":"ChatMessageFailed","ChatID")");
    EXPECT_EQ(failed.header("ChatID"), kChat);
    EXPECT_EQ(failed.body(), "refused later");
    EXPECT_TRUE(robottest::linesWith(robot->out(), "ChatMessageSent").empty()) << robot->out();
}

// However the storage fails the upload (a refusal, the connection closed in
// the middle of the body, a reply without a SID), the message has one final
// answer: ChatMessageFailed on the command's channel with the reason, for
// context 0 as for any other, though the upload tells its failure twice
// (the second tell goes nowhere, with a log line). The message never
// reaches the service, so nothing confirms it later: the service confirms
// the message after them, and none of them is reported sent.
TEST_F(RobotAttachments, EveryStorageFailureIsTheMessagesOneAnswerOnItsContext)
{
    const std::string file = dir.write("f.txt", std::string(3000, 'f'));
    struct Case
    {
        const char* text;   // the message's text, naming the case
        const char* upload; // the storage's answer
        uint32_t context;
        const char* why; // in the Error header
    };
    const Case cases[] = {
        {"refused", R"({"cmd":"upload","status":500})", 0, "500"},
        {"cut", R"({"cmd":"upload","close_after":100})", 0, ""},
        {"no sid", R"({"cmd":"upload","json":{"publish_uri":"x"}})", 0, "File SID not found"},
        {"refused on a channel", R"({"cmd":"upload","status":403})", 45, "403"},
    };
    // Only the message's own events carry its body.
    const auto bodyOf = [](const std::string& text) { return R"("body":")" + text + R"("})"; };
    std::map<uint32_t, size_t> failures; // answers seen on each context
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        storage.command(c.upload);
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(c.context),
                 R"({"text":")" + std::string(c.text) + R"(","attachments":")" + file + R"("})");
        const std::string failure = R"("Event":"ChatMessageFailed","ChanID":)" + std::to_string(c.context) + ",";
        const size_t count = ++failures[c.context];
        const std::vector<std::string> lines = waitLines(failure, count);
        ASSERT_EQ(lines.size(), count);
        const EventLine failed(lines.back());
        EXPECT_EQ(failed.body(), c.text);
        EXPECT_EQ(failed.header("ChatID"), kChat);
        EXPECT_THAT(failed.header("Error"), HasSubstr(c.why));
        EXPECT_NE(failed.header("Error"), "");
    }
    sendJson("send-message 0 " + std::string(kChat) + " 46", R"({"text":"after","wait":true})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":46,)").body(), "after");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "after");
    EXPECT_TRUE(robot->waitForErr("has had its answer: this report of it goes nowhere")) << robot->err();
    // Of each message's events (its meta's change follows its answer), one
    // is a final answer.
    for (const Case& c : cases) {
        size_t answers = 0;
        for (const std::string& line : robottest::linesWith(robot->out(), bodyOf(c.text))) {
            const std::string event = EventLine(line).header("Event");
            answers += event == "ChatMessageFailed" || event == "ChatMessageSent";
        }
        EXPECT_EQ(answers, 1u) << c.text << "\n" << robot->out();
    }
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("Event":"ChatMessageSent")").size(), 1u) << robot->out();
}

TEST_F(RobotChats, WaitSendsTheNextConfirmationToTheCommandsChannel)
{
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 7", R"({"text":"first","wait":true})");
    const EventLine sent = waitEvent(R"("Event":"ChatMessageSent","ChanID":7,)");
    EXPECT_EQ(sent.body(), "first");
    EXPECT_EQ(sent.header("Pending"), "false");
    sendJson("send-message 0 " + std::string(kChat) + " 8", R"({"text":"second","wait":"TRUE"})");
    // Without a new wait ("TRUE" is not true) it goes to the chat's channel.
    const EventLine second = waitEvent(R"("Event":"ChatMessageSent","ChatID")");
    EXPECT_EQ(second.body(), "second");
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("Event":"ChatMessageSent","ChanID")").size(), 1u);
}

// Texts that are not UTF-8, from another account and from a command: the
// events carry them with U+FFFD for each ill-formed piece, and every line
// stays UTF-8 (the fixture's end checks them all strictly). What the robot
// sends is what its events show: the service gets the same U+FFFD, and the
// style records of a converted text count the bytes it gets.
TEST_F(RobotChats, TextsThatAreNotUtf8GiveUtf8EventLines)
{
#define FFFD "\xEF\xBF\xBD"
    start();
    peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                 R"(","from":1002,"to":1001,"entries":[{"k":15,"t":"str","hex":"41fffe42c3"}]})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessage")").body(), "A" FFFD FFFD "B" FFFD);
    sendJson("send-message 0 " + std::string(kChat) + " 7",
             "{\"text\":\"x\xFF\xFEy\xC3\xE2\x82\xED\xA0\x80\xC3\xA9\",\"alt_text\":\"a\xC0\",\"wait\":true}");
    const EventLine sent = waitEvent(R"("Event":"ChatMessageSent","ChanID":7,)");
    EXPECT_EQ(sent.body(), "x" FFFD FFFD "y" FFFD FFFD FFFD FFFD FFFD "\xC3\xA9");
    EXPECT_EQ(sent.header("AltText"), "a" FFFD);
    const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(record.safeObject("texts").getString("15", "(not UTF-8)"), sent.body());
    EXPECT_EQ(record.safeObject("texts").getString("64", "(not UTF-8)"), sent.header("AltText"));

    sendJson("send-message 0 " + std::string(kChat) + " 8", "{\"text\":\"\xFF<b>\xE2\x82</b>!\",\"format\":2}");
    const JSON::Object& styled = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(styled.safeObject("texts").getString("15", "(not UTF-8)"), FFFD FFFD "!");
    EXPECT_EQ(styleRecords(styled), (std::vector<std::string>{"1@3", "0@6"}));
#undef FFFD
}

// Tag markup with a mistake at every tag is one bad input: one warning
// for the whole text (its first problem and how many there are), not a line
// per tag, and none at PNC; the message goes with what could be read.
TEST_F(RobotChats, MalformedMarkupIsOneWarningForTheWholeText)
{
    start();
    std::string markup;
    for (int i = 0; i < 50000; ++i)
        markup += "<q>";
    markup += "</b>&nbsp;<a>x</a></a b>y<i>";
    sendJson("send-message 0 " + std::string(kChat) + " 7", R"({"format":2,"text":")" + markup + R"("})");
    const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(record.safeObject("texts").getString("15", ""), "?x</a b>y");
    ASSERT_TRUE(robot->waitForErr("DVL::UI markup: ")) << robot->err().substr(0, 4000);
    // Each <q> is an unknown tag, then a skipped one; then a close tag with
    // none open, an unknown reference, a link without href, a malformed end
    // tag and a tag left open.
    const std::vector<std::string> warnings = robottest::linesWith(robot->err(), "DVL::UI markup: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("[WRN]"));
    EXPECT_THAT(warnings[0], testing::EndsWith("] DVL::UI markup: unknown tag name [q] (100005 problems in all)"));
    EXPECT_EQ(robottest::linesWith(robot->err(), "[PNC]").size(), 0u);
    EXPECT_EQ(robottest::linesWith(robot->err(), "HTML").size(), 0u);
}

TEST_F(RobotChats, InvalidJsonSendsNothingAndSaysWhy)
{
    start();
    const std::pair<const char*, const char*> cases[] = {
        {R"({"text":"cut)", "bad send-message JSON"},
        {R"({"text":"x","attachments":"[{\"path\":]"})", "bad send-message JSON"},
        {R"({"text":"x","mentions":"[{\"uid\":1002,}"})", "bad send-message JSON"},
        {R"j({"text":"[a](http://)" , "format":3} trailing)j", "bad send-message JSON"},
    };
    uint32_t context = 20;
    for (const auto& [json, why] : cases)
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(++context), json);
    sendJson("send-message 0 " + std::string(kChat) + " 99", R"({"text":"after"})");
    const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(record.safeObject("texts").getString("15", ""), "after") << "nothing before it went out";
    for (uint32_t c = 21; c <= context; ++c) {
        const EventLine failed = waitEvent(R"("Event":"ChatMessageFailed","ChanID":)" + std::to_string(c) + ",");
        EXPECT_EQ(failed.header("ChatID"), kChat);
        EXPECT_THAT(failed.header("Error"), HasSubstr(cases[c - 21].second));
        EXPECT_FALSE(failed.has("MsgID"));
    }
    waitLines(R"("Event":"ChatMessageObjectId","ChanID":99,)");
    EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessageObjectId").size(), 1u) << robot->out();
}

// A command line or here-document longer than the limit (the size of the
// largest packet the service reads, and room for the command around it) is
// read past and not run: the log says so, a command with a failure event
// answers with one saying why (SEND-MESSAGE and FORWARD-MESSAGE:
// ChatMessageFailed, CALL: CallFailed, LOOKUP-PHONE-NUMBER: PhoneNumberInfo),
// and the lines after it (after the marker of a here-document, also of one
// that a line too long opens by the parser's rules of quotes and comments,
// and of one whose first bytes are all blanks) are commands again. A long
// comment leaves the command before it to run.
TEST_F(RobotChats, OversizedCommandLinesAndHereDocumentsAreReadPastAndRefused)
{
    start();
    const size_t limit = FlowProcessor::kMaxCommandBytes;
    const std::string to = "send-message 0 " + std::string(kChat) + " ";
    const std::string text(limit, 'a');
    std::string lines; // more than the limit in lines of 1000 bytes
    for (size_t i = 0; i <= limit / 1000; ++i)
        lines += std::string(999, 'b') + "\n";
    // The body of a here-document: never run.
    const std::string inside = "\n" + to + "90 {\"text\":\"inside\"}\nEND";
    struct Case
    {
        const char* name;
        std::string input;
        const char* what;
    };
    const Case cases[] = {
        {"a line", to + "61 {\"text\":\"" + text + "\"}", "command line"},
        {"a JSON here-document", to + "62 <<json\n{\"text\":\"" + text + "\"}", "here-document"},
        {"a here-document of many lines", to + "63 <<END\n" + lines + to + "90 {\"text\":\"inside\"}\nEND",
         "here-document"},
        {"a here-document with a long line", to + "64 <<END\n" + text + "cc\nEND", "here-document"},
        {"a long line that opens a here-document", to + "65 " + text + " <<END" + inside, "command line"},
        {"a long line whose last word, quoted, ends in <<X", to + "66 " + text + " \"a <<X\"", "command line"},
        {"a long line that opens a here-document in quotes", to + "67 " + text + " '<<END'" + inside, "command line"},
        {"a long line that opens a here-document before its comment", to + "68 " + text + " <<END # note" + inside,
         "command line"},
        {"a long line that opens a here-document in a quote left open", to + "69 " + text + " \"<<END \r" + inside,
         "command line"},
    };
    for (const Case& c : cases)
        send(c.input);
    send("forward-message 0 1 " + std::string(kChat) + " " + kChat + " 70 " + text);
    send("lookup-phone-number +4930 71 " + text);
    send("call 0 " + text);
    // Blanks fill the bytes kept: the command is named in the log alone.
    send(std::string(limit + 1, ' ') + to + "72 <<END" + inside);
    send(to + "95 {\"text\":\"short\"} #" + text);
    sendJson(to + "99", R"({"text":"after"})");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "short");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "after");
    const auto tooLong = [&](const char* what) {
        return std::string("the ") + what + " is longer than " + std::to_string(limit) + " bytes";
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string failed = R"("Event":"ChatMessageFailed","ChanID":)" + std::to_string(61 + i) + ",";
        const EventLine e = waitEvent(failed);
        EXPECT_EQ(e.header("ChatID"), kChat);
        EXPECT_EQ(e.header("Error"), tooLong(cases[i].what));
        EXPECT_EQ(robottest::linesWith(robot->out(), failed).size(), 1u);
    }
    const EventLine forwarded = waitEvent(R"("Event":"ChatMessageFailed","ChanID":70,)");
    EXPECT_EQ(forwarded.header("ChatID"), kChat);
    EXPECT_EQ(forwarded.header("Error"), tooLong("command line"));
    EXPECT_EQ(waitEvent(R"("Event":"PhoneNumberInfo","ChanID":71,)").header("Error"), tooLong("command line"));
    EXPECT_THAT(waitLines(R"("Event":"CallFailed")"),
                testing::ElementsAre(R"({"headers":{"Event":"CallFailed","Error":")" + tooLong("command line") + "\"}}"));
    // The two messages that went (95, 99), each once.
    waitLines("ChatMessageObjectId", 2);
    EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessageObjectId").size(), 2u) << robot->out();
    for (const auto& [what, count] : {std::pair{"command line", 7u}, std::pair{"here-document", 3u}}) {
        const std::string notRun = std::string("send-message not run: the ") + what + " is longer than";
        robottest::waitLogLines(*robot, notRun, count);
        EXPECT_EQ(robottest::linesWith(robot->err(), notRun).size(), count);
    }
}

// A message with nothing in it (blanks are nothing), or with a mention
// that does not lie within its text (byte offsets of the text as converted)
// or whose numbers are no whole numbers in range, is refused: one
// ChatMessageFailed on the command's channel with the reason, and nothing
// reaches the service.
TEST_F(RobotChats, EmptyMessagesAndMentionsOutsideTheTextAreRefused)
{
    start();
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "the message is empty"},
        {R"([])", "the message is empty"},
        {R"({"text":"","wait":true})", "the message is empty"},
        {R"({"text":"****","format":3})", "the message is empty"},
        {R"({"text":"<b></b>","format":2})", "the message is empty"},
        {R"({"attachments":"[]","alt_text":""})", "the message is empty"},
        {R"({"text":"   "})", "the message is empty"},
        {R"({"text":" \t\r\n","alt_text":"  "})", "the message is empty"},
        {R"({"text":"# ","format":3})", "the message is empty"},
        {R"({"text":"<b> </b>\n","format":2})", "the message is empty"},
        {R"({"text":"hi","mentions":"[{\"uid\":-5,\"offset\":0,\"length\":1}]"})",
         "mention uid \"-5\" is not a whole number from 0 to 18446744073709551615"},
        {R"({"text":"hi","mentions":"[{\"uid\":\"18446744073709551616\",\"offset\":0}]"})",
         "mention uid \"18446744073709551616\" is not a whole number"},
        {R"({"text":"hi","mentions":"[{\"uid\":1002,\"offset\":100,\"length\":1}]"})",
         "mention of 1002 at offset 100, length 1 lies outside the text of 2 bytes"},
        {R"({"text":"hi","mentions":"[{\"uid\":1002,\"offset\":1,\"length\":2}]"})", "lies outside the text"},
        {R"({"text":"**Bob**","format":3,"mentions":"[{\"uid\":1002,\"offset\":0,\"length\":7}]"})",
         "lies outside the text of 3 bytes"},
        {R"({"text":"hi","mentions":"[{\"uid\":1002,\"offset\":-1,\"length\":1}]"})",
         "mention offset \"-1\" is not a whole number"},
        {R"({"text":"hi","mentions":"[{\"uid\":1002,\"offset\":0,\"length\":65536}]"})",
         "mention length \"65536\" is not a whole number"},
    };
    uint32_t context = 70;
    for (const auto& [json, why] : cases)
        sendJson("send-message 0 " + std::string(kChat) + " " + std::to_string(++context), json);
    // A mention that ends with the text is inside it.
    sendJson("send-message 0 " + std::string(kChat) + " 99",
             R"({"text":"hi Bob","mentions":"[{\"uid\":1002,\"offset\":3,\"length\":3}]"})");
    const JSON::Object& record = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(record.safeObject("texts").getString("15", ""), "hi Bob") << "nothing before it went out";
    EXPECT_EQ(mentionItems(record), std::vector<std::string>{"3:1002"});
    waitLines(R"("Event":"ChatMessageObjectId","ChanID":99,)");
    for (uint32_t c = 71; c <= context; ++c) {
        SCOPED_TRACE(cases[c - 71].first);
        const std::vector<std::string> lines =
            robottest::linesWith(robot->out(), R"("ChanID":)" + std::to_string(c) + ",");
        ASSERT_EQ(lines.size(), 1u) << robot->out();
        const EventLine failed(lines[0]);
        EXPECT_EQ(failed.header("Event"), "ChatMessageFailed");
        EXPECT_EQ(failed.header("ChatID"), kChat);
        EXPECT_THAT(failed.header("Error"), HasSubstr(cases[c - 71].second));
    }
    EXPECT_EQ(peer.tryWaitFor(ServicePeer::event("message"), 200), nullptr);
}

// Every waiting send hears of its own message on its own channel, however
// the commands interleave before the service confirms: the chat's context
// id belongs to the last command that named it (here GET-CHAT-TITLE), not
// to the sends. A send that did not ask to wait, and messages from others,
// stay on the chat's channel.
TEST_F(RobotChats, EachWaitingSendIsConfirmedOnItsOwnChannel)
{
    // The service holds every answer to a send until it is released.
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"withhold":true,"count":0})");
    start();
    const std::string to = "send-message 0 " + std::string(kChat) + " ";
    sendJson(to + "501", R"({"text":"first","wait":true})");
    send("get-chat-title 0 " + std::string(kChat) + " 502");
    sendJson(to + "503", R"({"text":"second","wait":true})");
    sendJson(to + "504", R"({"text":"third"})");
    waitLines(R"("Event":"ChatMessageObjectId","ChanID":504,)");
    peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                 R"(","from":1002,"to":1001,"text":"meanwhile"})");
    waitLines(R"("Event":"ChatMessage","ChatID")");
    EXPECT_THAT(robottest::linesWith(robot->out(), "ChatMessageSent"), testing::IsEmpty());
    // The sends may go one at a time: each answer let go lets the next out.
    for (int i = 0; i < 3; ++i) {
        peer.waitFor(ServicePeer::event("withheld"));
        peer.command(R"({"cmd":"release"})");
    }
    std::vector<std::string> sent;
    for (const std::string& line : waitLines("ChatMessageSent", 3)) {
        const EventLine e(line);
        sent.push_back(e.body() + (e.has("ChanID") ? " on " + std::to_string(e.number("ChanID")) : " on the chat"));
    }
    EXPECT_THAT(sent, testing::UnorderedElementsAre("first on 501", "second on 503", "third on the chat"));
    EXPECT_EQ(waitEvent(R"("Event":"ChatTitle")").number("ChanID"), 502u);
}

// A packet the service received, decoded: its name, chat (unless zero),
// peer, value A (the message a change names), flags and text entries (the
// message's own UUID, key 40, left out).
std::string decoded(const JSON::Object& record)
{
    const JSON::Object& fixed = record.safeObject("fixed");
    std::string out = record.getString("name", "");
    if (const std::string chat = fixed.getString("chat", ""); chat.find_first_not_of('0') != std::string::npos)
        out += " " + chat;
    for (const char* name : {"peer_uid", "value_a"})
        if (const uint64_t value = fixed.getUInt64(name, 0))
            out += std::string(" ") + name + "=" + std::to_string(value);
    if (const uint64_t flags = record.getUInt64("flags", 0))
        out += " flags=" + std::to_string(flags);
    for (const JSON::Entry* e : record.safeArray("entries").elements()) {
        const auto& entry = static_cast<const JSON::Object&>(*e);
        if (entry.getString("t", "").rfind("str", 0) == 0 && entry.getUInt("k", 0) != 40)
            out += " " + std::to_string(entry.getUInt("k", 0)) + "=" + entry.getString("v", "");
    }
    return out;
}

// The chat commands that answer nothing when they succeed, each with the
// packet the service receives for it, in this order (the chat is opened
// first, so the later ones find it open).
TEST_F(RobotChats, ChatCommandsReachTheService)
{
    peer.command(R"({"cmd":"directory_user","uid":1003,"name":"Cy"})");
    start();
    const std::string bobs = std::to_string(
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"to":1001,)" +
                     R"("text":"hello"})")
            .getUInt64("message_id", 0));
    waitEvent(R"("Event":"ChatMessage")");
    const std::string chat = kChat;
    // Alice's private chat with Cy.
    const std::string cys = "E903000000000000EB03000000000000";
    struct Case
    {
        std::string command;
        const char* packet;
        testing::Matcher<const std::string&> received;
    };
    const Case cases[] = {
        {"open-chat 0 " + chat + " 81", "PChatLaunch", "PChatLaunch peer_uid=1002"},
        // The seconds still left of the 30 when it goes.
        {"typing-indicator 0 " + chat + " 30 82", "NotifyMessage",
         testing::MatchesRegex("NotifyMessage " + chat + R"( 15=\{"type":"typing", "timeout":(30|2[0-9])\})")},
        {"forward-message 0 " + bobs + " " + chat + " " + cys + " 83", "ChatMessage",
         "ChatMessage " + cys + R"( 15=hello 16={"forward":{"from_uid":1002,"msg_ts":)" + bobs + "}}"},
        {"delete-message 0 " + chat + " " + bobs + " 84", "ChatMessage", "ChatMessage " + chat + " value_a=" + bobs},
        {"wipe-message 0 " + chat + " " + bobs + " 85", "ChatMessage",
         "ChatMessage " + chat + " value_a=" + bobs + " flags=524288"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        send(c.command);
        const std::string name = c.packet;
        EXPECT_THAT(decoded(peer.waitFor([&](const JSON::Object& r) {
                        return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" &&
                               r.getString("name", "") == name;
                    })),
                    c.received);
    }
    // Nothing answered on the commands' channels.
    send("get-chat-title 0 " + chat + " 86");
    waitEvent(R"("Event":"ChatTitle","ChanID":86,)");
    for (uint32_t context = 81; context <= 85; ++context)
        EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":)" + std::to_string(context) + ","),
                    testing::IsEmpty());
}

// DELETE-MESSAGE of an id the chat has not loaded deletes nothing and says
// so in the log; of an own message, the change is reported as it is made
// and again as the service confirms it, each time with the emptied text.
TEST_F(RobotChats, DeleteMessageOfAnUnknownIdIsLoggedAndOfAnOwnOneReportsItsChange)
{
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 3", R"({"text":"to go","wait":true})");
    const std::string id = std::to_string(waitEvent(R"("Event":"ChatMessageSent","ChanID":3,)").number("MsgID"));
    send("delete-message 0 " + std::string(kChat) + " 12345 4");
    EXPECT_TRUE(robot->waitForErr("message 12345 is not among the loaded messages of chat " + std::string(kChat)))
        << robot->err();
    send("delete-message 0 " + std::string(kChat) + " " + id + " 5");
    const std::vector<std::string> changed = waitLines(R"("Event":"ChatMessageChanged")", 2);
    ASSERT_EQ(changed.size(), 2u) << robot->out();
    for (const std::string& line : changed) {
        EXPECT_EQ(EventLine(line).number("MsgID"), std::stoull(id));
        EXPECT_EQ(EventLine(line).body(), "");
    }
    EXPECT_TRUE(robottest::linesWith(robot->out(), R"("ChanID":4,)").empty()) << robot->out();
}

// A chat id is 32 hexadecimal digits: with any other character it is
// InvalidChat, as a wrong length is, and does not name the chat whose
// digits it resembles (ZZ read as 00 would be Alice's chat with Bob).
TEST_F(RobotChats, ChatIdWithCharactersThatAreNoHexDigitsIsInvalid)
{
    start();
    const std::string typo = "E9030000000000ZZEA030000000000ZZ";
    sendJson("send-message 0 " + typo + " 61", R"({"text":"to whom?"})");
    send("get-chat-title 0 " + typo + " 62\nopen-chat 0 " + typo + " 63\ntyping-indicator 0 " + typo +
         " 5 64\nget-history-item 0 " + typo + " 0 65\nget-message-status 0 1 " + typo + " 66\nwipe-message 0 " +
         typo + " 1 67\ndelete-message 0 " + typo + " 1 68\nforward-message 0 1 " + kChat + " " + typo + " 69");
    sendJson("send-message 0 " + std::string(kChat) + " 70", R"({"text":"after"})");
    EXPECT_EQ(peer.waitFor(ServicePeer::event("message")).safeObject("texts").getString("15", ""), "after")
        << "nothing before it went out";
    waitLines(R"("Event":"ChatMessageObjectId","ChanID":70,)");
    for (uint32_t c = 61; c <= 69; ++c)
        EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":)" + std::to_string(c) + ","),
                    ElementsAre(R"({"headers":{"Event":"InvalidChat","ChanID":)" + std::to_string(c) +
                                R"(,"ChatID":")" + typo + "\"}}"))
            << c;
}

// The service reads packets of up to 8 MiB and closes the connection on a
// larger one. A message whose packet would be larger is refused at once,
// saying why, and the messages after it go; one just within the limit goes
// out as any other.
TEST_F(RobotChats, MessageLargerThanTheServiceTakesIsRefusedAtOnce)
{
    const std::string tooLarge(8u << 20, 'x');
    const std::string within((8u << 20) - 4096, 'y');
    start();
    sendJson("send-message 0 " + std::string(kChat) + " 71", R"({"text":")" + tooLarge + R"("})");
    sendJson("send-message 0 " + std::string(kChat) + " 72", R"({"text":")" + within + R"("})");
    sendJson("send-message 0 " + std::string(kChat) + " 73", R"({"text":"after"})");
    const EventLine failed = waitEvent(R"("Event":"ChatMessageFailed","ChanID":71,)");
    EXPECT_EQ(failed.header("ChatID"), kChat);
    EXPECT_THAT(failed.header("Error"), HasSubstr("more than the 8388608"));
    EXPECT_EQ(waitEvent(R"("body":"after"})").header("Event"), "ChatMessageSent");
    // The service got the other two, in order, on the first connection.
    const JSON::Object& large = peer.waitFor(ServicePeer::packet(18));
    EXPECT_GT(large.getUInt("len", 0), within.size());
    EXPECT_EQ(large.getUInt("conn", 0), 1u);
    const JSON::Object& small = peer.waitFor(ServicePeer::packet(18));
    EXPECT_EQ(ServicePeer::text(small, 15), "after");
    EXPECT_EQ(small.getUInt("conn", 0), 1u);
    EXPECT_TRUE(robottest::linesWith(robot->out(), R"("Event":"ChatMessageObjectId","ChanID":71,)").empty());
}

// A forwarded copy carries the forward's meta besides the message: a
// message that fits the service's packet may not fit it forwarded. The
// chat refuses that copy before anything is sent, and the command is
// answered: ChatMessageFailed on its channel with the reason, a FLT line in
// the log. Measured on the copy of a short message.
TEST_F(RobotChats, ForwardedCopyLargerThanTheServiceTakesIsRefusedWithTheReason)
{
    constexpr size_t kLimit = 8u << 20;
    start();
    // Bob's message, the robot's count-th: its id once the robot has it.
    const auto fromBob = [&](const std::string& text, size_t count) {
        const std::string id = std::to_string(
            peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"to":1001,)" +
                         R"("text":")" + text + "\"}")
                .getUInt64("message_id", 0));
        const std::vector<std::string> got = waitLines(R"("Event":"ChatMessage",)", count);
        EXPECT_EQ(got.size() == count ? EventLine(got.back()).body() : "", text);
        return id;
    };
    const std::string probe = fromBob("p", 1);
    send("forward-message 0 " + probe + " " + kChat + " " + kChat + " 40");
    const JSON::Object& probeCopy = peer.waitFor(ServicePeer::packet(18));
    ASSERT_EQ(ServicePeer::text(probeCopy, 15), "p");
    // Each further byte of text is one more byte of the copy: this one's
    // copy is 16 bytes too large, the message itself is not.
    const std::string large(kLimit + 16 - (probeCopy.getUInt("len", 0) - 1), 'f');
    const std::string id = fromBob(large, 2);
    send("forward-message 0 " + id + " " + kChat + " " + kChat + " 41");
    const EventLine refused = waitEvent(R"("Event":"ChatMessageFailed","ChanID":41,)");
    EXPECT_EQ(refused.header("ChatID"), kChat);
    EXPECT_THAT(refused.header("Error"), HasSubstr("more than the 8388608 the service reads"));
    const std::vector<std::string> logged = robottest::waitLogLines(*robot, "nothing sent to");
    ASSERT_EQ(logged.size(), 1u) << robottest::failureLog(robot->err());
    EXPECT_THAT(logged[0], testing::AllOf(HasSubstr("[FLT]"), HasSubstr("more than the 8388608")));
    // Nothing of it went; the next forward does.
    send("forward-message 0 " + probe + " " + kChat + " " + kChat + " 42");
    EXPECT_EQ(ServicePeer::text(peer.waitFor(ServicePeer::packet(18)), 15), "p");
    EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessageFailed").size(), 1u) << robot->out();
}

// A service that leaves messages unanswered on a network that drops the
// connection a while later: each close comes long after the message went
// out, so none counts against it. The message goes again on each new
// connection and is confirmed on the first that lasts, however many went
// before; it is never given up. The stand-in closes a second after the
// message came, not after the connection opened: a robot slow to log in
// again on a busy machine would send it then less than the window before
// such a close.
TEST_F(RobotChats, MessageIsNotGivenUpForConnectionsThatDropLongAfterItWentOut)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"close_after":1.0,"count":4})");
    start({}, "PELLQUIST_RECONNECT_SCALE=0.01 PELLQUIST_CLOSED_ON_MS=300");
    sendJson("send-message 0 " + std::string(kChat) + " 31", R"({"text":"late","wait":true})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":31,)").body(), "late");
    // The service had it on every connection, the dropped ones too.
    for (uint32_t conn = 1; conn <= 5; ++conn) {
        const JSON::Object& record = peer.waitFor(ServicePeer::packet(18));
        EXPECT_EQ(ServicePeer::text(record, 15), "late");
        EXPECT_EQ(record.getUInt("conn", 0), conn);
    }
    EXPECT_EQ(waitLines(kConnected, 5).size(), 5u);
    EXPECT_TRUE(robottest::linesWith(robot->out(), "ChatMessageFailed").empty()) << robot->out();
}

// The same when each close comes at once but after the service sent
// something else (here a message from Bob): it went on past the message,
// so the close is not on it, however soon it follows.
TEST_F(RobotChats, MessageIsNotGivenUpForClosesAfterTheServiceSentMore)
{
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"withhold":true,"count":4})");
    start({}, "PELLQUIST_RECONNECT_SCALE=0.01 PELLQUIST_CLOSED_ON_MS=60000");
    sendJson("send-message 0 " + std::string(kChat) + " 32", R"({"text":"held","wait":true})");
    for (size_t i = 1; i <= 4; ++i) {
        peer.waitFor(ServicePeer::event("withheld"));
        const std::string text = "meanwhile " + std::to_string(i);
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat + R"(","from":1002,"to":1001,"text":")" +
                     text + R"("})");
        waitLines(R"("body":")" + text + "\"");
        peer.command(R"({"cmd":"drop"})");
        waitLines(kConnected, i + 1);
    }
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":32,)").body(), "held");
    EXPECT_TRUE(robottest::linesWith(robot->out(), "ChatMessageFailed").empty()) << robot->out();
}

// A request for a page of a chat's history (the service's other history
// requests share its packet type: the client's periodic flush is one).
bool isHistoryPage(const JSON::Object& r)
{
    return ServicePeer::historyRequest(1)(r);
}

bool isNumberRequest(const JSON::Object& r)
{
    return ServicePeer::packet(36)(r) && ServicePeer::fixed(r, "object_type") == 3;
}

void RobotChats::commandWithItsPageOut(const std::string& command)
{
    storeHistory(kChat, 45);
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},"withhold":true,"count":0})");
    start();
    send(command);
    peer.waitFor(isHistoryPage);
}

// The history holds m1 (oldest) to m45; the robot has loaded nothing of it.
// Both searches wait for the first page; the item answers first, then the
// bulk, which needs a second page of 20.
TEST_F(RobotChats, HistorySearchesLoadTwentyAtATimeAndAnswerInOrder)
{
    storeHistory(kChat, 45);
    // Slow pages: both commands are queued before the first page comes.
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},"delay":0.3})");
    start();
    send("get-history-item 0 " + std::string(kChat) + " 0 4294967295\nget-history-bulk 0 " + kChat +
         " 0 4000000000 25");
    const std::vector<std::string> answers = waitLines(R"("Event":"ChatHistory)", 2);
    ASSERT_EQ(answers.size(), 2u);
    const EventLine item(answers[0]);
    EXPECT_EQ(item.header("Event"), "ChatHistoryItem");
    EXPECT_EQ(item.header("Status"), "found");
    EXPECT_EQ(item.number("HistID"), 4294967295u);
    EXPECT_EQ(item.body(), "m44") << "the message after the newest";
    const EventLine bulk(answers[1]);
    EXPECT_EQ(bulk.header("Event"), "ChatHistoryBulk");
    EXPECT_EQ(bulk.number("ChanID"), 4000000000u);
    JSON::Array items;
    items.parse(Utils::EString(bulk.body()));
    ASSERT_EQ(items.size(), 25u) << bulk.body();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& event = static_cast<const JSON::Object&>(*items.at(i));
        EXPECT_EQ(event.getString("body", ""), "m" + std::to_string(44 - i)) << i;
        EXPECT_EQ(event.safeObject("headers").getString("Status", ""), "found");
    }
    EXPECT_EQ(bulk.body().substr(bulk.body().size() - 3), "}\n]") << "each item ends its line";
    // The searches' pages: 20 messages each.
    for (int page = 0; page < 2; ++page)
        EXPECT_EQ(ServicePeer::number(peer.waitFor(isHistoryPage), 21), 20u) << "page " << page;
    // The context and the limit are logged as the numbers they are.
    EXPECT_TRUE(robot->waitForErr("RoboClient : getHistoryBulk : persona=0 chat=" + std::string(kChat) +
                                  ", orig=0, ctx=4000000000, limit=25"))
        << robot->err();
    EXPECT_TRUE(robot->waitForErr("RoboClient : getHistoryItem : persona=0 chat=" + std::string(kChat) +
                                  ", orig=0, ctx=4294967295"))
        << robot->err();
}

// A chat keeps its newest 1,000 messages: with m1 to m1000 loaded, five new
// ones let m1 to m5 go, and a search that reaches past m6 loads them again
// from the service. (Each message's id is its time, as the service gives
// them.)
TEST_F(RobotChats, ChatLetsItsOldestMessagesGoAndLoadsThemAgain)
{
    for (int first = 1; first <= 1000; first += 200) {
        std::string stored;
        for (int i = first; i < first + 200; ++i) {
            const std::string time = std::to_string((uint64_t{1700000000} << 32) + static_cast<uint64_t>(i));
            stored += (i > first ? "," : "") + std::string(R"({"from":1002,"to":1001,"text":"m)") +
                      std::to_string(i) + R"(","time":)" + time + R"(,"id":)" + time + "}";
        }
        peer.command(std::string(R"({"cmd":"history","chat":")") + kChat + R"(","messages":[)" + stored + "]}");
    }
    start();
    send("get-history-bulk 0 " + std::string(kChat) + " 0 5 1000");
    const EventLine all = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":5})");
    JSON::Array items;
    items.parse(Utils::EString(all.body()));
    ASSERT_EQ(items.size(), 999u) << "m999 to m1 after the newest";
    const auto idOf = [&](int m) {
        const auto& item = static_cast<const JSON::Object&>(*items.at(static_cast<size_t>(1000 - 1 - m)));
        EXPECT_EQ(item.getString("body", ""), "m" + std::to_string(m));
        return std::to_string(item.safeObject("headers").getUInt64("MsgID", 0));
    };
    for (int i = 1; i <= 5; ++i)
        peer.command(std::string(R"({"cmd":"chat_message","store":true,"chat":")") + kChat +
                     R"(","from":1002,"to":1001,"text":"new )" + std::to_string(i) + "\"}");
    waitLines(R"("Event":"ChatMessage",)", 5);
    // m1 to m5 are let go: FORWARD-MESSAGE finds m3 no more than an id older
    // than any the chat had, and answers each on its channel that it is not
    // loaded.
    const std::vector<std::pair<std::string, std::string>> forwards = {{"8", idOf(3)}, {"9", "12345"}};
    std::vector<std::string> refused;
    for (const auto& [context, id] : forwards) {
        send("forward-message 0 " + id + " " + kChat + " " + kChat + " " + context);
        refused.push_back(R"({"headers":{"Event":"ChatMessageFailed","ChanID":)" + context + R"(,"ChatID":")" +
                          kChat + R"(","Error":"message )" + id + " is not among the loaded messages of chat " +
                          kChat +
                          R"x(: a session loads a chat's messages anew (RECONNECT's too) and keeps the newest 1,000; )x"
                          R"x(GET-HISTORY-ITEM and GET-HISTORY-BULK load older ones"}})x");
    }
    EXPECT_EQ(waitLines(R"("Event":"ChatMessageFailed")", refused.size()), refused);
    const std::vector<std::string> logged = robottest::waitLogLines(*robot, "nothing sent to", refused.size());
    ASSERT_EQ(logged.size(), refused.size()) << robottest::failureLog(robot->err());
    for (size_t i = 0; i < logged.size(); ++i)
        EXPECT_THAT(logged[i], testing::AllOf(HasSubstr("[FLT]"), HasSubstr("message " + forwards[i].second + " ")));
    peer.skipAll();
    send("get-history-bulk 0 " + std::string(kChat) + " " + idOf(7) + " 6 3");
    const EventLine older = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":6})");
    JSON::Array answer;
    answer.parse(Utils::EString(older.body()));
    ASSERT_EQ(answer.size(), 3u) << older.body();
    for (size_t i = 0; i < answer.size(); ++i)
        EXPECT_EQ(static_cast<const JSON::Object&>(*answer.at(i)).getString("body", ""), "m" + std::to_string(6 - i));
    ASSERT_NE(peer.tryWaitFor(isHistoryPage, 0), nullptr) << "m5 and m4 came from the service again";
    // A message of the held ones needs no page.
    peer.skipAll();
    send("get-history-item 0 " + std::string(kChat) + " " + idOf(500) + " 7");
    EXPECT_EQ(waitEvent(R"("Event":"ChatHistoryItem","ChanID":7,)").body(), "m499");
    EXPECT_EQ(peer.tryWaitFor(isHistoryPage, 0), nullptr);
}

TEST_F(RobotChats, HistoryEndsWithNotFoundAndEmptyBulks)
{
    storeHistory(kChat, 3);
    start();
    send("get-history-bulk 0 " + std::string(kChat) + " 0 5 0");
    EXPECT_EQ(waitEvent(R"("Event":"ChatHistoryBulk","ChanID":5})").body(), "[]");
    // m1 is the oldest: nothing follows it.
    send("get-history-bulk 0 " + std::string(kChat) + " 0 6 10");
    const EventLine all = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":6})");
    JSON::Array items;
    items.parse(Utils::EString(all.body()));
    ASSERT_EQ(items.size(), 2u) << "m2 and m1 after the newest";
    const auto& oldest = static_cast<const JSON::Object&>(*items.at(1));
    const std::string oldestId = std::to_string(oldest.safeObject("headers").getUInt64("MsgID", 0));
    send("get-history-item 0 " + std::string(kChat) + " " + oldestId + " 7");
    const EventLine none = waitEvent(R"("Event":"ChatHistoryItem","ChanID":7,)");
    EXPECT_EQ(none.header("Status"), "not-found");
    EXPECT_EQ(none.number("HistID"), 7u);
    EXPECT_EQ(none.body(), "<none>");
}

// The robot's own messages, confirmed by the service, come back in the
// history pages under the ids they were confirmed with: each message is
// held once, in its place, and nothing is older than the oldest.
TEST_F(RobotChats, OwnMessagesInHistoryPagesAreTheConfirmedOnes)
{
    storeHistory(kChat, 3, true);
    start();
    for (const char* text : {"one", "two"}) {
        sendJson("send-message 0 " + std::string(kChat) + " 3", std::string(R"({"text":")") + text +
                                                                     R"(","wait":true})");
        waitLines(std::string(R"("Event":"ChatMessageSent","ChanID":3,)"), text == std::string("one") ? 1 : 2);
    }
    send("get-history-bulk 0 " + std::string(kChat) + " 0 6 10");
    const EventLine all = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":6})");
    JSON::Array items;
    items.parse(Utils::EString(all.body()));
    std::vector<std::string> bodies;
    std::set<uint64_t> ids;
    for (const JSON::Entry* item : items.elements()) {
        const auto& object = static_cast<const JSON::Object&>(*item);
        bodies.push_back(object.getString("body", ""));
        ids.insert(object.safeObject("headers").getUInt64("MsgID", 0));
    }
    ASSERT_THAT(bodies, ElementsAre("one", "m3", "m2", "m1")) << all.body();
    EXPECT_EQ(ids.size(), bodies.size());
    const auto& oldest = static_cast<const JSON::Object&>(*items.at(items.size() - 1));
    send("get-history-item 0 " + std::string(kChat) + " " +
         std::to_string(oldest.safeObject("headers").getUInt64("MsgID", 0)) + " 4");
    EXPECT_EQ(waitEvent(R"("Event":"ChatHistoryItem","ChanID":4,)").header("Status"), "not-found");
}

// The "/meminfo" count of the robot's messages.
std::string heldMessages(const RobotProcess& robot)
{
    const std::string memory = robottest::httpGet(robottest::boundHttpPort(robot), "/meminfo").body;
    const size_t at = memory.find("robo_messages");
    return at == std::string::npos ? memory : memory.substr(at, memory.find('\n', at) - at);
}

// A history page the service refuses answers the commands waiting for it
// with what is loaded and the reason; the next command that needs the page
// asks for it again (and is answered the same way while the service
// refuses), the chat still keeps only its newest 1,000 messages, and once
// the service answers again the page comes.
TEST_F(RobotChats, HistoryPageTheServiceRefusesAnswersEachCommandAndIsAskedAgain)
{
    storeHistory(kChat, 45);
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},)"
                 R"("error":{"code":5,"text":"rate limited"},"count":0})");
    start({}, {}, "-s 0");
    const std::string refused = "the service refused the history page (error 5: rate limited)";
    // After an answer the robot does not ask for the page again by itself:
    // a look-up sent behind the answer reaches the service before any other
    // page. (A robot that asked again and again would get refused pages in
    // between, while every command still had its one answer.)
    const auto lookUpComesNext = [&](const std::string& number, const std::string& context) {
        send("lookup-phone-number " + number + " " + context);
        const JSON::Object& next =
            peer.waitFor([](const JSON::Object& r) { return isHistoryPage(r) || isNumberRequest(r); });
        EXPECT_TRUE(isNumberRequest(next)) << "a page was asked for again before look-up " << context;
    };
    send("get-history-item 0 " + std::string(kChat) + " 0 1");
    const EventLine item = waitEvent(R"("Event":"ChatHistoryItem","ChanID":1,)");
    EXPECT_EQ(item.header("Status"), "not-found");
    EXPECT_EQ(item.header("Error"), refused);
    peer.waitFor(isHistoryPage);
    lookUpComesNext("+15550001", "91");
    send("get-history-bulk 0 " + std::string(kChat) + " 0 2 5");
    const EventLine bulk = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":2)");
    EXPECT_EQ(bulk.body(), "[]");
    EXPECT_EQ(bulk.header("Error"), refused);
    peer.waitFor(isHistoryPage);
    lookUpComesNext("+15550002", "92");

    // 1,500 new messages: the newest 1,000 stay.
    peer.command(R"({"cmd":"chat_burst","prepare":true,"to":1001,"senders":[1002],"count":1500})");
    peer.command(R"({"cmd":"chat_burst","send":true})");
    waitLines(R"("Event":"ChatMessage",)", 1500);
    EXPECT_EQ(heldMessages(*robot), "robo_messages   1000");

    peer.command(R"({"cmd":"clear_rules"})");
    send("get-history-bulk 0 " + std::string(kChat) + " 0 3 1005");
    const EventLine all = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":3)");
    EXPECT_EQ(all.header("Error"), "<none>");
    JSON::Array items;
    items.parse(Utils::EString(all.body()));
    ASSERT_EQ(items.size(), 1005u) << "999 held after the newest, 6 of a page";
    EXPECT_EQ(static_cast<const JSON::Object&>(*items.at(1004)).getString("body", ""), "m40");
    for (const char* context : {R"("ChanID":1,)", R"("ChanID":2,)", R"("ChanID":3)"})
        EXPECT_EQ(robottest::linesWith(robot->out(), context).size(), 1u) << context;
}

// A history page the service keeps to itself fails after the time-out: the
// commands waiting for it are answered with the reason, the next command
// asks for the page again, and the late answers answer nobody again, report
// nothing and leave the history as it is. The stand-in withholds every page
// here: the shortened time-out holds for every page of the program, and an
// answered one that reached a busy machine's robot late would time out too.
TEST_F(RobotChats, HistoryPageTheServiceNeverAnswersFailsAfterTheTimeOut)
{
    storeHistory(kChat, 45);
    peer.command(R"({"cmd":"rule","match":{"type":"HistoryRequest","subtype":1},"withhold":true,"count":0})");
    start({}, "PELLQUIST_HISTORY_TIMEOUT_MS=1500", "-s 0");
    send("get-history-item 0 " + std::string(kChat) + " 0 1\nget-history-bulk 0 " + kChat + " 0 2 5");
    peer.waitFor(isHistoryPage);
    const std::string timedOut = "the service did not answer the history page within 1500 ms";
    const EventLine item = waitEvent(R"("Event":"ChatHistoryItem","ChanID":1,)");
    EXPECT_EQ(item.header("Status"), "not-found");
    EXPECT_EQ(item.header("Error"), timedOut);
    const EventLine bulk = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":2)");
    EXPECT_EQ(bulk.body(), "[]");
    EXPECT_EQ(bulk.header("Error"), timedOut);
    // The page was given up before its commands were told that it failed
    // (the commands' deadlines and the page's time-out are due together),
    // so the next command asks for it again.
    // The log comes apart from the events: its order is read in the log.
    ASSERT_TRUE(robot->waitForErr("history loading failed")) << robot->err();
    const std::string log = robot->err();
    EXPECT_LT(log.find("history loading failed"), log.find(R"("Event":"ChatHistoryItem","ChanID":1,)")) << log;

    send("get-history-item 0 " + std::string(kChat) + " 0 3");
    peer.waitFor(isHistoryPage);
    const EventLine again = waitEvent(R"("Event":"ChatHistoryItem","ChanID":3,)");
    EXPECT_EQ(again.header("Status"), "not-found");
    EXPECT_EQ(again.header("Error"), timedOut);
    // Both pages answered late, with their 20 messages each: dropped, and
    // not one message taken in.
    peer.command(R"({"cmd":"release"})");
    // The core drops each late answer of a page it gave up: both pages'. It
    // was told before the commands were answered, so before the release.
    EXPECT_TRUE(support::waitUntil([&] {
        std::set<std::string> requests;
        for (const std::string& line : robottest::linesWith(robot->err(), "DVL:: drop reply to request "))
            requests.insert(line.substr(line.find("request ")));
        return requests.size() == 2;
    })) << "the late answers came";
    EXPECT_EQ(heldMessages(*robot), "robo_messages   0");
    // Past every time-out: each command had exactly one answer.
    send("wait 2\nget-chat-title 0 " + std::string(kChat) + " 5");
    waitLines(R"("Event":"ChatTitle","ChanID":5,)");
    for (const char* context : {R"("ChanID":1,)", R"("ChanID":2,)", R"("ChanID":3,)"})
        EXPECT_EQ(robottest::linesWith(robot->out(), context).size(), 1u) << context;
    EXPECT_TRUE(robottest::linesWith(robot->out(), R"("Event":"ChatMessage")").empty()) << robot->out();
}

// A page given up at its time-out while its answer waits in the robot's
// queue, behind the first message of a sender the service is slow to
// describe: once the queue moves on, the page's 20 messages are dropped, not
// reported as new ones; the live messages are. The history's messages were
// never edited (id and time alike), so nothing else keeps them back.
TEST_F(RobotChats, MessagesOfAPageGivenUpWhileTheyWaitAreNotReportedAsNew)
{
    storeHistory(kChat, 45, true);
    // The stand-in answers the page at once, and that answer has to reach
    // the robot before the page's time-out gives the page up. Nothing but
    // the time-out gives a page up, so only its length can order the two:
    // 5 s, where the answer took at most 0.5 s with 48 busy processes on 8
    // cores.
    start({}, "PELLQUIST_HISTORY_TIMEOUT_MS=5000");
    // Cy (1003) is new: his first message waits for the resolve request,
    // which the stand-in keeps to itself.
    peer.command(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true})");
    peer.command(R"({"cmd":"chat_message","chat":"E903000000000000EB03000000000000","from":1003,"to":1001,)"
                 R"("text":"first from Cy"})");
    peer.waitFor(ServicePeer::event("withheld"));
    send("get-history-item 0 " + std::string(kChat) + " 0 1");
    peer.waitFor(isHistoryPage);
    const EventLine item = waitEvent(R"("Event":"ChatHistoryItem","ChanID":1,)");
    EXPECT_EQ(item.header("Status"), "not-found");
    EXPECT_EQ(item.header("Error"), "the service did not answer the history page within 5 s");
    // The page's answer came before its give-up: its messages are queued.
    // The log was written before the answer above, but comes apart from the
    // events and may be read later: it is waited for, up to the page's 20
    // messages or the core dropping an answer that came too late.
    const auto pageMessages = [&] {
        size_t count = 0;
        for (const std::string& line : robottest::linesWith(robot->err(), "DVL::Listener::dvlChatMessage("))
            count += line.find(", req: 0)") == std::string::npos;
        return count;
    };
    EXPECT_TRUE(support::waitUntil([&] {
        return pageMessages() >= 20 || robot->err().find("DVL:: drop reply to request ") != std::string::npos;
    }));
    ASSERT_EQ(pageMessages(), 20u) << "the page's answer came after its time-out\n" << robot->err();

    peer.command(R"({"cmd":"release"})");
    // Queued behind the page's answer: when it is reported, that is past.
    peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                 R"(","from":1002,"to":1001,"text":"then from Bob"})");
    waitLines("then from Bob");
    std::vector<std::string> reported;
    for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"ChatMessage",)"))
        reported.push_back(EventLine(line).body());
    EXPECT_THAT(reported, ElementsAre("first from Cy", "then from Bob"));
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("ChanID":1,)").size(), 1u) << robot->out();
}

// A history command waiting for its page when RECONNECT closes the session
// is answered at once, before the new session logs in, with what is loaded
// and the reason, and only once.
TEST_F(RobotChats, HistoryCommandWaitingWhenReconnectClosesTheSessionIsAnsweredAtOnce)
{
    commandWithItsPageOut("get-history-bulk 0 " + std::string(kChat) + " 0 7401 5000");
    send("reconnect ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat alice t");
    const EventLine bulk = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":7401)");
    EXPECT_EQ(bulk.body(), "[]");
    EXPECT_EQ(bulk.header("Error"), "the connection to the service ended before the history page was answered");
    waitLines(kConnected, 2);
    send("get-chat-title 0 " + std::string(kChat) + " 7402");
    waitLines(R"("Event":"ChatTitle","ChanID":7402,)");
    const std::string out = robot->out();
    EXPECT_LT(out.find(R"("ChanID":7401)"), out.find(kConnected, out.find(kConnected) + 1)) << out;
    EXPECT_EQ(robottest::linesWith(out, R"("ChanID":7401)").size(), 1u) << out;
}

// A history command given while the service cannot be reached (the robot
// reconnects with growing delays, and no page goes out) is answered once the
// page time-out has passed, with the reason; when the service is back and
// the page goes after all, the command is not answered again.
TEST_F(RobotChats, HistoryCommandWhileTheServiceIsUnreachableIsAnsweredAfterThePageTimeOut)
{
    // Short here: no step of this test needs a page answered in time.
    loseTheServiceOnceLoggedIn("PELLQUIST_HISTORY_TIMEOUT_MS=1000 PELLQUIST_RECONNECT_SCALE=0.05");
    send("get-history-item 0 " + std::string(kChat) + " 0 7403");
    const EventLine item = waitEvent(R"("Event":"ChatHistoryItem","ChanID":7403,)");
    EXPECT_EQ(item.header("Status"), "not-found");
    EXPECT_EQ(item.header("Error"), "the service was not reachable within 1 s");

    peer.command(R"({"cmd":"upgrade"})");
    waitLines(kConnected, 2);
    peer.waitFor(isHistoryPage);
    send("get-chat-title 0 " + std::string(kChat) + " 7404");
    waitLines(R"("Event":"ChatTitle","ChanID":7404,)");
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("ChanID":7403,)").size(), 1u) << robot->out();
}

// A chat the service removes while a history command waits for its page
// answers the command first, with the reason, and only once.
TEST_F(RobotChats, HistoryCommandOfAChatTheServiceRemovesIsAnswered)
{
    commandWithItsPageOut("get-history-item 0 " + std::string(kChat) + " 0 7405");
    // The chat-removed event, newer than anything in the chat.
    peer.command(std::string(R"({"cmd":"send","type":"EventPacket","fixed":{"event":104},"entries":[)") +
                 R"({"k":22,"t":"chatid","v":")" + kChat + R"("},{"k":13,"t":"u64","v":18446744073709551615}]})");
    const EventLine item = waitEvent(R"("Event":"ChatHistoryItem","ChanID":7405,)");
    EXPECT_EQ(item.header("Status"), "not-found");
    EXPECT_EQ(item.header("Error"), "the chat was let go");
    send("get-chat-title 0 " + std::string(kChat) + " 7406");
    waitLines(R"("ChanID":7406,)");
    EXPECT_EQ(robottest::linesWith(robot->out(), R"("ChanID":7405,)").size(), 1u) << robot->out();
}

// A failed look-up answers on the command's channel (standard output as a
// client event for context 0) and ends the command.
TEST_F(RobotChats, FailedLookUpsAnswerOnTheContextsChannel)
{
    start();
    const std::string chat31 = std::string(kChat).substr(1);
    const std::string chat33 = std::string(kChat) + "0";
    struct Case
    {
        std::string line;
        std::string event; // the expected line, without its end
    };
    const std::vector<Case> cases = {
        {"get-chat-title 7 " + std::string(kChat) + " 0", R"({"headers":{"Event":"InvalidPersona","PersonaUID":7}})"},
        {"get-chat-title 7 " + std::string(kChat) + " 3",
         R"({"headers":{"Event":"InvalidPersona","ChanID":3,"PersonaUID":7}})"},
        {"send-message 9 " + std::string(kChat) + " 4 {}",
         R"({"headers":{"Event":"InvalidPersona","ChanID":4,"PersonaUID":9}})"},
        {"get-chat-title 0 " + chat31 + " 0", R"({"headers":{"Event":"InvalidChat","ChatID":")" + chat31 + "\"}}"},
        {"get-chat-title 0 " + chat31 + " 5",
         R"({"headers":{"Event":"InvalidChat","ChanID":5,"ChatID":")" + chat31 + "\"}}"},
        {"send-message 0 " + chat33 + " 6 {}",
         R"({"headers":{"Event":"InvalidChat","ChanID":6,"ChatID":")" + chat33 + "\"}}"},
        {"open-chat 0 " + chat33 + " 0", R"({"headers":{"Event":"InvalidChat","ChatID":")" + chat33 + "\"}}"},
        {"typing-indicator 0 x 5 8", R"({"headers":{"Event":"InvalidChat","ChanID":8,"ChatID":"x"}})"},
        {"get-history-item 0 " + chat31 + " 0 9",
         R"({"headers":{"Event":"InvalidChat","ChanID":9,"ChatID":")" + chat31 + "\"}}"},
        {"get-history-bulk 0 00000000000000000000000000000000 0 10 5",
         R"({"headers":{"Event":"InvalidChat","ChanID":10,"ChatID":"00000000000000000000000000000000"}})"},
        {"get-message-status 0 1 " + chat33 + " 11",
         R"({"headers":{"Event":"InvalidChat","ChanID":11,"ChatID":")" + chat33 + "\"}}"},
        {"delete-message 0 " + chat31 + " 1 12",
         R"({"headers":{"Event":"InvalidChat","ChanID":12,"ChatID":")" + chat31 + "\"}}"},
        {"wipe-message 0 " + chat31 + " 1 0", R"({"headers":{"Event":"InvalidChat","ChatID":")" + chat31 + "\"}}"},
        {"forward-message 0 1 " + chat31 + " " + chat33 + " 13",
         R"({"headers":{"Event":"InvalidChat","ChanID":13,"ChatID":")" + chat31 + "\"}}\n" +
             R"({"headers":{"Event":"InvalidChat","ChanID":13,"ChatID":")" + chat33 + "\"}}"},
        {"get-contact 7 1002 14", R"({"headers":{"Event":"InvalidPersona","ChanID":14,"PersonaUID":7}})"},
    };
    std::string expected;
    for (const Case& c : cases) {
        send(c.line);
        expected += c.event + "\n";
    }
    send("get-message-status 0 12345 " + std::string(kChat) + " 15");
    const std::string status = waitLines(R"("Event":"ChatMessageStatus")").front();
    EXPECT_EQ(status, R"({"headers":{"Event":"ChatMessageStatus","ChanID":15,"Found":false}})");
    std::string answers;
    for (const std::string& line : robottest::linesWith(robot->out(), R"("Event":"Invalid)"))
        answers += line + "\n";
    EXPECT_EQ(answers, expected);
}

// A chat the persona has never seen is made on demand and taken on trust;
// when the service's description says the persona is no member, InvalidChat
// follows on the channel of the command that named it. GET-CHAT-TITLE waits
// for that description: the InvalidChat is its one answer, with no title
// before it.
TEST_F(RobotChats, UnknownChatIsAcceptedUntilItsInfoSaysOtherwise)
{
    peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kTeam +
                 R"(","title":"Team","members":[1002,1003]})");
    start();
    send("get-chat-title 0 " + std::string(kTeam) + " 9");
    waitLines(R"("Event":"InvalidChat","ChanID":9,)");
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":9,)"),
                ElementsAre(R"({"headers":{"Event":"InvalidChat","ChanID":9,"ChatID":")" + std::string(kTeam) +
                            "\"}}"));
}

// Whether the persona may use a chat follows the service's latest word on
// it. A group chat the robot is not in answers InvalidChat; once the robot
// is added, its title, its history and a message work; once removed, each
// of them answers InvalidChat again.
TEST_F(RobotChats, ChatCommandsFollowWhetherThePersonaMayUseTheChatNow)
{
    const std::string team = kTeam;
    peer.command(R"({"cmd":"directory_chat","chat":")" + team + R"(","title":"Team","members":[1002,1003]})");
    storeHistory(kTeam, 3);
    start();
    const auto invalid = [&team](uint32_t context) {
        return R"({"headers":{"Event":"InvalidChat","ChanID":)" + std::to_string(context) + R"(,"ChatID":")" + team +
               "\"}}";
    };
    send("get-chat-title 0 " + team + " 41");
    EXPECT_THAT(waitLines(R"("ChanID":41,)"), ElementsAre(invalid(41)));

    peer.command(R"({"cmd":"directory_chat","chat":")" + team + R"(","title":"Team","members":[1001,1002,1003]})");
    peer.command(R"({"cmd":"room","kind":"launch","chat":")" + team + R"(","members":[1001,1002,1003],"subject":"Team","version":4})");
    peer.command(R"({"cmd":"room","kind":"join","chat":")" + team + R"(","uid":1001,"actor":1002,"version":5})");
    EXPECT_TRUE(robot->waitForErr("Chat " + team + " may be used by persona 1001 now")) << robot->err();
    send("get-chat-title 0 " + team + " 42");
    const EventLine title = waitEvent(R"("ChanID":42,)");
    EXPECT_EQ(title.header("Event"), "ChatTitle");
    EXPECT_EQ(title.body(), "Team");
    send("get-history-item 0 " + team + " 0 43");
    const EventLine item = waitEvent(R"("ChanID":43,)");
    EXPECT_EQ(item.header("Status"), "found");
    sendJson("send-message 0 " + team + " 44", R"({"text":"to the team","wait":true})");
    const EventLine sent = waitEvent(R"("Event":"ChatMessageSent","ChanID":44,)");
    EXPECT_EQ(sent.body(), "to the team");

    peer.command(R"({"cmd":"directory_chat","chat":")" + team + R"(","title":"Team","members":[1002,1003]})");
    peer.command(R"({"cmd":"room","kind":"kick","chat":")" + team + R"(","uid":1001,"actor":1002,"version":6})");
    EXPECT_TRUE(robot->waitForErr("Chat " + team + " may not be used by persona 1001 now")) << robot->err();
    send("get-chat-title 0 " + team + " 45");
    send("get-history-item 0 " + team + " 0 46");
    sendJson("send-message 0 " + team + " 47", R"({"text":"gone","wait":true})");
    for (uint32_t context : {45u, 46u, 47u})
        EXPECT_THAT(waitLines("\"ChanID\":" + std::to_string(context) + ","), ElementsAre(invalid(context)));
}

// A message sent into a chat taken on trust that turns out one the persona
// may not use, or one the service never describes, is answered InvalidChat
// on its command's context as soon as that is known, with "wait" or without,
// and so is a forward into such a chat: one final answer each, while the
// session lasts. None had gone out (the chat was not open): each is withdrawn
// as it is answered, so the service stores none of them, not even once it
// answers what it held back. None is left waiting for a confirmation, so the
// end of the run does not wait for them.
TEST_F(RobotChats, MessagesIntoAChatThePersonaMayNotUseAreAnsweredInvalidChat)
{
    const std::string silent = "E903000000000000F103000000000000";
    peer.command(std::string(R"({"cmd":"directory_chat","chat":")") + kTeam +
                 R"(","title":"Team","members":[1002,1003]})");
    peer.command(R"({"cmd":"directory_chat","chat":")" + silent + R"(","silent":true})");
    start({}, "PELLQUIST_MESSAGE_WAIT_MS=600000");
    const uint64_t forwarded =
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                     R"(","from":1002,"to":1001,"text":"pass it on"})")
            .getUInt64("message_id", 0);
    waitLines(R"("Event":"ChatMessage")");
    struct Case
    {
        std::string chat;
        uint32_t context; // the send with "wait"; the next two: without, the forward
    };
    const std::vector<Case> cases = {{kTeam, 51}, {silent, 61}};
    // The service confirms no message (into the chat it never describes it
    // would take them), and does not answer the launch of the chat it never
    // describes: its answer would open the chat, and whether the robot read
    // it before it gave the chat up would depend on how its resolve rounds
    // fell.
    peer.command(R"({"cmd":"rule","match":{"type":"ChatMessage"},"withhold":true,"count":0})");
    peer.command(R"({"cmd":"rule","match":{"type":"PChatLaunch"},"withhold":true,"count":0})");
    for (const Case& c : cases) {
        sendJson("send-message 0 " + c.chat + " " + std::to_string(c.context), R"({"text":"wait","wait":true})");
        sendJson("send-message 0 " + c.chat + " " + std::to_string(c.context + 1), R"({"text":"no wait"})");
        send("forward-message 0 " + std::to_string(forwarded) + " " + kChat + " " + c.chat + " " +
             std::to_string(c.context + 2));
    }
    for (const Case& c : cases)
        for (uint32_t context = c.context; context < c.context + 3; ++context)
            waitLines("\"Event\":\"InvalidChat\",\"ChanID\":" + std::to_string(context) + ",");
    for (const Case& c : cases)
        EXPECT_TRUE(robot->waitForErr("Chat " + c.chat + " may not be used by persona 1001: ")) << robot->err();
    peer.command(R"({"cmd":"release"})");
    TearDown();
    const std::string out = robot->out();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chat);
        const std::string invalid = R"(,"ChatID":")" + c.chat + "\"}}";
        for (uint32_t context = c.context; context < c.context + 3; ++context) {
            const std::string channel = "\"ChanID\":" + std::to_string(context) + ",";
            std::vector<std::string> events;
            for (const std::string& line : robottest::linesWith(out, channel))
                events.push_back(EventLine(line).header("Event"));
            ASSERT_FALSE(events.empty()) << out;
            // A send the chat's description overtook is refused by its
            // look-up, without the message's ids.
            if (context < c.context + 2 && events.size() == 2) {
                EXPECT_EQ(events.front(), "ChatMessageObjectId") << out;
            }
            EXPECT_EQ(events.back(), "InvalidChat") << out;
            EXPECT_EQ(std::count(events.begin(), events.end(), "InvalidChat"), 1) << out;
            EXPECT_LE(events.size(), context < c.context + 2 ? 2u : 1u) << out;
            EXPECT_EQ(robottest::linesWith(out, R"({"headers":{"Event":"InvalidChat",)" + channel).front(),
                      R"({"headers":{"Event":"InvalidChat",)" + channel + invalid.substr(1))
                << out;
        }
        EXPECT_TRUE(robottest::linesWith(out, R"("ChatID":")" + c.chat + R"(","MsgID")").empty()) << out;
        EXPECT_THAT(packetsNaming(peer, c.chat), testing::Not(testing::Contains("ChatMessage")));
    }
    robot.reset();
}

// The commands that act on a chat at the service, or answer from what it
// has loaded, wait for the chat's description, as GET-CHAT-TITLE does:
// each the first to name a group chat the persona is not in is answered
// InvalidChat on its context, alone, counted among the commands the chat
// told, and nothing of it (no open request, no typing notice, no wipe or
// deletion, no forwarded copy) reaches the service. GET-MESSAGE-STATUS does
// not answer from the messages the chat has not loaded, nor FORWARD-MESSAGE
// from the chat it forwards from. Into a chat the persona may use that is
// not described yet they act once it is.
TEST_F(RobotChats, ChatCommandsWaitForTheChatsDescription)
{
    struct Case
    {
        std::string line; // %: the chat
        uint32_t context;
        std::string chat;
    };
    const std::vector<Case> cases = {
        {"typing-indicator 0 % 5 3", 3, "0A000000000000105100000000000000"},
        {"open-chat 0 % 4", 4, "0A000000000000105200000000000000"},
        {"wipe-message 0 % 1 1", 1, "0A000000000000105300000000000000"},
        {"delete-message 0 % 1 2", 2, "0A000000000000105400000000000000"},
        {"get-message-status 0 1 % 5", 5, "0A000000000000105500000000000000"},
        {"forward-message 0 1 % " + std::string(kChat) + " 6", 6, "0A000000000000105600000000000000"},
    };
    const auto with = [](std::string line, const std::string& chat) { return line.replace(line.find('%'), 1, chat); };
    for (const Case& c : cases)
        peer.command(R"({"cmd":"directory_chat","chat":")" + c.chat + R"(","title":"Team","members":[1002,1003]})");
    start();
    for (const Case& c : cases)
        send(with(c.line, c.chat));
    for (const Case& c : cases)
        EXPECT_TRUE(robot->waitForErr("Chat " + c.chat + " may not be used by persona 1001: 1 commands told"))
            << c.line << "\n"
            << robot->err();
    // Into Alice's chat with Bob, which the robot has not seen yet.
    send("typing-indicator 0 " + std::string(kChat) + " 30 7");
    send("open-chat 0 " + std::string(kChat) + " 8");
    // The typing notice goes once the chat is open.
    for (const char* name : {"PChatLaunch", "NotifyMessage"})
        peer.waitFor([&](const JSON::Object& r) {
            return r.getString("ev", "") == "packet" && r.getString("dir", "") == "in" &&
                   r.getString("name", "") == name;
        });
    send("get-chat-title 0 " + std::string(kChat) + " 9");
    waitLines(R"("Event":"ChatTitle","ChanID":9,)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string channel = "\"ChanID\":" + std::to_string(c.context) + ",";
        EXPECT_THAT(robottest::linesWith(robot->out(), channel),
                    ElementsAre(R"({"headers":{"Event":"InvalidChat",)" + channel + R"("ChatID":")" + c.chat + "\"}}"));
        EXPECT_THAT(packetsNaming(peer, c.chat), testing::IsEmpty());
    }
    // No copy was forwarded into Alice's chat with Bob.
    EXPECT_THAT(packetsNaming(peer, kChat), testing::Not(testing::Contains("ChatMessage")));
    for (const char* channel : {R"("ChanID":7,)", R"("ChanID":8,)"})
        EXPECT_THAT(robottest::linesWith(robot->out(), channel), testing::IsEmpty());
}

// The robot's typing notices and messages into the chat, in the order the
// service received them: a typing notice as its text, a message as
// "ChatMessage".
std::vector<std::string> typingAndMessagesInto(const ServicePeer& peer, const std::string& chat)
{
    std::vector<std::string> received;
    for (const auto& record : peer.records()) {
        std::string text;
        record->write(text);
        const std::string name = record->getString("name", "");
        if (record->getString("ev", "") != "packet" || record->getString("dir", "") != "in" ||
            text.find(chat) == std::string::npos)
            continue;
        if (name == "NotifyMessage")
            received.push_back(ServicePeer::text(*record, 15));
        else if (name == "ChatMessage")
            received.push_back(name);
    }
    return received;
}

const auto kTypingThenMessage =
    ElementsAre(testing::StartsWith(R"({"type":"typing", "timeout":)"), std::string("ChatMessage"));

// TYPING-INDICATOR and SEND-MESSAGE given one after the other into a chat
// that is not open act in their order: the service has the typing notice
// first, then the message (which ends the typing). So in a chat the robot
// has not seen yet (both wait for its description) and in one described
// but not opened.
TEST_F(RobotChats, TypingNoticeRightBeforeAMessageReachesTheServiceFirst)
{
    const std::string withCy = kWithCy;
    startWithCysChatDescribed();
    struct Case
    {
        const char* name;
        std::string chat;
        uint32_t context;
    };
    const std::vector<Case> cases = {{"not seen yet", kChat, 2}, {"described, not open", withCy, 3}};
    for (const Case& c : cases) {
        send("typing-indicator 0 " + c.chat + " 30 " + std::to_string(c.context));
        sendJson("send-message 0 " + c.chat + " " + std::to_string(c.context), R"({"text":"typed","wait":true})");
    }
    for (const Case& c : cases)
        waitLines("\"Event\":\"ChatMessageSent\",\"ChanID\":" + std::to_string(c.context) + ",");
    peer.skipAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(typingAndMessagesInto(peer, c.chat), kTypingThenMessage);
    }
}

// The same when the chat's description comes after the typing notice was
// given and before the message is: the message still waits behind the
// notice, which runs only on the next turn of the commands that waited. The
// description and the message are made to come while the UI loop is at
// work on a long message into another chat, so that both are queued before
// that turn.
TEST_F(RobotChats, MessageGivenOnceTheChatIsDescribedStillGoesBehindTheTypingNoticeThatWaited)
{
    const std::string withCy = kWithCy;
    startWithCysChatDescribed();
    peer.command(R"({"cmd":"rule","match":{"type":"ResolveRequest"},"withhold":true,"count":0})");
    peer.skipAll();
    send("typing-indicator 0 " + std::string(kChat) + " 30 2");
    const uint32_t request = robottest::heldResolveOf(peer, kChat);
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "**b** _i_ x ";
    sendJson("send-message 0 " + withCy + " 3", "{\"text\":\"" + text + "\",\"format\":3}");
    ASSERT_TRUE(robot->waitForErr("sendMessage : persona=0 chat=" + withCy)) << robot->err();
    // The network thread logs as it goes: the chat is described (nothing of
    // it remains to resolve) while the UI loop is still at work.
    const auto described = [&] { return robottest::linesWith(robot->err(), "objects resolved, remain 0").size(); };
    const size_t before = described();
    peer.command(R"({"cmd":"clear_rules"})");
    peer.command(R"({"cmd":"release","reqid":)" + std::to_string(request) + "}");
    ASSERT_TRUE(support::waitUntil([&] { return described() > before; })) << robot->err();
    sendJson("send-message 0 " + std::string(kChat) + " 4", R"({"text":"typed","wait":true})");
    waitLines(R"("Event":"ChatMessageSent","ChanID":4,)");
    peer.skipAll();
    EXPECT_THAT(typingAndMessagesInto(peer, kChat), kTypingThenMessage);
}

// A message refused with InvalidChat before its send went out is withdrawn
// in the same step: it is never sent, not even once the robot is added to
// the chat and the chat is loaded; the message sent after that goes, and is
// the chat's one message at the service. The robot is added by a new
// description and its join, with or without the room's launch ahead of the
// join: without it, the robot learns the room when the service answers its
// load of the chat.
TEST_F(RobotChats, MessageRefusedBeforeItWentOutIsNeverSent)
{
    struct Case
    {
        const char* name;
        std::string chat;
        uint32_t context; // the refused sends, with "wait" and without; the open; the send after the join
        bool launch;      // the service sends the room's launch before the join
    };
    const std::vector<Case> cases = {
        {"launch and join", kTeam, 51, true},
        {"join only", "0A000000000000104300000000000000", 61, false},
    };
    for (const Case& c : cases)
        peer.command(R"({"cmd":"directory_chat","chat":")" + c.chat + R"(","title":"Team","members":[1002,1003]})");
    start();
    const auto context = [](const Case& c, uint32_t n) { return std::to_string(c.context + n); };
    for (const Case& c : cases) {
        sendJson("send-message 0 " + c.chat + " " + context(c, 0), R"({"text":"refused","wait":true})");
        sendJson("send-message 0 " + c.chat + " " + context(c, 1), R"({"text":"refused too"})");
    }
    for (const Case& c : cases) {
        for (uint32_t n : {0u, 1u})
            waitLines("\"Event\":\"InvalidChat\",\"ChanID\":" + context(c, n) + ",");
        EXPECT_TRUE(robot->waitForErr("Chat " + c.chat + " may not be used by persona 1001: 2 commands told"))
            << robot->err();
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.command(R"({"cmd":"directory_chat","chat":")" + c.chat +
                     R"(","title":"Team","members":[1001,1002,1003]})");
        if (c.launch)
            peer.command(R"({"cmd":"room","kind":"launch","chat":")" + c.chat +
                         R"(","members":[1001,1002,1003],"subject":"Team","version":4})");
        peer.command(R"({"cmd":"room","kind":"join","chat":")" + c.chat + R"(","uid":1001,"actor":1002,"version":5})");
        EXPECT_TRUE(robot->waitForErr("Chat " + c.chat + " may be used by persona 1001 now")) << robot->err();
        if (c.launch)
            send("open-chat 0 " + c.chat + " " + context(c, 2));
        sendJson("send-message 0 " + c.chat + " " + context(c, 3), R"({"text":"after the join","wait":true})");
        EXPECT_EQ(waitEvent("\"Event\":\"ChatMessageSent\",\"ChanID\":" + context(c, 3) + ",").body(),
                  "after the join");
    }
    TearDown();
    peer.skipAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> stored;
        for (const auto& record : peer.records())
            if (record->getString("ev", "") == "message" && record->getString("chat", "") == c.chat)
                stored.push_back(record->safeObject("texts").getString("15", ""));
        EXPECT_THAT(stored, ElementsAre("after the join"));
        // Each refused message's one final answer is its InvalidChat.
        for (uint32_t n : {0u, 1u})
            for (const char* event : {"InvalidChat", "ChatMessageSent", "ChatMessageFailed"})
                EXPECT_EQ(robottest::linesWith(robot->out(), "\"Event\":\"" + std::string(event) + "\",\"ChanID\":" +
                                                                 context(c, n) + ",").size(),
                          event == std::string("InvalidChat") ? 1u : 0u)
                    << event << " on " << context(c, n) << "\n"
                    << robot->out();
    }
    robot.reset();
}

// A history command naming a chat of the right form that does not exist
// (the service's description of it names no members) is answered once, with
// InvalidChat on its channel: the end of the chat's empty history answers
// nothing more. The same for GET-HISTORY-BULK.
TEST_F(RobotChats, HistoryCommandOfAChatThatDoesNotExistIsAnsweredOnceWithInvalidChat)
{
    storeHistory(kChat, 3);
    start();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get-history-item 0 0A000000000000104400000000000000 0 21", "0A000000000000104400000000000000"},
        {"get-history-bulk 0 0A000000000000104500000000000000 0 22 5", "0A000000000000104500000000000000"},
    };
    for (const auto& [line, chat] : cases)
        send(line);
    for (const char* context : {R"("ChanID":21,)", R"("ChanID":22,)"})
        waitLines(context);
    // Their pages went out before this one: once it is answered, so are they.
    send("get-history-item 0 " + std::string(kChat) + " 0 23");
    waitLines(R"("ChanID":23,)");
    uint32_t context = 21;
    for (const auto& [line, chat] : cases) {
        SCOPED_TRACE(line);
        const std::string channel = "\"ChanID\":" + std::to_string(context++) + ",";
        EXPECT_THAT(robottest::linesWith(robot->out(), channel),
                    ElementsAre(R"({"headers":{"Event":"InvalidChat",)" + channel + R"("ChatID":")" + chat + "\"}}"));
    }
}

// A chat taken on trust that the service describes nothing of, however often
// it is asked, is given up after its third answer, not the session: the
// history command waiting in it is answered with InvalidChat, once; no error
// comes (but the drop's) and the robot stays logged in; the chat is not
// asked for again, not even after a reconnect, and messages go as before.
TEST_F(RobotChats, ChatTheServiceNeverDescribesIsGivenUpWithoutEndingTheSession)
{
    const std::string silent = "E903000000000000F103000000000000";
    peer.command(R"({"cmd":"directory_chat","chat":")" + silent + R"(","silent":true})");
    start({}, "PELLQUIST_RECONNECT_SCALE=0.05");
    send("get-history-item 0 " + silent + " 0 31");
    const std::vector<std::string> answers = waitLines(R"("ChanID":31,)");
    ASSERT_EQ(answers.size(), 1u) << robottest::linesWith(robot->out(), R"("Event":"Error")").size() << " errors";
    EXPECT_EQ(answers[0], R"({"headers":{"Event":"InvalidChat","ChanID":31,"ChatID":")" + silent + "\"}}");

    peer.command(R"({"cmd":"drop"})");
    ASSERT_EQ(waitLines(kConnected, 2).size(), 2u) << robottest::linesWith(robot->out(), R"("Event":"Error")").size()
                                                   << " errors";
    sendJson("send-message 0 " + std::string(kChat) + " 32", R"({"text":"still here","wait":true})");
    EXPECT_EQ(waitEvent(R"("Event":"ChatMessageSent","ChanID":32,)").body(), "still here");
    const std::string out = robot->out();
    EXPECT_EQ(robottest::linesWith(out, R"("ChanID":31,)").size(), 1u) << out;
    // The one Error is the drop's.
    EXPECT_TRUE(robottest::linesWith(out, "Zero objects was resolved").empty()) << out;
    EXPECT_EQ(robottest::linesWith(out, R"("Event":"Error")").size(), 1u) << out;
    peer.skipAll();
    size_t asked = 0;
    for (const auto& record : peer.records()) {
        std::string text;
        record->write(text);
        if (record->getString("ev", "") == "resolve" && text.find(silent) != std::string::npos)
            ++asked;
    }
    EXPECT_EQ(asked, 3u);
}

void RobotChats::loseTheServiceOnceLoggedIn(const std::string& environment)
{
    storeHistory(kChat, 45);
    start({}, environment);
    peer.command(R"({"cmd":"upgrade","close":true})");
    peer.command(R"({"cmd":"drop"})");
    ASSERT_TRUE(robot->waitForErr("DVL Connection changed to: 0")) << robot->err();
}

// A history command waiting when the session ends with no page of it out
// (RECONNECT while the service cannot be reached) is answered with the
// session's end as the reason: no connection ended on a page of it.
TEST_F(RobotChats, HistoryCommandWaitingWithNoPageOutWhenTheSessionEndsSaysSo)
{
    loseTheServiceOnceLoggedIn("PELLQUIST_RECONNECT_SCALE=0.05");
    send("get-history-bulk 0 " + std::string(kChat) + " 0 7411 5");
    send("reconnect ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat alice t");
    const EventLine bulk = waitEvent(R"("Event":"ChatHistoryBulk","ChanID":7411)");
    EXPECT_EQ(bulk.body(), "[]");
    EXPECT_EQ(bulk.header("Error"), "the session ended before the history was loaded");
}

// Only the personas of the filter (the low 32 bits of the account) have
// their received messages reported.
TEST_F(RobotChats, PersonaFilterKeepsMessagesOfOtherPersonasBack)
{
    for (const char* filter : {"77", "77 1001"}) {
        SCOPED_TRACE(filter);
        start(filter);
        peer.command(std::string(R"({"cmd":"chat_message","chat":")") + kChat +
                     R"(","from":1002,"to":1001,"text":"filtered?"})");
        // The message is in the chat once the status of the process's first
        // message object is found.
        bool placed = false;
        for (uint32_t context = 100; !placed && context < 200; ++context) {
            send("get-message-status 0 1 " + std::string(kChat) + " " + std::to_string(context));
            placed = waitEvent(R"("ChanID":)" + std::to_string(context) + ",").header("Found") == "true";
        }
        ASSERT_TRUE(placed) << robot->err();
        EXPECT_EQ(robottest::linesWith(robot->out(), "ChatMessage\"").size(), std::string(filter) == "77" ? 0u : 1u)
            << robot->out();
        TearDown();
        robot.reset();
    }
}

TEST_F(RobotChats, TimersFireAsEventsOfTheirCallChatOrClient)
{
    start();
    send("create-timer 1 0 - 0\ncreate-timer 2 0 " + std::string(kChat) + " 0\ncreate-timer 3 5 - 0\n"
         "create-timer 4 0 - 0\ndelete-timer 4\ndelete-timer 99");
    const std::vector<std::string> timers = waitLines(R"("Event":"Timer")", 3);
    ASSERT_EQ(timers.size(), 3u);
    // Timer 4 was deleted before its tick; the order within a second is the
    // timer list's (RoboTimerTest).
    EXPECT_THAT(timers, testing::UnorderedElementsAre(R"({"headers":{"Event":"Timer","CallID":5,"TimerID":3}})",
                                    R"({"headers":{"Event":"Timer","ChatID":")" + std::string(kChat) +
                                        R"(","TimerID":2}})",
                                    R"({"headers":{"Event":"Timer","TimerID":1}})"));
}

// An interval as long as the command takes is held, not wrapped round to a
// second already past: a timer due a second later fires first, and alone.
TEST_F(RobotChats, TimerOfTheLongestIntervalDoesNotFireEarly)
{
    start();
    // From the first second on, the longest interval reaches past the end
    // of a 32-bit second count.
    send("create-timer 9 0 - 1");
    waitLines(R"("Event":"Timer","TimerID":9})");
    send("create-timer 1 0 - 4294967295\ncreate-timer 2 0 - 1");
    waitLines(R"("Event":"Timer","TimerID":2})");
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("Event":"Timer")"),
                ElementsAre(R"({"headers":{"Event":"Timer","TimerID":9}})",
                            R"({"headers":{"Event":"Timer","TimerID":2}})"));
}

// The once-a-second tick runs at any phase of the second: timers of one
// second's interval made across a second each come a whole second after
// their command was written, or later, never sooner.
TEST_F(RobotChats, TimerNeverComesBeforeItsInterval)
{
    start();
    using Clock = std::chrono::steady_clock;
    constexpr int kTimers = 20;
    std::vector<Clock::time_point> sent(kTimers), seen(kTimers);
    std::vector<bool> arrived(kTimers, false);
    const Clock::time_point begin = Clock::now();
    int written = 0, count = 0;
    while (count < kTimers && Clock::now() - begin < robottest::kWaitLimit) {
        if (written < kTimers && Clock::now() >= begin + written * std::chrono::milliseconds(50)) {
            sent[written] = Clock::now();
            send("create-timer " + std::to_string(written) + " 0 - 1");
            ++written;
        }
        const std::string out = robot->out();
        for (int i = 0; i < written; ++i)
            if (!arrived[i] && out.find(R"("TimerID":)" + std::to_string(i) + "}") != std::string::npos) {
                seen[i] = Clock::now();
                arrived[i] = true;
                ++count;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(count, kTimers) << robot->out();
    for (int i = 0; i < kTimers; ++i)
        EXPECT_GE(seen[i] - sent[i], std::chrono::milliseconds(1000)) << "timer " << i;
}

// A timer's chat must be a chat id, as a chat command's must: a malformed or
// zero one is answered with InvalidChat and makes no timer; a typo is the
// operator's, not a fault of the program.
TEST_F(RobotChats, TimerOfAChatIdThatIsNoneIsRefused)
{
    start();
    const std::string nonHex = "E903000000000000EA0300000000000G";
    const std::string zero(32, '0');
    send("create-timer 1 0 " + nonHex + " 0\ncreate-timer 2 0 " + zero + " 0\ncreate-timer 3 7 x 0\n"
         "create-timer 4 0 -- 0\ncreate-timer 5 0 " + std::string(kChat) + " 0\ncreate-timer 6 0 - 0\n"
         "send-message 0 " + nonHex + " 8 {}");
    waitLines(R"("Event":"InvalidChat","ChanID":8,)");
    // The chat's timer and the client's go different ways to standard
    // output: either may come first.
    waitLines(R"("Event":"Timer")", 2);
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("Event":"InvalidChat")"),
                ElementsAre(R"({"headers":{"Event":"InvalidChat","ChatID":")" + nonHex + "\"}}",
                            R"({"headers":{"Event":"InvalidChat","ChatID":")" + zero + "\"}}",
                            R"({"headers":{"Event":"InvalidChat","ChatID":"x"}})",
                            R"({"headers":{"Event":"InvalidChat","ChatID":"--"}})",
                            R"({"headers":{"Event":"InvalidChat","ChanID":8,"ChatID":")" + nonHex + "\"}}"));
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("Event":"Timer")"),
                testing::UnorderedElementsAre(
                    R"({"headers":{"Event":"Timer","ChatID":")" + std::string(kChat) + R"(","TimerID":5}})",
                    R"({"headers":{"Event":"Timer","TimerID":6}})"));
    EXPECT_THAT(robottest::linesWith(robot->err(), "[PNC]"), testing::IsEmpty()) << robot->err();
}

// GET-CONTACT answers from the persona's contacts list as the service
// synchronised it. A contact bound to a user shows the user's record (the
// address book's name and bio give way to it); a contact of a phone number
// lists that number; a uid the list does not hold is "not-found" (nothing
// is loaded for it).
TEST_F(RobotChats, GetContactAnswersFromTheContactsList)
{
    peer.command(R"({"cmd":"contacts_answer","chunks":[{"version":2,"records":[)"
                 R"({"contact_id":7,"user_id":1002,"first":"Bob","last":"Stone","bio":"builds",)"
                 R"("numbers":[{"e164":"15551234567","country":"US"}]},)"
                 R"({"contact_id":8,"user_id":72057609589162503,"first":"Desk"}]}]})");
    start();
    ASSERT_TRUE(robot->waitForErr("contacts ready")) << robot->err();
    send("get-contact 0 1002 31\nget-contact 0 72057609589162503 32\nget-contact 0 1005 33");
    EXPECT_EQ(waitLines(R"("Event":"ContactItem","ChanID":31,)").front(),
              R"({"headers":{"Event":"ContactItem","ChanID":31,"Status":"found","ContactUID":1002,)"
              R"("DisplayName":"Bob","BIO":"","Avatar":"","PhoneNumbers":"[]"}})");
    const EventLine desk = waitEvent(R"("Event":"ContactItem","ChanID":32,)");
    EXPECT_EQ(desk.header("Status"), "found");
    EXPECT_EQ(desk.number("ContactUID"), 72057609589162503u);
    EXPECT_EQ(desk.header("PhoneNumbers"), R"([{"value":"+15551234567","country":"","display":"+15551234567"}])");
    EXPECT_EQ(waitLines(R"("Event":"ContactItem","ChanID":33,)").front(),
              R"({"headers":{"Event":"ContactItem","ChanID":33,"Status":"not-found"}})");
}

TEST_F(RobotChats, MeetingInvitationsAreAnsweredByTheirWholeWordInAnyCaseForAPersonaThatExists)
{
    start();
    const std::pair<const char*, int> cases[] = {
        {"accept", 8}, {"REJECT", 9}, {"ACCEPTED", 0}, {"rej", 0}, {"''", 0}, {"Accept", 8},
    };
    uint64_t meeting = 70;
    for (const auto& [action, command] : cases)
        send("meeting-invite 0 " + std::string(action) + " " + std::to_string(++meeting));
    // A persona that does not exist is refused, and nothing goes out for it.
    send("meeting-invite 9 accept 80");
    // A last one shows that those before it were handled.
    send("meeting-invite 0 reject 99");
    // Only the answers: the persona's meetings manager sends its own loads.
    const auto inviteAnswer = [](const JSON::Object& r) {
        const uint64_t command = ServicePeer::fixed(r, "command");
        return ServicePeer::packet(43)(r) && (command == 8 || command == 9);
    };
    std::vector<std::string> sent;
    for (;;) {
        const JSON::Object& packet = peer.waitFor(inviteAnswer);
        sent.push_back(std::to_string(ServicePeer::fixed(packet, "command")) + ":" +
                       std::to_string(ServicePeer::fixed(packet, "value")));
        if (ServicePeer::fixed(packet, "value") == 99)
            break;
    }
    EXPECT_THAT(sent, ElementsAre("8:71", "9:72", "8:76", "9:99"));
    EXPECT_THAT(waitLines(R"("Event":"InvalidPersona")"),
                ElementsAre(R"({"headers":{"Event":"InvalidPersona","PersonaUID":9}})"));
}

// A meeting of the persona's list reports MeetingLive once per stretch of
// status 4: updates that keep it at 4 report nothing more, another status
// ends the stretch and the next 4 reports again.
TEST_F(RobotChats, MeetingGoingLiveIsReportedOncePerLiveStretch)
{
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":20480,"ac":"77001","url":"https://meet.invalid/a\"b"})");
    peer.command(R"({"cmd":"meeting","uid":1001,"meeting":20481,"ac":"77002"})");
    start();
    // Attendees are asked for once the list is merged.
    peer.waitFor([](const JSON::Object& r) { return r.getString("what", "") == "attendees"; });
    const auto status = [&](uint32_t meeting, uint32_t value, uint32_t bridge2) {
        peer.command(R"({"cmd":"meeting_event","kind":"activate","meeting":)" + std::to_string(meeting) +
                     R"(,"bridge":9,"bridge2":)" + std::to_string(bridge2) + R"(,"owner":1001,"status":)" +
                     std::to_string(value) + "}");
    };
    status(20480, 4, 1);
    status(20480, 4, 2); // still live: an update, no report
    status(20480, 3, 2);
    status(20480, 4, 2);
    status(20480, 4, 3);
    // The other meeting's report comes after everything above was handled.
    status(20481, 4, 1);
    waitLines(R"("Event":"MeetingLive","MeetingID":20481,)");
    const std::string live = R"({"headers":{"Event":"MeetingLive","MeetingID":20480,"OwnerUID":1001,)"
                             R"("DID":"ac:77001","URL":"https://meet.invalid/a\"b","PersonaUID":1001}})";
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("MeetingID":20480,)"), ElementsAre(live, live));
    // Each update reached the meeting.
    robottest::waitLogLines(*robot, "activate meeting 0000000000005000 cb", 5);
    EXPECT_EQ(robottest::linesWith(robot->err(), "activate meeting 0000000000005000 cb").size(), 5u) << robot->err();
}

// LOOKUP-PHONE-NUMBER: contexts that ask while the service has not answered
// wait for its one answer and get it in the order they asked; a lookup
// within ten minutes of the answer is answered from the cache.
TEST_F(RobotChats, NumberLookupsWaitForTheAnswerThenComeFromTheCache)
{
    peer.command(R"({"cmd":"number_info","number":"+15551234567","name":"Bob \"B\"","uid":1002,"country":"US",)"
                 R"("call_price":5,"msg_price":-1})");
    // Every number request waits until the test releases it.
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"withhold":true,"count":0})");
    start();
    send("lookup-phone-number +15551234567 1\nlookup-phone-number +15551234567 2\n"
         "lookup-phone-number +15550000 9");
    const auto numberRequest = [](const JSON::Object& r) {
        return ServicePeer::packet(36)(r) && ServicePeer::fixed(r, "object_type") == 3;
    };
    // The second number's request shows that both lookups of the first were
    // made, with one request between them.
    EXPECT_EQ(ServicePeer::text(peer.waitFor(numberRequest), 71), "+15551234567");
    EXPECT_EQ(ServicePeer::text(peer.waitFor(numberRequest), 71), "+15550000");
    EXPECT_THAT(robottest::linesWith(robot->out(), "PhoneNumberInfo"), testing::IsEmpty());
    peer.command(R"({"cmd":"release"})");
    const std::vector<std::string> answers = waitLines(R"("Event":"PhoneNumberInfo")", 3);
    ASSERT_EQ(answers.size(), 3u);
    // What follows the channel: the number's values.
    const auto values = [](const std::string& line) { return line.substr(line.find(R"(,"Number":)")); };
    std::vector<std::string> first;
    for (const std::string& line : answers)
        if (line.find(R"("ChanID":9,)") == std::string::npos)
            first.push_back(line);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].rfind(R"({"headers":{"Event":"PhoneNumberInfo","ChanID":1,"Number":)", 0), 0u) << first[0];
    EXPECT_EQ(first[1].rfind(R"({"headers":{"Event":"PhoneNumberInfo","ChanID":2,"Number":)", 0), 0u) << first[1];
    EXPECT_EQ(values(first[0]), R"(,"Number":"15551234567","UserID":1002,"CallPrice":5,"MsgPrice":-1,)"
                                R"("Country":"US","Name":"Bob \"B\""}})");
    EXPECT_EQ(values(first[1]), values(first[0]));
    // Answered without the service: a request would be withheld.
    send("lookup-phone-number 15551234567 3");
    const std::vector<std::string> third = waitLines(R"("Event":"PhoneNumberInfo","ChanID":3,)");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(values(third[0]), values(first[0]));
    EXPECT_EQ(peer.tryWaitFor(numberRequest, 300), nullptr);
}

// The answer of a lookup that has none: no user, no prices, no texts.
std::string noNumberInfo(uint32_t context, const std::string& error = {})
{
    return R"({"headers":{"Event":"PhoneNumberInfo","ChanID":)" + std::to_string(context) +
           R"(,"Number":"","UserID":0,"CallPrice":-1,"MsgPrice":-1,"Country":"","Name":"")" +
           (error.empty() ? "" : R"(,"Error":")" + error + "\"") + "}}";
}

// A lookup the service fails is answered once, on each waiting context's
// channel, with the answer that holds nothing. Nobody waits for the number
// then: a reconnect does not ask for it again, the next lookup does.
TEST_F(RobotChats, NumberLookupTheServiceFailsIsAnsweredOnceAndAskedAgainByTheNextLookup)
{
    peer.command(R"({"cmd":"number_info","number":"+15551234567","name":"Bob","uid":1002,"country":"US",)"
                 R"("call_price":5,"msg_price":-1})");
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"withhold":true,)"
                 R"("error":{"code":5,"text":"lookup failed"}})");
    start({}, "PELLQUIST_RECONNECT_SCALE=0.05");
    send("lookup-phone-number +15551234567 1\nlookup-phone-number +15551234567 2\n"
         "lookup-phone-number +15550000 9");
    EXPECT_EQ(ServicePeer::text(peer.waitFor(isNumberRequest), 71), "+15551234567");
    // The other number's answer shows that both lookups of the first wait.
    waitLines(R"("Event":"PhoneNumberInfo","ChanID":9,)");
    peer.command(R"({"cmd":"release"})");
    waitLines(R"("Event":"PhoneNumberInfo","ChanID":2,)");

    peer.skipAll();
    peer.command(R"({"cmd":"drop"})");
    waitLines(kConnected, 2);
    send("lookup-phone-number +15550001 5");
    // The first number asked after the reconnect is the new one.
    EXPECT_EQ(ServicePeer::text(peer.waitFor(isNumberRequest), 71), "+15550001");
    waitLines(R"("Event":"PhoneNumberInfo","ChanID":5,)");
    send("lookup-phone-number +15551234567 3");
    EXPECT_EQ(ServicePeer::text(peer.waitFor(isNumberRequest), 71), "+15551234567");
    waitLines(R"("Event":"PhoneNumberInfo","ChanID":3,)");
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":1,)"), ElementsAre(noNumberInfo(1)));
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":2,)"), ElementsAre(noNumberInfo(2)));
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":3,)"),
                ElementsAre(R"({"headers":{"Event":"PhoneNumberInfo","ChanID":3,"Number":"15551234567",)"
                            R"("UserID":1002,"CallPrice":5,"MsgPrice":-1,"Country":"US","Name":"Bob"}})"));
}

// A lookup the service keeps to itself is answered as failed once its wait
// is over, and only then; its late answer goes to nobody who was answered
// already, but serves the cache. The shortened time-out holds for every
// lookup of the program, and an answer that reached a busy machine's robot
// late would fail too: the lookups that must be answered are asked once the
// robot has the answer. (A lookup the service answers before its wait is
// over, and whose wait then runs out: RoboNumbers, on a loop the test runs.)
TEST_F(RobotChats, NumberLookupTheServiceNeverAnswersFailsAfterTheTimeOut)
{
    peer.command(R"({"cmd":"number_info","number":"+15551234567","name":"Bob","uid":1002,"country":"US",)"
                 R"("call_price":5,"msg_price":-1})");
    // The first number request waits until the test releases it.
    peer.command(R"({"cmd":"rule","match":{"type":"ObjectInfo","object_type":3},"withhold":true,"count":1})");
    // With the debugging lines, which tell when the late answer is in.
    start({}, "PELLQUIST_LOOKUP_TIMEOUT_MS=1500", "--debug=2");
    send("lookup-phone-number +15551234567 1");
    EXPECT_EQ(ServicePeer::text(peer.waitFor(isNumberRequest), 71), "+15551234567");
    const std::string timedOut = "the service did not answer within 1500 ms";
    EXPECT_THAT(waitLines(R"("ChanID":1,)"), ElementsAre(noNumberInfo(1, timedOut)));
    // The request is still the service's: a new lookup waits for it, and
    // times out in its turn.
    send("lookup-phone-number +15551234567 2");
    EXPECT_THAT(waitLines(R"("ChanID":2,)"), ElementsAre(noNumberInfo(2, timedOut)));
    peer.command(R"({"cmd":"release"})");
    // The late answer is kept: the next lookups are answered from the cache,
    // at once.
    ASSERT_TRUE(support::waitUntil([&] {
        for (const std::string& line : robottest::linesWith(robot->err(), "RoboNLCache::onEntryUpdate"))
            if (line.find("number=15551234567, uid=1002") != std::string::npos)
                return true;
        return false;
    })) << robot->err();
    const auto bobOn = [](int context) {
        return R"({"headers":{"Event":"PhoneNumberInfo","ChanID":)" + std::to_string(context) +
               R"(,"Number":"15551234567","UserID":1002,"CallPrice":5,"MsgPrice":-1,"Country":"US","Name":"Bob"}})";
    };
    send("lookup-phone-number +15551234567 3");
    EXPECT_THAT(waitLines(R"("ChanID":3,)"), ElementsAre(bobOn(3)));
    // Past every time-out: each lookup had exactly one answer, and the
    // answer still serves, also a number written another way.
    send("wait 2\nlookup-phone-number 1-555-123-4567 4\nlookup-phone-number +15551234567 5");
    EXPECT_THAT(waitLines(R"("ChanID":5,)"), ElementsAre(bobOn(5)));
    EXPECT_THAT(robottest::linesWith(robot->out(), R"("ChanID":4,)"), ElementsAre(bobOn(4)));
    for (const char* context : {R"("ChanID":1,)", R"("ChanID":2,)", R"("ChanID":3,)"})
        EXPECT_EQ(robottest::linesWith(robot->out(), context).size(), 1u) << context;
    EXPECT_EQ(peer.tryWaitFor(isNumberRequest, 0), nullptr) << "a cached number was asked for again";
}

// A number that cannot be looked up is answered at once with the reason;
// the service is not asked about it.
TEST_F(RobotChats, NumberThatCannotBeLookedUpIsAnsweredAtOnceWithTheReason)
{
    struct Case
    {
        const char* number;
        const char* error;
    };
    const Case cases[] = {
        {"abcdef", "the number has no digit"},
        {R"("")", "the number has no digit"},
        {"+()-", "the number has no digit"},
        {"1234567890123456789", "the number has more than 18 digits"},
        {"+1(234)567-890-123-456-789", "the number has more than 18 digits"},
    };
    start();
    uint32_t context = 20;
    for (const Case& c : cases)
        send("lookup-phone-number " + std::string(c.number) + " " + std::to_string(context++));
    send("lookup-phone-number +15550001 5");
    // The first number the service is asked about is the last one.
    EXPECT_EQ(ServicePeer::text(peer.waitFor(isNumberRequest), 71), "+15550001");
    waitLines(R"("Event":"PhoneNumberInfo","ChanID":5,)");
    context = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_THAT(robottest::linesWith(robot->out(), "\"ChanID\":" + std::to_string(context) + ","),
                    ElementsAre(noNumberInfo(context, c.error)));
        ++context;
    }
}

} // namespace

namespace {

// The session demo that scripts/run.sh shows a newcomer: Ada's message
// arrives, the reply leaves and the service receives it.
TEST(RobotExample, SessionShowsAChatRoundTrip)
{
    const std::string examples = std::string(PELLQUIST_SOURCE_DIR) + "/examples/";
    ServicePeer peer({.scenarioFile = examples + "standin.jsonl"});
    std::string session = support::runCommand("cat " + examples + "session.cmd");
    for (size_t at; (at = session.find("${SERVICE}")) != std::string::npos;)
        session.replace(at, 10, "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat");
    support::TempFile file(session);
    RobotProcess robot({"-e", file.path()});
    robot.closeInput();
    // The session waits 14 s in all.
    ASSERT_EQ(robot.wait(std::chrono::milliseconds(60000)), 0) << robot.err();
    const robottest::Outcome run{0, robot.out(), robot.err()};
    const std::vector<std::string> lines = robottest::linesWith(run.out, "\"Event\":\"Chat");
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_THAT(lines[0], HasSubstr(R"("FromName":"Ada")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("body":"Hi robot! Are you there?")"));
    EXPECT_THAT(lines[1], HasSubstr(R"({"headers":{"Event":"ChatMessageObjectId","ChanID":1,)"));
    EXPECT_THAT(lines[2], HasSubstr(R"({"headers":{"Event":"ChatMessageSent","ChanID":1,)"));
    EXPECT_THAT(lines[3], HasSubstr(R"(\"body\":\"Hi robot! Are you there?\"}\n])"));
    // Ada's message comes while the robot logs in, before Connected: the
    // reply, which waits for the login, follows it however long that takes.
    EXPECT_LT(run.out.find(R"("FromName":"Ada")"), run.out.find(R"({"headers":{"Event":"Connected")")) << run.out;
    const JSON::Object& reply = peer.waitFor(ServicePeer::event("message"));
    EXPECT_EQ(reply.safeObject("texts").getString("15", ""), "Hello Ada, pellquist here. How can I help?");
    EXPECT_THAT(styleRecords(reply), ElementsAre("1@11", "0@20"));
    // A clean run gives the operator nothing to look at: the chat's open,
    // which the first send makes, reports twice and is no fault.
    EXPECT_THAT(robottest::linesWith(run.err, "[PNC]"), testing::IsEmpty());
    EXPECT_THAT(robottest::linesWith(run.err, "progress status call not found"), testing::IsEmpty());
}

} // namespace
