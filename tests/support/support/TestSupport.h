#pragma once
// Small helpers shared by the test executables.

#include "Exception.h"

#include <string>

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
