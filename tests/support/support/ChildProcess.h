#pragma once
// A program run by a test or a benchmark: started with fork/exec, its
// standard input a pipe the caller writes to, its standard output (and its
// standard error, unless asked otherwise) collected in memory by a reader
// thread, and stopped (TERM, then KILL) when the object goes.
//
//   support::ChildProcess server({"openssl", "s_server", "-accept", port, ...});
//   ASSERT_TRUE(server.waitForOutput("ACCEPT", 10000));
//
//   // A program as a user runs it from a shell, its two outputs apart:
//   support::ChildProcess program({path, "-i"}, {.errors = support::ChildProcess::Errors::Apart,
//                                                .defaultSignals = true});
//   program.write("quit\n");
//   EXPECT_EQ(program.wait(20000), 0);
//   EXPECT_THAT(program.errors(), HasSubstr("Finished"));
//
//   // A peer that reports in lines:
//   std::optional<std::string> line = peer.nextLine(20000);
//
// Thread: the caller's; the reader thread is the object's own. Not copyable.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace support {

class ChildProcess
{
public:
    // Where the program's standard error goes.
    enum class Errors
    {
        Merged,    // into output(), in the order written
        Apart,     // into errors()
        Inherited, // the caller's own standard error
    };

    struct Options
    {
        std::string workDir{}; // its current folder, when not empty
        Errors errors = Errors::Merged;
        // Start as from a shell: no signal blocked and SIGPIPE at its
        // default, instead of the caller's signal mask and the SIGPIPE this
        // class ignores.
        bool defaultSignals = false;
        // Standard output is a pipe whose reader is gone before the program
        // starts, so that every write to it fails with a broken pipe (with
        // Errors::Merged, standard error too); output() stays empty.
        bool closedOutput = false;
        // Standard output is a pipe that nobody reads until releaseOutput()
        // or the end of the process (then what it left there is taken): a
        // reader that stalls. Not with Errors::Merged.
        bool heldOutput = false;
        // "NAME=value" entries the program gets on top of the caller's
        // environment (replacing a variable of the same name).
        std::vector<std::string> environment{};
    };

    // Starts argv[0] (searched in PATH) with the arguments; workDir, when
    // not empty, becomes its current folder. Raises std::runtime_error when
    // the process cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& workDir = std::string());
    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Everything the process wrote to its standard output so far (and to
    // its standard error, with Errors::Merged).
    std::string output() const;
    // Everything it wrote to its standard error so far, with Errors::Apart.
    std::string errors() const;
    // What output() holds past its first offset bytes, once there is some:
    // empty when none came within timeoutMs or the output ended. For a
    // reader that goes through a long output in the pieces that come,
    // without copying all of it again for each piece.
    std::string outputFrom(size_t offset, int timeoutMs) const;
    // Waits until output() / errors() contains text; false after timeoutMs,
    // or once the output has ended without it.
    bool waitForOutput(const std::string& text, int timeoutMs) const;
    bool waitForErrors(const std::string& text, int timeoutMs) const;
    // The next whole line of output() not taken yet, without its line feed;
    // nothing when none came within timeoutMs or the output ended without
    // one (outputEnded() tells which).
    std::optional<std::string> nextLine(int timeoutMs);
    // Whether the output has ended: the process, and whatever it started
    // that shares its output, are gone, or the process is gone and the
    // pipes it leaves to its own children stay idle.
    bool outputEnded() const;

    // Starts reading standard output that was held (Options::heldOutput).
    void releaseOutput();

    // Writes to the process's standard input; false when it is gone.
    bool write(const std::string& bytes);
    // Closes its standard input.
    void closeInput();
    // Sends it a signal (when it still runs).
    void signal(int number);

    // Stops the process (TERM, KILL after a second) and reaps it; returns
    // its wait status, or -1 when it was already reaped.
    int stop();
    // Waits up to timeoutMs for the process to end by itself; true if it
    // did. Once it has ended, its output is read to the end.
    bool waitExit(int timeoutMs);
    // Waits up to timeoutMs for the process to end by itself, then closes
    // its input. Returns its exit code, 128 + the signal that ended it, or -1
    // when it did not end in time (it is then killed).
    int wait(int timeoutMs);

    // A TCP port on 127.0.0.1 that was free a moment ago.
    static uint16_t freePort();
    // Whether something accepts TCP connections on 127.0.0.1:port.
    static bool accepts(uint16_t port);

    // A server that listens on 127.0.0.1: argvFor(port) gives its command
    // line for a free port (and may write the files it needs), port is set
    // to it. The server is ready once the port accepts connections; as the
    // port may be taken between the look-up and the bind, one that ends
    // first is started again on another port, five times at most. Raises
    // std::runtime_error, with what the last one printed, when none came up.
    static std::unique_ptr<ChildProcess> startServer(
        const std::function<std::vector<std::string>(uint16_t port)>& argvFor, uint16_t& port,
        const std::string& workDir = std::string());

private:
    // The reader thread: appends what the pipes bring until they close (or,
    // once the process pid has ended, until they stay idle).
    void collect(int pid, int outputFd, int errorsFd);
    // After the reap: lets the reader drain the pipes and joins it.
    void finishReading();
    bool waitForText(const std::string ChildProcess::*which, const std::string& text, int timeoutMs) const;

    int m_pid = -1;
    int m_input = -1;
    int m_status = -1;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_output;
    std::string m_errors;
    size_t m_lineStart = 0; // of the first line nextLine has not taken
    bool m_outputEnded = false;
    std::atomic<bool> m_reaped{false};
    std::atomic<bool> m_outputHeld{false};
    std::thread m_reader;
};

} // namespace support
