#include "support/TestSupport.h"

#include "Utils/functions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

// Reads the command's standard output to its end; returns its exit code.
int readToEnd(FILE* pipe, std::string* out)
{
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        if (out)
            out->append(chunk, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    const int code = pipe ? readToEnd(pipe, &out) : -1;
    if (status)
        *status = code;
    return out;
}

int runShell(const std::string& commandLine, std::string* out, int timeoutSec)
{
    const std::string line = "timeout " + std::to_string(timeoutSec) + " sh -c " + shellQuote(commandLine) + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    return pipe ? readToEnd(pipe, out) : -1;
}

std::string toHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::string fromHex(const std::string& digits)
{
    std::string out;
    int high = -1;
    for (const char c : digits) {
        const int v = Utils::hexDigitValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string shellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

TempFile::TempFile(const std::string& content)
{
    std::string pattern = "/tmp/velmora-testXXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    close(fd);
    m_path = pattern;
    write(content);
}

TempFile::~TempFile()
{
    unlink(m_path.c_str());
}

void TempFile::write(const std::string& content) const
{
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::filesystem::path file = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

} // namespace support
