#include "RobotProcess.h"

#include "support/TestSupport.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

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

std::vector<std::string> shellLine(const std::string& line, const std::vector<std::string>& words)
{
    std::vector<std::string> argv{"sh", "-c", line, PELLQUIST_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

} // namespace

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

Outcome runRobot(const std::vector<std::string>& args, const std::string& input)
{
    RobotProcess robot(args);
    robot.write(input);
    robot.closeInput();
    const int code = robot.wait();
    return {code, robot.out(), robot.err()};
}

support::HttpAnswer httpGet(uint16_t port, const std::string& path, const std::string& options)
{
    return support::curl(options + " " + support::shellQuote("http://127.0.0.1:" + std::to_string(port) + path), 5);
}

bool waitForHttp(uint16_t port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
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
    return static_cast<uint16_t>(std::stoul(err.substr(err.find(marker) + marker.size())));
}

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
    std::vector<std::string> lines;
    support::waitUntil([&] {
        const std::string out = robot.out();
        lines = linesWith(out.substr(0, out.rfind('\n') + 1), text);
        return lines.size() >= count;
    }, kWaitLimit);
    EXPECT_GE(lines.size(), count) << text << "\n" << robot.out() << robot.err();
    return lines;
}

} // namespace robottest
