// The command interpreter in the test process: lines, tokens, quotes,
// comments, here-documents, look-up, argument counts and the interpreter's
// own commands. Robot commands reach the stand-in client on the UI loop.
#include "Commands/FlowProcessor.h"
#include "Log/Log.h"
#include "App/UIThread.h"
#include "support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

class Interpreter : public testing::Test
{
protected:
    Interpreter()
    {
        m_ui.start();
        m_ui.waitStarted();
    }
    ~Interpreter() override { m_ui.stop(true); }

    // Runs the text as a command source, then lets the UI loop run what the
    // lines posted.
    void run(const std::string& text, bool echo = false)
    {
        std::istringstream in(text);
        m_flow.processStream(in, echo, false);
        drainUI();
    }

    void drainUI()
    {
        std::promise<void> done;
        m_ui.post([&] { done.set_value(); });
        done.get_future().wait();
    }

    // The messages of the captured lines that contain text, without their tag.
    std::vector<std::string> messages(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_log.matching(text))
            out.push_back(line.substr(4));
        return out;
    }
    std::vector<std::string> echoes() const
    {
        std::vector<std::string> out;
        for (const std::string& m : messages("--- ECHO : "))
            out.push_back(m.substr(11));
        return out;
    }

    support::LogCapture m_log{Log::PNC | Log::FLT | Log::WRN | Log::INF | Log::EVT};
    UIThread m_ui; // outlives the interpreter, whose objects use the loop
    FlowProcessor m_flow;
};

struct Row
{
    const char* word;
    size_t min;
    const char* usage;
    bool needsClient;
};

// The command table as users see it: HELP's order and texts, the minimum
// argument counts and which rows need a connected robot client.
const Row kRows[] = {
    {"connect", 3, "connect <sbc> <login> <token> [<persona1> [<personaN>]]", false},
    {"shutdown", 0, "shutdown", false},
    {"reconnect", 3, "reconnect <sbc> <login> <token> [<persona1> [<personaN>]]", false},
    {"call", 2, "call <persona> <number>", true},
    {"host-meeting", 1, "host-meeting <persona>", true},
    {"join-meeting", 3, "join-meeting <persona> <owner> <did>", true},
    {"answer", 1, "answer <callId>", true},
    {"play", 2, "play <callId> <filename>", true},
    {"play-ctl", 2, "play-ctl <callId> <command: stop|pause|resume|forward|rewind>[ <param>]", true},
    {"record", 2, "record <callId> <filename> [<options>]", true},
    {"listen", 3, "listen <callId> <samples> <format>", true},
    {"listen-dtmf", 1, "listen-dtmf <callId>", true},
    {"media-proxy", 2, "media-proxy <callId> {start [<samples> [<frame> [<rate>]]]|stop}", true},
    {"dtmf", 2, "dtmf <callId> <digits>", true},
    {"rt", 2, "rt <callId> <rt_cmd>", true},
    {"hangup", 1, "hangup <callId>", true},
    {"send-message", 4, "send-message <persona> <chat> <contextId> <json>", true},
    {"forward-message", 5, "forward-message <persona> <msgId> <fromChat> <toChat> <contextId>", true},
    {"get-message-status", 4, "get-message-status <persona> <msgOID> <chat> <contextId>", true},
    {"delete-message", 4, "delete-message <persona> <chat> <msgId> <contextId>", true},
    {"wipe-message", 4, "wipe-message <persona> <chat> <msgId> <contextId>", true},
    {"typing-indicator", 4, "typing-indicator <persona> <chat> <timeout> <contextId>", true},
    {"open-chat", 3, "open-chat <persona> <chat> <contextId>", true},
    {"get-chat-title", 3, "get-chat-title <persona> <chat> <contextId>", true},
    {"get-history-item", 4, "get-history-item <persona> <chat> <origMsg> <contextId>", true},
    {"get-history-bulk", 5, "get-history-bulk <persona> <chat> <origMsg> <contextId> <limit>", true},
    {"get-contact", 3, "get-contact <persona> <uid> <contextId>", true},
    {"meeting-invite", 3, "meeting-invite <persona> <action> <meetingId>", true},
    {"lookup-phone-number", 2, "lookup-phone-number <number> <contextId>", true},
    {"create-timer", 4, "create-timer <id> <callId | 0> <chatId | -> <interval>", true},
    {"delete-timer", 1, "delete-timer <id>", true},
    {"delay", 2, "delay <callId> <milliseconds>", true},
    {"set-handler", 2, "set-handler <name> <data>", false},
    {"pump-queue", 1, "pump-queue <chanId>", false},
    {"send-alarm", 1, "send-alarm <chanId>", false},
    {"wait", 0, "wait <seconds>", false},
    {"echo", 0, "echo <string>", false},
    {"quit", 0, "quit", false},
    {"help", 0, "help", false},
};

