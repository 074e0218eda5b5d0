/*
 * Helpers for running shell commands, converting hexadecimal text, keeping temporary files and
 * listing the kernel's sockets. Both command runners drain a pipe through readToEnd, and text put
 * into a command line goes through shellQuote first. TempFile and TempDir each create their path
 * on construction and remove it on destruction.
 */
#include "support/TestSupport.h"

#include "Utils/functions.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
    // The output is drained even when the caller wants none of it: a child writing to a full pipe
    // would block, and pclose would then wait for it forever.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        if (out)
            out->append(chunk, n);
    }
    const int status = pclose(pipe);
    // A child ended by a signal has no exit code and gives -1, the same value the callers use when
    // the pipe cannot be opened.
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
    // The whole command becomes one quoted argument of the inner sh, so its pipes and && run under
    // the time limit too. The redirection stands outside the quotes and so also catches messages
    // from timeout itself, which exits with 124 when the limit is reached.
    const std::string line = "timeout " + std::to_string(timeoutSec) + " sh -c " + shellQuote(commandLine) + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    return pipe ? readToEnd(pipe, out) : -1;
}

std::string toHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xAF yields 10 and
    // 15, hence "af".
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
    // Characters that are no digits are skipped, even between the two halves of a byte: "4 1"
    // keeps 4 as high, then gives 4 * 16 + 1 = 65. A last digit without a partner is dropped.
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
    // Nothing is special inside single quotes except the quote itself, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes
    // '', still one argument.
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
    // mkstemp creates the file and puts its real name into pattern. The descriptor is not needed
    // further, since write() opens the file by path.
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
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::filesystem::path file = std::filesystem::path(m_path) / name;
    // The name may contain directories, which are made as needed.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

} // namespace support

namespace support {

bool haveCommand(const std::string& name)
{
    return runShell("command -v " + shellQuote(name) + " >/dev/null") == 0;
}

bool inCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

namespace {

// An address of /proc/net/tcp or tcp6: the bytes in host order, four to a
// word, each word as eight hexadecimal digits.
std::string listedAddress(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    // On a little-endian machine 0100007F is the value 0x0100007F, which lies in memory as 7F 00
    // 00 01 and so reads 127.0.0.1. An address that is neither 4 nor 16 bytes long gives empty
    // text.
    for (size_t word = 0; word + 8 <= hex.size(); word += 8) {
        const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word, 8), nullptr, 16));
        // The kernel prints each word of the address as it lies in memory.
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    char text[INET6_ADDRSTRLEN] = "";
    if (bytes.size() == 4)
        inet_ntop(AF_INET, bytes.data(), text, sizeof text);
    else if (bytes.size() == 16)
        inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

} // namespace

std::vector<ListedSocket> socketsOnPort(const std::string& protocol, uint16_t port)
{
    std::vector<ListedSocket> found;
    // The IPv6 table has its own name, so "tcp" reads both tcp and tcp6.
    for (const std::string& table : {protocol, protocol + "6"}) {
        std::ifstream in("/proc/net/" + table);
        std::string line;
        std::getline(in, line); // the column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue ...
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            if (!(fields >> slot >> local >> remote >> state >> queues))
                continue;
            const size_t colon = local.find(':');
            // Ports are listed in hexadecimal: 1F90 is port 8080.
            if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port)
                continue;
            ListedSocket s;
            s.address = listedAddress(local.substr(0, colon));
            s.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
            // The field holds both queues as tx:rx; only the part after the colon is wanted.
            s.receiveQueue = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
            found.push_back(s);
        }
    }
    return found;
}

} // namespace support
