#pragma once
// The built robot program run by a test as a user runs it: its standard
// input a pipe the test writes to, its standard output and error collected
// separately, everything bounded in time. A process still running when the
// object goes is killed.
//
//   robottest::RobotProcess robot({"-e", "-"});
//   robot.write("echo hi\n");
//   robot.closeInput();
//   EXPECT_EQ(robot.wait(), 0);
//   EXPECT_THAT(robot.err(), HasSubstr("--- ECHO : hi"));
//
// Thread: the test's; one reader thread of its own collects the output.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace robottest {

constexpr std::chrono::milliseconds kWaitLimit{20000};

// What the program's standard output is: a pipe the test reads, or a pipe
// whose reader is gone (closed right after the start, before the program
// can write), so that every write to it fails with a broken pipe.
enum class Stdout { Collected, ReaderClosed };

class RobotProcess
{
public:
    // Starts the program with the arguments (argv[0] is added); workDir, when
    // given, becomes its current folder.
    explicit RobotProcess(const std::vector<std::string>& args, const std::string& workDir = {},
                          Stdout output = Stdout::Collected);
    ~RobotProcess();
    RobotProcess(const RobotProcess&) = delete;
    RobotProcess& operator=(const RobotProcess&) = delete;

    int pid() const { return m_pid; }

    // Writes to the program's standard input; false when it is closed.
    bool write(const std::string& bytes);
    void closeInput();
    void signal(int signalNumber);

    // Waits until the collected standard output / error holds text.
    bool waitForOut(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const;
    bool waitForErr(const std::string& text, std::chrono::milliseconds limit = kWaitLimit) const;

    // Waits for the program's end and for its output to close. Returns the
    // exit code, 128 + the signal for a killed program, or -1 when it did not
    // end in time (it is then killed).
    int wait(std::chrono::milliseconds limit = kWaitLimit);

    // Whether the program ends within the limit; it is left running if not.
    bool endsWithin(std::chrono::milliseconds limit);

    std::string out() const;
    std::string err() const;

private:
    void collect(int outFd, int errFd);
    bool waitFor(const std::string& (RobotProcess::*which)() const, const std::string& text,
                 std::chrono::milliseconds limit) const;
    const std::string& outLocked() const { return m_out; }
    const std::string& errLocked() const { return m_err; }

    int m_pid = -1;
    int m_input = -1;
    int m_status = -1;
    mutable std::mutex m_mutex;
    std::string m_out;
    std::string m_err;
    std::thread m_reader;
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
struct HttpAnswer
{
    std::string status; // the status line without CR LF, or "no answer: ..."
    std::string contentType;
    std::string body;
};
HttpAnswer httpGet(uint16_t port, const std::string& path, const std::string& options = {});

// Waits until the service answers on the port: it starts listening on the
// UI loop, after the program has logged "HTTPServer ready".
bool waitForHttp(uint16_t port, std::chrono::milliseconds limit = kWaitLimit);

// The lines of text that contain needle, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle);

// A fresh empty folder, removed with its content when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // Writes a file in the folder and returns its path.
    std::string file(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

} // namespace robottest