std::string withArgs(const char* word, size_t count)
{
    std::string line = word;
    for (size_t i = 0; i < count; ++i)
        line += " 1";
    return line + "\n";
}

TEST_F(Interpreter, LookUpIsExactAndIgnoresCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"connect", "CONNECT"},   {"CoNnEcT", "CONNECT"}, {"send-MESSAGE", "SEND-MESSAGE"},
        {"pump-queue", "PUMP-QUEUE"}, {"HELP", "HELP"},  {"connectx", nullptr},
        {"conn", nullptr},        {"pupm-queue", nullptr}, {"", nullptr},
        {"<<END", nullptr},
    };
    for (const auto& [word, row] : cases) {
        const FlowProcessor::CommandEntry* entry = FlowProcessor::findCommand(word);
        if (row)
            EXPECT_STREQ(entry ? entry->name : "(none)", row) << word;
        else
            EXPECT_EQ(entry, nullptr) << word;
    }
    run("connectx a b c\nconn\n<<END\n");
    EXPECT_THAT(messages("Unknown command"),
                ElementsAre("Unknown command in flow : connectx", "Unknown command in flow : conn",
                            "Unknown command in flow : <<END"));
}

TEST_F(Interpreter, HelpListsEveryUsageInTableOrder)
{
    run("help extra args\n");
    std::string expected;
    for (const Row& row : kRows)
        expected += std::string("\n") + row.usage;
    EXPECT_THAT(m_log.lines(), testing::Contains("INF " + expected));
}

TEST_F(Interpreter, TooFewArgumentsQuoteTheUsageAndPostNothing)
{
    std::string text;
    for (const Row& row : kRows)
        if (row.min > 0)
            text += withArgs(row.word, row.min - 1);
    run(text);
    std::vector<std::string> expected;
    for (const Row& row : kRows)
        if (row.min > 0)
            expected.push_back(std::string("Wrong arguments : expected format is '") + row.usage + "'");
    EXPECT_EQ(messages("Wrong arguments"), expected);
    EXPECT_THAT(messages("RoboClient::"), IsEmpty());
    EXPECT_THAT(messages("Connection does not exist"), IsEmpty());
}

// A numeric argument that is no whole decimal number of its size gets the
// command's usage, before anything else is looked at (here: that no client
// exists), and posts nothing; texts in the same places are taken as they are.
TEST_F(Interpreter, BadNumbersQuoteTheUsageAndPostNothing)
{
    const std::pair<const char*, const char*> cases[] = { // line, command
        {"connect sbc login token 7 x", "connect"},
        {"reconnect sbc login token 4294967296", "reconnect"},
        {"call -1 5551234", "call"},
        {"host-meeting 18446744073709551616", "host-meeting"},
        {"join-meeting 1 0x10 did", "join-meeting"},
        {"answer 1e3", "answer"},
        {"play ' 1' file", "play"},
        {"listen 1 +8000 pcm", "listen"},
        {"media-proxy 1 start 8000 pcm 16k", "media-proxy"},
        {"hangup 12345678901234567890", "hangup"},
        {"send-message 1 chat abc {}", "send-message"},
        {"forward-message 1 2 a b 3.5", "forward-message"},
        {"get-history-bulk 1 chat 2 3 -4", "get-history-bulk"},
        {"get-contact 1 uid 3", "get-contact"},
        {"lookup-phone-number +15550100 ctx", "lookup-phone-number"},
        {"create-timer 1 2 - 1O", "create-timer"},
        {"delay 1 ''", "delay"},
        {"pump-queue seven", "pump-queue"},
        {"send-alarm 4294967297", "send-alarm"},
        {"wait 5s", "wait"},
        {"wait 0x10", "wait"},
        {"wait .", "wait"},
    };
    std::string text;
    std::vector<std::string> expected;
    for (const auto& [line, usage] : cases) {
        text += std::string(line) + "\n";
        const FlowProcessor::CommandEntry* entry = FlowProcessor::findCommand(usage);
        ASSERT_NE(entry, nullptr) << usage;
        expected.push_back(std::string("Wrong arguments : expected format is '") + entry->usage + "'");
    }
    run(text);
    EXPECT_EQ(messages("Wrong arguments"), expected);
    EXPECT_THAT(messages("Connection does not exist"), IsEmpty());
    EXPECT_THAT(messages("Waiting for"), IsEmpty());
    EXPECT_THAT(messages("RoboClient::"), IsEmpty());
}

