#include "Utils/functions.h"

#include "Log/Log.h"
#include "Utils/NumText.h"

// The call-stack dump uses the prebuilt backtrace variant (function names and
// source lines from the debug information, no helper process).
#define BOOST_STACKTRACE_LINK
#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <stdexcept>
#include <unistd.h>

namespace Utils {

std::string& appendFormat(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VaListEnd end(args);
    return appendFormatV(out, format, args);
}

std::string waitText(uint32_t ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

void appendPrintable(std::string& out, const char* bytes, size_t length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(static_cast<char>(byte));
        } else {
            const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
            out.append(escaped, sizeof escaped);
        }
    }
}

std::string& appendFormatV(std::string& out, const char* format, va_list args)
{
    // The common short text is formatted once into the stack; only a text of
    // 1023 bytes or more is formatted a second time, straight into the string.
    char stackBuf[1024];
    va_list first;
    va_copy(first, args);
    const int len = vsnprintf(stackBuf, sizeof stackBuf, format, first);
    va_end(first);
    if (len < 0)
        throw std::length_error("appendFormat: encoding error");
    if (len <= static_cast<int>(sizeof stackBuf) - 2) {
        out.append(stackBuf, static_cast<size_t>(len));
        return out;
    }
    const size_t oldSize = out.size();
    out.resize(oldSize + static_cast<size_t>(len));
    va_list second;
    va_copy(second, args);
    vsnprintf(out.data() + oldSize, static_cast<size_t>(len) + 1, format, second);
    va_end(second);
    return out;
}

// ---------------------------------------------------------------- float text

void appendFloat(std::string& out, int maxDecimals, float value)
{
    if (value < 0.0f) {
        out += '-';
        value = -value;
    }
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    if (value >= 18446744073709551616.0f) {
        // Beyond 64 bits: the value is a whole number; its exact digits.
        appendFormat(out, "%.0f.0", double(value));
        return;
    }
    if (value >= 1.0f) {
        const uint64_t whole = uint64_t(value);
        NumText digits;
        digits.setUInt64(whole);
        out.append(digits.data(), size_t(digits.length()));
        value -= float(whole);
    } else {
        out += '0';
        if (std::isnan(value))
            value = 0.0f;
    }
    out += '.';
    int written = 0;
    do {
        value *= 10.0f;
        const int digit = std::min(int(value), 9);
        out += char('0' + digit);
        value -= float(digit);
        ++written;
    } while (value > 0.0f && (maxDecimals <= 0 || written < maxDecimals));
}

// ---------------------------------------------------------------- hex text

namespace {

constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> makeHexTable()
{
    std::array<uint8_t, 256> table{};
    table.fill(kNotHex);
    for (int c = '0'; c <= '9'; ++c)
        table[size_t(c)] = uint8_t(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) {
        table[size_t(c)] = uint8_t(c - 'a' + 10);
        table[size_t(c - 'a' + 'A')] = uint8_t(c - 'a' + 10);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kHexValue = makeHexTable();

// The byte of the pair at p; false when either character is not a digit.
inline bool hexPair(const char* p, uint8_t& out)
{
    const uint8_t high = kHexValue[uint8_t(p[0])];
    const uint8_t low = kHexValue[uint8_t(p[1])];
    out = uint8_t(high << 4 | low);
    return ((high | low) & 0xF0) == 0;
}

bool overlaps(const void* a, size_t aLength, const void* b, size_t bLength)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bLength && y < x + aLength;
}

} // namespace

size_t hex2bin(const char* text, size_t length, uint8_t* out)
{
    const size_t count = length / 2;
    size_t i = 0;
    // Long input is converted a 16-byte block at a time; in-place conversion
    // must go pair by pair so that no output byte lands on unread input. A
    // block with a bad pair is left to the pairs, which stop at it.
    if (length >= 32 && !overlaps(text, length, out, count)) {
        for (; i + 16 <= count; i += 16) {
            uint8_t block[16];
            bool good = true;
            for (size_t k = 0; k < 16; ++k)
                good &= hexPair(text + 2 * (i + k), block[k]);
            if (!good)
                break;
            std::memcpy(out + i, block, sizeof block);
        }
    }
    for (; i < count; ++i) {
        uint8_t byte = 0;
        if (!hexPair(text + 2 * i, byte))
            return i;
        out[i] = byte;
    }
    if (length % 2 != 0)
        LOG(Log::PNC, "hex2bin remain %u chars", unsigned(length % 2));
    return count;
}

size_t hex2bin(const char* text, uint8_t* out)
{
    return hex2bin(text, std::strlen(text), out);
}

// ---------------------------------------------------------------- addresses

char* ipv4ToText(char* buffer, size_t size, uint32_t address)
{
    snprintf(buffer, size, "%i.%i.%i.%i", int(address >> 24), int((address >> 16) & 0xFF),
             int((address >> 8) & 0xFF), int(address & 0xFF));
    return buffer;
}

uint32_t textToIpv4(const char* text, size_t length)
{
    uint32_t result = 0;
    size_t pos = 0;
    bool ended = false;
    for (int group = 0; group < 4; ++group) {
        uint32_t value = 0;
        if (!ended) {
            for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos)
                value = value * 10 + uint32_t(text[pos] - '0');
            if (pos < length && text[pos] == '.')
                ++pos;
            else if (pos < length)
                ended = true; // a stray byte: no more digits are read
        }
        result = result * 256 + value;
    }
    return result;
}

uint32_t textToIpv4(const char* text)
{
    return textToIpv4(text, std::strlen(text));
}

