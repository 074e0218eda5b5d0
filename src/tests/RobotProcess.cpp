/*
 * Starts the program under test as a child process and gives tests ways to wait for, pick out and
 * report what it prints. The constructors only assemble an argv and options; the base class runs
 * the process and collects its output. The text and line waits search that collected output, and
 * on failure they attach the program's log to the test result. The HTTP helpers report a miss
 * through their return value alone, so the caller has to check it.
 */
#include "RobotProcess.h"

#include "support/ServicePeer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#ifndef PELLQUIST_PATH
#error "PELLQUIST_PATH must name the built program"
#endif

namespace robottest {

namespace {

std::vector<std::string> commandLine(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{PELLQUIST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The operand that follows the command string of sh -c becomes $0, so the program's path must
// stand before the words, which then start at $1.
std::vector<std::string> shellLine(const std::string& line, const std::vector<std::string>& words)
{
    std::vector<std::string> argv{"sh", "-c", line, PELLQUIST_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

} // namespace

// The output mode becomes two flags; Collected leaves both false.
RobotProcess::RobotProcess(const std::vector<std::string>& args, const std::string& workDir, Stdout output)
    : support::ChildProcess(commandLine(args), {.workDir = workDir,
                                                .errors = Errors::Apart,
                                                .defaultSignals = true,
                                                .closedOutput = (output == Stdout::ReaderClosed),
                                                .heldOutput = (output == Stdout::Held)})
{
}

RobotProcess::RobotProcess(Shell, const std::string& line, const std::vector<std::string>& words, Stdout output)
    : support::ChildProcess(shellLine(line, words), {.errors = Errors::Apart,
                                                     .defaultSignals = true,
                                                     .closedOutput = (output == Stdout::ReaderClosed),
                                                     .heldOutput = (output == Stdout::Held)})
{
}

bool RobotProcess::waitForOut(const std::string& text, std::chrono::milliseconds limit) const
{
    return waited(waitForOutput(text, ms(limit)), text);
}

bool RobotProcess::waitForErr(const std::string& text, std::chrono::milliseconds limit) const
{
    return waited(waitForErrors(text, ms(limit)), text);
}

// A wait that runs out while the program is still running only returns false, so the caller must
// assert on the result. ADD_FAILURE is not fatal: the test goes on after it.
bool RobotProcess::waited(bool found, const std::string& text) const
{
    if (!found && outputEnded())
        ADD_FAILURE() << "the program ended before it wrote " << text << "\nits standard output:\n"
                      << out() << failureLog(err());
    return found;
}

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes behind the inserted text, so a replacement that contains what is not
    // replaced again: "a" with "aa" for "a" gives "aa" and stops. what must not be empty, as an
    // empty text is found at every position.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::vector<std::string> answersOn(const std::string& out, uint32_t context)
{
    const std::string key = "\"ChanID\":" + std::to_string(context);
    std::vector<std::string> lines;
    for (std::string& line : linesWith(out, key)) {
        const size_t after = line.find(key) + key.size();
        // The key for context 1 is also the beginning of "ChanID":12, so the character after the
        // number must end the value. At the end of the line the index yields a null character,
        // which matches neither.
        if (line[after] == ',' || line[after] == '}')
            lines.push_back(std::move(line));
    }
    return lines;
}

Outcome runRobot(const std::vector<std::string>& args, const std::string& input)
{
    RobotProcess robot(args);
    robot.write(input);
    // Ends the program's standard input before the wait, so that a program reading to the end of
    // its input can finish.
    robot.closeInput();
    const int code = robot.wait();
    return {code, robot.out(), robot.err()};
}

support::HttpAnswer httpGet(uint16_t port, const std::string& path, const std::string& options)
{
    // The options stay unquoted so that they can be several words; the URL is quoted to keep
    // characters such as & and ? in the path from the shell.
    return support::curl(options + " " + support::shellQuote("http://127.0.0.1:" + std::to_string(port) + path), 5);
}

bool waitForHttp(uint16_t port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Any status counts as an answer, an error such as 404 included. The deadline is checked only
    // after a failed request, so at least one is made even with a limit of zero.
    while (httpGet(port, "/version").statusLine.rfind("HTTP/", 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

uint16_t boundHttpPort(const support::ChildProcess& robot)
{
    const std::string marker = "HTTP service bound to 127.0.0.1:";
    if (!robot.waitForErrors(marker, static_cast<int>(kWaitLimit.count())))
        return 0;
    const std::string err = robot.errors();
    // stoul stops at the first character that is no digit, so the rest of the log may follow the
    // port.
    return static_cast<uint16_t>(std::stoul(err.substr(err.find(marker) + marker.size())));
}

// A last line without a newline counts too, so a caller that wants whole lines must cut the text
// first.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos)
            out.push_back(line);
    return out;
}

std::string failureLog(const std::string& err)
{
    std::string why;
    std::istringstream lines(err);
    bool report = false; // within a sanitizer's report, which runs to its SUMMARY
    for (std::string line; std::getline(lines, line);) {
        // The flag is raised before the line is added and dropped after it, so a report keeps both
        // its first line and its SUMMARY. Without a SUMMARY, everything that follows is taken in.
        report = report || line.find("runtime error") != std::string::npos || line.find("==ERROR: ") != std::string::npos;
        if (report || line.find("[FLT]") != std::string::npos || line.find("[PNC]") != std::string::npos)
            why += line + "\n";
        if (line.rfind("SUMMARY: ", 0) == 0)
            report = false;
    }
    return "why:\n" + why + "the whole log:\n" + err;
}

std::vector<std::string> waitLines(const RobotProcess& robot, const std::string& text, size_t count)
{
    // The output is read in the pieces that come, each once: a test that
    // copied and scanned all of it every millisecond would take the
    // processor from the program once the output is megabytes long.
    std::vector<std::string> lines;
    std::string cut; // the start of a line still being written
    size_t offset = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (lines.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const std::string more = robot.outputFrom(offset, static_cast<int>(left.count()));
        // An ended output stops the loop only once nothing more was read, so text left at the end
        // is still searched.
        if (more.empty() && robot.outputEnded())
            break;
        offset += more.size();
        const size_t end = more.rfind('\n');
        if (end == std::string::npos) {
            cut += more;
            continue;
        }
        // Only text up to the last newline is searched. With the pieces "ab" and "c\nde", the
        // first goes to cut, the second completes "abc", and "de" waits for its own newline.
        for (std::string& line : linesWith(cut + more.substr(0, end + 1), text))
            lines.push_back(std::move(line));
        cut = more.substr(end + 1);
    }
    EXPECT_GE(lines.size(), count) << text << "\n" << robot.out() << robot.err();
    return lines;
}

std::vector<std::string> waitLogLines(const RobotProcess& robot, const std::string& text, size_t count)
{
    std::vector<std::string> lines;
    support::waitUntil([&] {
        lines = linesWith(robot.err(), text);
        return lines.size() >= count || robot.outputEnded();
    });
    // Reads the log again because lines may have come in between the predicate's copy and its
    // check that the output had ended.
    lines = linesWith(robot.err(), text);
    EXPECT_GE(lines.size(), count) << text << "\n" << failureLog(robot.err());
    return lines;
}

std::string callStarted(uint32_t call, uint64_t serviceCall)
{
    // Sixteen hex digits and the terminating null. Call 7 with service call 0x2A gives "#7
    // 000000000000002A started".
    char id[17];
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(serviceCall));
    return "#" + std::to_string(call) + " " + id + " started";
}

uint32_t heldResolveOf(support::ServicePeer& peer, const std::string& chat)
{
    for (;;) {
        std::string asked;
        // The event is written out as text and searched whole for the chat. Its request id comes
        // from the withheld event awaited next, which is also what shows that the request is held.
        peer.waitFor(support::ServicePeer::event("resolve")).write(asked);
        const uint32_t request = peer.waitFor(support::ServicePeer::event("withheld")).getUInt("reqid", 0);
        if (asked.find(chat) != std::string::npos)
            return request;
        peer.command(R"({"cmd":"release","reqid":)" + std::to_string(request) + "}");
    }
}

} // namespace robottest