TEST_F(Interpreter, NumbersInTheirRangeAreTaken)
{
    run("call 18446744073709551615 +1 (555) 0100\nanswer 4294967295\nlisten 0 00008000 pcm\n"
        "create-timer 1 0 - 20\nlookup-phone-number +15550100 7\nwait 1e-300\nwait -2.5E1\nwait 0.\n");
    EXPECT_THAT(messages("Wrong arguments"), IsEmpty());
    EXPECT_EQ(messages("Connection does not exist").size(), 5u);
    EXPECT_EQ(messages("Waiting for").size(), 3u);
}

TEST_F(Interpreter, RobotCommandsWithoutClientAreDropped)
{
    std::string text;
    size_t needing = 0;
    for (const Row& row : kRows)
        if (row.needsClient) {
            text += withArgs(row.word, row.min + 1);
            ++needing;
        }
    text += "set-handler STDOUT x\npump-queue 3\n";
    run(text);
    EXPECT_EQ(messages("Connection does not exist").size(), needing);
    EXPECT_THAT(messages("RoboClient::"), IsEmpty());
}

// How a line becomes the arguments of a command, shown through ECHO, which
// joins its arguments with one blank.
TEST_F(Interpreter, LinesTokensQuotesAndComments)
{
    struct Case
    {
        const char* line;
        const char* echoed;
    };
    const Case cases[] = {
        {"echo a   b", "a b"},
        {"echo \"a   b\"", "a   b"},
        {"echo", ""},
        {"  \t ECHO padded \t \r", "padded"},
        {"echo x # a comment", "x"},
        {"EcHo \"a # b\"", "a "}, // the cut knows no quotes: the quote stays open
        {"echo \"say \\\"hi\\\" \\\\ ok\" tail", "say \\\"hi\\\" \\\\ ok tail"},
        {"echo 'one \"two\"' x", "one \"two\" x"},
        {"echo \"ab\"cd", "ab cd"},
        {"echo a\"b c\"", "a\"b c\""},
        {"echo \"\" x", " x"},
        {"echo\t\ttabs", "tabs"},
        {"echo \"open to the end  ", "open to the end"}, // trimmed before the split
        {"echo <<x y", "<<x y"},                         // only a last token opens a here-document
    };
    std::string text;
    for (const Case& c : cases)
        text += std::string(c.line) + "\n";
    text += "\n   \n\t\n# only a comment\n   # indented comment\n";
    run(text, true);
    std::vector<std::string> expected;
    for (const Case& c : cases)
        expected.push_back(c.echoed);
    EXPECT_EQ(echoes(), expected);
    // Blank and comment lines leave no trace, also with echo.
    EXPECT_EQ(messages("-> ").size(), std::size(cases));
}

TEST_F(Interpreter, HereDocuments)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> echoed;
    };
    const Case cases[] = {
        {"echo a <<json\n  {\"k\": \"#v\"}  \necho next\n", {"a   {\"k\": \"#v\"}  ", "next"}},
        {"echo a <<JSON\n", {"a "}},
        {"echo a <<END\nl1\n  l2 # kept\nEND \nEND\necho next\n", {"a l1\n  l2 # kept\nEND \n", "next"}},
        {"echo a <<\nl1\nl2\n\necho next\n", {"a l1\nl2\n", "next"}},
        {"echo a <<END\nl1\nl2", {"a l1\nl2\n"}},
        {"echo <<END\nEND\n", {""}},
        // A carriage return before the line feed is part of the line ending.
        {"echo a <<END\r\nl1\r\n l2 \r\nEND\r\necho next\r\n", {"a l1\n l2 \n", "next"}},
        {"echo a <<json\r\n{\"k\": 1}\r\n", {"a {\"k\": 1}"}},
        {"echo a <<\r\nl1\r\n\r\necho next\r\n", {"a l1\n", "next"}},
        {"echo a <<END\nl1\rEND\n\rEND\nEND\r\n", {"a l1\rEND\n\rEND\n"}},
    };
    for (const Case& c : cases) {
        const size_t before = echoes().size();
        run(c.text);
        const std::vector<std::string> all = echoes();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(before), all.end()), c.echoed)
            << c.text;
    }
}

