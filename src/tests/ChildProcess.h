#pragma once
// A helper process of a test (a python3 peer), with its standard input and
// output on pipes: the test writes command lines and reads report lines
// with a deadline, so a silent peer fails the test instead of hanging it.
//
// Thread: the test's. Ownership: the destructor closes the peer's input,
// waits a little for it to end and kills it otherwise.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace robotest {

class ChildProcess
{
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line without its line feed; "<timeout>" when none came in time.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void writeLine(const std::string& line);

private:
    pid_t m_pid = -1;
    int m_in = -1;  // the child's standard input
    int m_out = -1; // the child's standard output
    std::string m_pending;
};

} // namespace robotest
