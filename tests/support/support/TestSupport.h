#pragma once
// Small helpers shared by the test executables.

#include "Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace support {

// The text of the Exception that fn raises, or "" when it raises none.
template <class Fn>
std::string raisedText(Fn&& fn)
{
    try {
        fn();
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// Runs a shell command and returns what it wrote on standard output; status,
// when given, receives its exit code (-1 when it did not exit normally or
// could not be started).
std::string runCommand(const std::string& command, int* status = nullptr);

// Runs a shell command line under `timeout` (seconds), its standard error
// merged into its standard output; appends that output to out and returns
// the exit code (-1 as for runCommand; 124 when the time ran out).
int runShell(const std::string& commandLine, std::string* out = nullptr, int timeoutSec = 60);

// Whether a command of that name is on the PATH.
bool haveCommand(const std::string& name);

// Whether the tests run in CI (CI=true), where the install script has put
// every tool the tests use on the machine.
bool inCI();

// A socket of this network namespace as /proc/net/{tcp,tcp6,udp,udp6}
// lists it: its local address ("127.0.0.1", "0.0.0.0", "::1", "::" ...),
// its state (10 is a TCP listener) and the bytes its receive queue holds
// (what the kernel counts for them, more than the payload).
struct ListedSocket
{
    std::string address;
    unsigned state = 0;
    uint64_t receiveQueue = 0;
};
constexpr unsigned kTcpListen = 10;
// The sockets bound to the local port, of both families; protocol is "tcp"
// or "udp".
std::vector<ListedSocket> socketsOnPort(const std::string& protocol, uint16_t port);

// text as one shell word: in single quotes, a quote inside kept as '\''.
std::string shellQuote(const std::string& text);

// The bytes that hexadecimal digits (either case) spell, two digits a byte;
// every other character (blanks, line breaks) is passed over. For fixtures
// written by hand.
std::string fromHex(const std::string& digits);

// bytes as lower-case hexadecimal digits, two a byte (readable failures).
std::string toHex(const std::string& bytes);

// A temporary file, removed when the object goes.
class TempFile
{
public:
    explicit TempFile(const std::string& content = {});
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return m_path; }
    // Replaces the file's content.
    void write(const std::string& content) const;

private:
    std::string m_path;
};

// A fresh empty folder below the temporary folder (TMPDIR, else /tmp),
// removed with everything in it when the object goes.
class TempDir
{
public:
    // Raises std::runtime_error when the folder cannot be made.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // The path of name below the folder.
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    // Writes content to name below the folder, making the sub-folders on the
    // way, and returns its path. Raises std::runtime_error when it cannot.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

} // namespace support