// A command line (up to its comment) or a here-document of exactly the
// limit runs; one byte more is read past and not run, and the next line is
// a command again: past the marker of a here-document that the line opens
// by the parser's rules (quotes, comment, trimming), and only of one.
TEST_F(Interpreter, LinesAndHereDocumentsRunUpToTheLimitAndNoFurther)
{
    // WAIT ignores the arguments after its first: they fill the line.
    const size_t limit = FlowProcessor::kMaxCommandBytes;
    const auto x = [](size_t count) { return std::string(count, 'x'); };
    struct Case
    {
        const char* name;
        std::string text;
        bool runs;
    };
    const Case cases[] = {
        {"a line of the limit", "wait 0 " + x(limit - 7) + "\n", true},
        {"a line of the limit and CR LF", "wait 0 " + x(limit - 7) + "\r\n", true},
        {"a line of one byte more", "wait 0 " + x(limit - 6) + "\n", false},
        {"a line of one byte more that opens a here-document", "wait 0 " + x(limit - 12) + " <<END\necho in\nEND\n",
         false},
        {"a long comment", "wait 0 #" + x(limit) + "\n", true},
        {"a JSON here-document of the limit", "wait 0 <<json\n" + x(limit) + "\n", true},
        {"a JSON here-document of one byte more", "wait 0 <<json\n" + x(limit + 1) + "\n", false},
        {"a here-document of the limit", "wait 0 <<END\n" + x(limit - 1) + "\nEND\n", true},
        {"a here-document of one byte more", "wait 0 <<END\n" + x(limit / 2) + "\n" + x(limit / 2) + "\nEND\n", false},
        {"a long line that opens a here-document", "wait 0 " + x(limit) + " <<END\necho in\nEND\n", false},
        {"a long line whose last word, quoted, ends in <<X", "wait 0 " + x(limit) + " 'a <<X'\n", false},
        {"a long line whose last word is <<X and more", "wait 0 " + x(limit) + " \"<<X\"y\n", false},
        {"a long line that opens a here-document in quotes", "wait 0 " + x(limit) + " \"<<END\"\necho in\nEND\n",
         false},
        {"a long line that opens a here-document in a quote left open",
         "wait 0 " + x(limit) + " '<<END \t\r\r\necho in\nEND\n", false},
        {"a long line that opens a here-document before a comment", "wait 0 " + x(limit) + " <<END# c\necho in\nEND\n",
         false},
        {"a long line that opens a here-document before carriage returns",
         "wait 0 " + x(limit) + " <<json\r \r\necho in\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t waited = messages("Waiting for 0 USec").size();
        const size_t refused = messages("wait not run: ").size();
        const size_t echoed = echoes().size();
        run(c.text + "echo next\n");
        EXPECT_EQ(messages("Waiting for 0 USec").size(), waited + (c.runs ? 1 : 0));
        EXPECT_EQ(messages("wait not run: ").size(), refused + (c.runs ? 0 : 1));
        const std::vector<std::string> all = echoes();
        EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(echoed), all.end()),
                    ElementsAre("next"));
    }
}