namespace {

char* appendHexGroup(char* p, unsigned group)
{
    static const char kDigits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            *p++ = kDigits[digit];
            started = true;
        }
    }
    return p;
}

} // namespace

char* ipv6ToText(char* buffer, const uint8_t* address)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = unsigned(address[2 * i]) << 8 | address[2 * i + 1];

    // The longest run of two or more zero groups; the first among equals.
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && groups[i + run] == 0)
            ++run;
        if (run > bestLength) {
            bestStart = i;
            bestLength = run;
            LOG(Log::DBG, "Next Long zero found: %u at %u", unsigned(run * 2), unsigned(i * 2));
        }
        i += run > 0 ? run : 1;
    }

    char* p = buffer;
    for (int i = 0; i < 8;) {
        if (i == bestStart) {
            *p++ = ':';
            *p++ = ':';
            i += bestLength;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength)
            *p++ = ':';
        p = appendHexGroup(p, groups[i++]);
    }
    *p = '\0';
    return buffer;
}

// ---------------------------------------------------------------- files

int openFd(const char* path, int flags, unsigned mode)
{
    return ::open(path, flags | O_LARGEFILE, mode_t(mode));
}

FILE* fopenFile(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

FILE* openFile(const char* path, const char* mode)
{
    return ::fopen64(path, mode);
}

int seekFile(FILE* file, int64_t offset, int whence)
{
    return ::fseeko64(file, off64_t(offset), whence);
}

int64_t tellFile(FILE* file)
{
    return int64_t(::ftello64(file));
}

int removeFile(const char* path)
{
    return ::unlink(path);
}

int renameFile(const char* newPath, const char* oldPath)
{
    return std::rename(oldPath, newPath);
}

namespace {

const char* kindOf(mode_t mode) noexcept
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

// -1, with errno and why (when given) saying why: the call's error, or with
// error 0 that the path names no regular file.
int refuseOpen(std::string* why, int error, mode_t mode)
{
    if (why)
        *why = error ? std::strerror(error) : std::string("not a regular file (") + kindOf(mode) + ")";
    errno = error;
    return -1;
}

// Opens path with flags when it names a regular file (or nothing yet, when
// the flags create it). It is looked at before the open, so that nothing
// else is opened at all (a device may act on an open), opened without
// waiting (a FIFO swapped in meanwhile would hold the open until its other
// end comes) and looked at again; the descriptor then blocks as usual.
int openRegular(const char* path, int flags, std::string* why)
{
    struct stat64 st = {};
    if (::stat64(path, &st) != 0) {
        if (errno != ENOENT || (flags & O_CREAT) == 0)
            return refuseOpen(why, errno, 0);
    } else if (!S_ISREG(st.st_mode)) {
        return refuseOpen(why, 0, st.st_mode);
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_LARGEFILE, 0666);
    if (fd < 0)
        return refuseOpen(why, errno, 0);
    int error = 0;
    if (::fstat64(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = -1;
    // I/O on a regular file never waits; the flag goes all the same.
    else if (const int now = ::fcntl(fd, F_GETFL); now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    return refuseOpen(why, error < 0 ? 0 : error, st.st_mode);
}

} // namespace

FILE* openRegularFile(const char* path, std::string* why)
{
    const int fd = openRegular(path, O_RDONLY, why);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        refuseOpen(why, error, 0);
    }
    return file;
}

int createRegularFile(const char* path, std::string* why)
{
    return openRegular(path, O_WRONLY | O_CREAT | O_TRUNC, why);
}

int64_t fileSize(const char* path)
{
    FILE* file = openRegularFile(path);
    int64_t size = -1;
    if (file) {
        if (seekFile(file, 0, SEEK_END) == 0)
            size = tellFile(file);
        std::fclose(file);
    }
    if (size < 0) {
        LOG(Log::FLT, "DVL::UI:: fail get size for file [%s]", path);
        return 0;
    }
    return size;
}

int64_t readFull(int fd, void* buffer, size_t count)
{
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return n;
        if (n == 0)
            break; // end of file
        done += size_t(n);
    }
    return int64_t(done);
}

int64_t writeFull(int fd, const void* bytes, size_t count)
{
    const auto* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return n;
        if (n == 0)
            break; // the device takes nothing more: report what was written
        done += size_t(n);
    }
    return int64_t(done);
}

// ---------------------------------------------------------------- paths

size_t stripTrailingSlashes(std::string& path)
{
    const size_t keep = path.find_last_not_of('/');
    path.resize(keep == std::string::npos ? 0 : keep + 1);
    return path.size();
}

void addTrailingSlash(std::string& path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
}

void appendPathPart(std::string& path, const char* name)
{
    addTrailingSlash(path);
    path += name;
}

// ---------------------------------------------------------------- threads

void setThreadPriotity(boost::thread& thread, int level)
{
    if (level < 1 || level > 3) {
        LOG(Log::WRN, "setThreadPriotity: no priority level %d", level);
        return;
    }
    if (!thread.joinable()) { // no thread behind the object: no handle to use
        LOG(Log::FLT, "Can't set setThreadPriotity: %d", ESRCH);
        return;
    }
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param param{};
    param.sched_priority = level == 1 ? lowest : level == 2 ? (lowest + highest) / 2 : highest;
    const int rc = pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
    if (rc != 0)
        LOG(Log::FLT, "Can't set setThreadPriotity: %d", rc);
}

// Not inlined, so that skipping one frame skips exactly this function.
__attribute__((noinline)) std::string stackTrace()
{
    return boost::stacktrace::to_string(
        boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)));
}

} // namespace Utils
