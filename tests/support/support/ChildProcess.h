#pragma once
// A peer program run by a test: started with fork/exec, its standard output
// and error collected in a file, its standard input a pipe the test can
// write to, and killed (TERM, then KILL) when the object goes.
//
//   support::ChildProcess server({"openssl", "s_server", "-accept", port, ...});
//   ASSERT_TRUE(server.waitForOutput("ACCEPT", 10000));
//
// Thread: the test's. Not copyable.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace support {

class ChildProcess
{
public:
    // Starts argv[0] (searched in PATH) with the arguments; workDir, when
    // not empty, becomes its current folder. Raises std::runtime_error when
    // the process cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& workDir = std::string());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // Everything the process wrote to stdout and stderr so far.
    std::string output() const;
    // Waits until output() contains text; false after timeoutMs.
    bool waitForOutput(const std::string& text, int timeoutMs) const;
    // Writes to the process's standard input; false when it is gone.
    bool write(const std::string& bytes);
    // Closes its standard input.
    void closeInput();
    // Stops the process (TERM, KILL after a second) and reaps it; returns
    // its wait status, or -1 when it was already reaped.
    int stop();
    // Waits up to timeoutMs for the process to end by itself; true if it did.
    bool waitExit(int timeoutMs);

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
    int m_pid = -1;
    int m_input = -1;
    int m_status = -1;
    std::string m_outputFile;
};

} // namespace support