// A line too long is read past with the same rules as a line that fits: by
// its words, quotes, comment and trimming it opens the same here-document
// (the same marker, or none), wherever its first bytes kept end, also when
// only blanks fill them. The lines after it tell which one each opened: the
// echo lines that run.
TEST_F(Interpreter, ALineTooLongOpensTheHereDocumentItsShortFormOpens)
{
    const size_t limit = FlowProcessor::kMaxCommandBytes;
    // What follows the line: a here-document's marker JSON takes "echo 1";
    // END ends at its line, "END  " at the next, "END\r" at the last.
    const std::string after = "echo 1\necho 2\nEND\necho 3\nEND  \necho 4\nEND\r\r\necho 5\n";
    struct Form
    {
        const char* text;
        bool afterBlanks; // tried after blanks too
    };
    const Form forms[] = {
        {"<<END", true},           {"<<END # note", false},     {"'<<END  # note", true},
        {"<<END\r# note", false},  {"<<END \r# note", true},    {"<<END \r", false},
        {"'<<END \t\r", false},    {"\"<<END\"\r# note", false}, {"<<json # note", false},
        {"'a <<END'", false},
    };
    // The echo lines that run after the line.
    const auto ranAfter = [&](const std::string& line) {
        const size_t before = echoes().size();
        run(line + "\n" + after);
        const std::vector<std::string> all = echoes();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    for (const Form& f : forms) {
        const std::string form = f.text;
        SCOPED_TRACE(testing::PrintToString(form));
        const std::vector<std::string> opened = ranAfter("wait 0 " + form);
        const size_t refused = messages("wait not run: ").size();
        // The bytes kept end before the form, or within it: right before
        // its comment, else before its last byte.
        const size_t within = std::min(form.find('#'), form.size() - 1);
        EXPECT_EQ(ranAfter("wait 0 " + std::string(limit - 7, 'x') + " " + form), opened) << "before";
        EXPECT_EQ(ranAfter("wait 0 " + std::string(limit - 7 - within, 'x') + " " + form), opened) << "within";
        if (f.afterBlanks) {
            EXPECT_EQ(ranAfter(std::string(limit + 1, ' ') + "wait 0 " + form), opened) << "after blanks";
        }
        EXPECT_EQ(messages("wait not run: ").size(), refused + (f.afterBlanks ? 3 : 2));
    }
}

TEST_F(Interpreter, EchoLogsLinesAndHereDocumentsButNeverTheAccessToken)
{
    run("echo  hi  # c\n"
        "connect wss://sbc user SECRET-1 7 8\n"
        "RECONNECT 'wss://sbc/2' user \"SECRET 2\"\n"
        "connect wss://sbc user <<END\nSECRET-3\nEND\n"
        "send-message 1 chat 2 <<json\n{\"text\": \"x\"}\n",
        true);
    EXPECT_THAT(messages("-> "),
                ElementsAre("-> echo  hi  ", "-> connect wss://sbc user *** 7 8",
                            "-> RECONNECT 'wss://sbc/2' user \"***\"", "-> connect wss://sbc user <<END",
                            "-> send-message 1 chat 2 <<json"));
    EXPECT_THAT(m_log.lines(), testing::Contains("EVT ***"));
    EXPECT_THAT(m_log.lines(), testing::Contains("EVT {\"text\": \"x\"}"));
    for (const std::string& line : m_log.lines())
        EXPECT_THAT(line, testing::Not(HasSubstr("SECRET"))) << line;
    // Without a NET loop no client is made, so each of the three starts anew.
    EXPECT_THAT(messages("RoboClient::connect"), testing::SizeIs(3));
}

TEST_F(Interpreter, WaitTimeIsClampedToItsRange)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"0.25", 250000},         {"  2", 2000000},           {"1e-3x", 1000},
        {"abc", 0},               {"", 0},                    {"-1.5", -1500000},
        {"2147.483647", INT32_MAX}, {"2147.483648", INT32_MAX}, {"1e300", INT32_MAX},
        {"inf", INT32_MAX},       {"-infinity", INT32_MIN},   {"-3000", INT32_MIN},
        {"nan", 0},               {"0.0000009", 0},
    };
    for (const auto& [text, micros] : cases)
        EXPECT_EQ(FlowProcessor::waitMicroseconds(text), micros) << text;
}

TEST_F(Interpreter, WaitTimeIsDecimal)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"0x10", 0}, {"0X1p4", 0}, {" -0x10", 0}, {"+0x1", 0}, {"010", 10000000}, {"0.5e1", 5000000}, {"x10", 0},
    };
    for (const auto& [text, micros] : cases)
        EXPECT_EQ(FlowProcessor::waitMicroseconds(text), micros) << text;
}

TEST_F(Interpreter, WaitLogsAndSleeps)
{
    const auto start = std::chrono::steady_clock::now();
    run("wait 0.25\nwait abc\nwait -4\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // A time that is no number is refused rather than taken as 0.
    EXPECT_THAT(messages("Waiting for"), ElementsAre("Waiting for 250000 USec", "Waiting for -4000000 USec"));
    EXPECT_THAT(messages("Wrong arguments"), ElementsAre("Wrong arguments : expected format is 'wait <seconds>'"));
}

TEST_F(Interpreter, QuitStopsBeforeTheNextLine)
{
    run("echo a\nQUIT now\necho b\n");
    EXPECT_THAT(echoes(), ElementsAre("a"));
    EXPECT_TRUE(m_flow.isStopping());
    EXPECT_THAT(messages("Got "), ElementsAre("Got SigINT"));
    // A later source sees the flag at once.
    run("echo c\n");
    EXPECT_THAT(echoes(), ElementsAre("a"));
}

TEST_F(Interpreter, EndOfStreamIsReported)
{
    run("echo a");
    run("");
    EXPECT_THAT(echoes(), ElementsAre("a"));
    EXPECT_THAT(messages("Got "), ElementsAre("Got EOF", "Got EOF"));
}

} // namespace
