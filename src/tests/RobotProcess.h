#pragma once
// The built robot program run by a test as a user runs it: a
// support::ChildProcess started from a shell's state, its standard output
// and error collected apart, everything bounded in time. A process still
// running when the object goes gets TERM, then KILL a second later.
//
//   robottest::RobotProcess robot({"-e", "-"});
//   robot.write("echo hi\n");
//   robot.closeInput();
//   EXPECT_EQ(robot.wait(), 0);
//   EXPECT_THAT(robot.err(), HasSubstr("--- ECHO : hi"));
//
//   // Started by a shell line, for limits and redirections:
//   robottest::RobotProcess limited(robottest::Shell{}, "ulimit -n 64 && exec \"$0\" -s 0 -i");
//
// Thread: the test's; one reader thread of its own collects the output.

#include "support/ChildProcess.h"
#include "support/HttpAnswer.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace support {
class ServicePeer;
}

namespace robottest {

// The patience of every wait for the program, the tests' one (the peers it
// talks to wait as long). A sanitizer build on two busy cores is slow to
// start: with a dozen programs starting at once there, the network thread's
// TLS preparation alone held the first connection 6 to 8 s, where it takes
// 0.3 s on an idle core.
constexpr std::chrono::milliseconds kWaitLimit{support::kPatience};
constexpr int kWaitMs = support::kPatienceMs;

// How the line of the Connected event begins on the program's output.
inline const std::string kConnected = R"({"headers":{"Event":"Connected")";

// The line that logs the robot in as alice to the service stand-in on the
// port: CONNECT, or the command given (RECONNECT), with the token.
inline std::string connectLine(uint16_t port, const char* command = "connect", const char* token = "t")
{
    return std::string(command) + " ws://127.0.0.1:" + std::to_string(port) + "/chat alice " + token + "\n";
}

// What the program's standard output is: a pipe the test reads, a pipe
// whose reader is gone before the program starts, so that every write to it
// fails with a broken pipe, or a pipe the test reads only from
// releaseOutput() on (a reader that stalls).
enum class Stdout { Collected, ReaderClosed, Held };

// Selects the constructor that starts the program through a shell line.
struct Shell
{
};

class RobotProcess : public support::ChildProcess
{
public:
    // Starts the program with the arguments (argv[0] is added); workDir, when
    // given, becomes its current folder.
    explicit RobotProcess(const std::vector<std::string>& args, const std::string& workDir = {},
                          Stdout output = Stdout::Collected);
    // Runs sh -c with the line, in which "$0" is the program's path and
    // "$1"... the words; its standard input, output and error are the
    // object's, as above.
    RobotProcess(Shell, const std::string& line, const std::vector<std::string>& words = {},
                 Stdout output = Stdout::Collected);

    // Waits until the collected standard output / error holds text; false
    // after the limit, or at once when the program has ended without it,
    // which also fails the test with the program's log.
    bool waitForOut(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const;

    // Waits for the program's end, then closes its input. Returns the exit
    // code, 128 + the signal for a killed program, or -1 when it did not end
    // in time (it is then killed).
    int wait(std::chrono::milliseconds limit = kWaitLimit) { return ChildProcess::wait(ms(limit)); }

    // Whether the program ends within the limit; it is left running if not.
    bool endsWithin(std::chrono::milliseconds limit) { return waitExit(ms(limit)); }

    std::string out() const { return output(); }
    std::string err() const { return errors(); }

private:
    static int ms(std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); }
    // A wait that did not find text: a failure with the log when the
    // program has ended.
    bool waited(bool found, const std::string& text) const;
};

// Runs the program with the arguments and the standard input text to its end.
struct Outcome
{
    int code;
    std::string out;
    std::string err;
};
Outcome runRobot(const std::vector<std::string>& args, const std::string& input = {});

// A request to the program's status service on the loopback address, made
// with curl (extra curl options, e.g. "-X POST", go before the URL).
support::HttpAnswer httpGet(uint16_t port, const std::string& path, const std::string& options = {});

// Waits until the service answers on the port: it starts listening on the
// UI loop, after the program has logged "HTTPServer ready".
bool waitForHttp(uint16_t port, std::chrono::milliseconds limit = kWaitLimit);

// The port the program's status service took, from its log (for -s 0); 0
// when none was logged in time.
uint16_t boundHttpPort(const support::ChildProcess& robot);

// The lines of text that contain needle, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle);

// The program's log for a failed run: first the lines that tell why (a
// sanitizer's report, FLT and PNC lines), so that an output cut short
// still shows them, then the whole log.
std::string failureLog(const std::string& err);

// The text with every what in it replaced by with (command templates).
std::string replaced(std::string text, const std::string& what, const std::string& with);

// The lines of the output that answer on the context: its "ChanID" is the
// context id.
std::vector<std::string> answersOn(const std::string& out, uint32_t context);

// The whole lines of the program's output holding text, once there are at
// least count (a failed expectation, with the output, when they don't come).
std::vector<std::string> waitLines(const RobotProcess& robot, const std::string& text, size_t count = 1);

// The same for the program's log: its lines holding text, once there are
// at least count. A log line goes through another pipe than the events, so
// an event read says nothing of the log lines written before it.
std::vector<std::string> waitLogLines(const RobotProcess& robot, const std::string& text, size_t count = 1);

// The text of the log line that shows the robot has taken the service's
// start of its own outgoing call: the robot's call id (the local number the
// start names) and the service's id of the call. Until then a HANGUP of the
// call only closes it on the robot's side and sends nothing.
std::string callStarted(uint32_t call, uint64_t serviceCall);

// With the stand-in holding back every resolve request: waits until the
// robot's request that asks for the chat is held, and returns its request
// id. The robot has one such request out at a time: one held before it that
// does not ask for the chat (the other member of a private chat may be
// asked for on her own first) is answered, and the chat's follows.
uint32_t heldResolveOf(support::ServicePeer& peer, const std::string& chat);

} // namespace robottest
