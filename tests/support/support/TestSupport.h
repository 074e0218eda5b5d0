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

// Runs a shell command and returns what it wrote on standard output.
std::string runCommand(const std::string& command);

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

} // namespace support
