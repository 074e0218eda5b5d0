#pragma once
// Free helpers of the foundation: printf-style text building, number and
// address texts, thin file wrappers with 64-bit offsets, path helpers, thread
// priority and the call-stack dump. Thread: any; none keeps shared state.

#include "Exception.h" // VELMORA_PRINTF

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace boost {
class thread;
}

namespace Utils {

// Appends the printf-formatted text to out and returns out.
std::string& appendFormat(std::string& out, const char* format, ...) VELMORA_PRINTF(2, 3);
std::string& appendFormatV(std::string& out, const char* format, va_list args) VELMORA_PRINTF(2, 0);

// A wait for people to read: whole seconds as "30 s", else "1500 ms".
std::string waitText(uint32_t ms);

// Appends the bytes as they stand where they are printable ASCII (0x20 to
// 0x7E) and every other byte as \xNN (two upper-case digits), so that an
// error text quoting outside input stays one readable line: a NUL cannot cut
// it short, nor a control byte garble the log.
void appendPrintable(std::string& out, const char* bytes, size_t length);

// Ends a va_list when the scope is left, by return or by exception:
//   va_list args; va_start(args, format); Utils::VaListEnd end(args);
class VaListEnd
{
public:
    explicit VaListEnd(va_list& args) : m_args(args) {}
    ~VaListEnd() { va_end(m_args); }
    VaListEnd(const VaListEnd&) = delete;
    VaListEnd& operator=(const VaListEnd&) = delete;

private:
    va_list& m_args;
};

// Appends value as decimal text with at least one decimal ("2.0", "0.25",
// "-1.5"). Decimals are truncated, not rounded, and stop when nothing is left
// or after maxDecimals of them; maxDecimals <= 0 sets no limit. A value that
// is not a number gives "0.0", an infinite one "inf" or "-inf".
void appendFloat(std::string& out, int maxDecimals, float value);

// The value of a hexadecimal digit (either case), or -1 for any other
// character.
constexpr int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Converts pairs of hexadecimal digits (either case, high half first) into
// length / 2 bytes at out and returns that count. An odd length leaves the
// last character unconverted and logs it (PNC). A pair holding any other
// character ends the conversion: the count of bytes written before it is
// returned, so a result short of length / 2 means the text is not all
// hexadecimal. out may be text itself (in-place conversion).
size_t hex2bin(const char* text, size_t length, uint8_t* out);
size_t hex2bin(const char* text, uint8_t* out);

// "a.b.c.d", most significant byte first, into buffer (snprintf, so cut to
// size); returns buffer.
char* ipv4ToText(char* buffer, size_t size, uint32_t address);

// Dotted text to an address, the first group in the most significant byte.
// Missing groups are 0; a byte that is neither a digit nor "." ends the
// digits and all later groups are 0. Groups are not checked against 255 (a
// larger one carries into the byte above). Never reads past length.
uint32_t textToIpv4(const char* text, size_t length);
uint32_t textToIpv4(const char* text);

// Size of a buffer that holds any IPv6 address text and its NUL.
constexpr size_t kIpv6TextSize = 40;

// The 16 address bytes in RFC 5952 text form ("2001:db8::1", "::") with a
// NUL; buffer holds at least kIpv6TextSize bytes. Returns buffer.
char* ipv6ToText(char* buffer, const uint8_t* address);

// File calls with 64-bit offsets; failures only through their results.
int openFd(const char* path, int flags, unsigned mode);  // open: descriptor or -1
FILE* fopenFile(const char* path, const char* mode);      // fopen
FILE* openFile(const char* path, const char* mode);       // large-file fopen, or null
int seekFile(FILE* file, int64_t offset, int whence);     // fseeko: 0 or -1
int64_t tellFile(FILE* file);                             // ftello: position or -1
int removeFile(const char* path);                         // unlink: 0 or -1
int renameFile(const char* newPath, const char* oldPath); // rename old to new: 0 or -1

// Opens path for reading when it names a regular file (or a link to one),
// and only then. Nothing else is opened for reading, and the open never
// waits: a FIFO without a writer would hold an fopen until one comes, a
// device may never end. The path is looked at before it is opened, opened
// without waiting and looked at again, so that a path swapped in between is
// caught too. Null otherwise, with errno set by the failed call, or 0 when
// the path names something else; why (when given) gets the reason: the
// call's error text, or "not a regular file (a FIFO)" and the like.
FILE* openRegularFile(const char* path, std::string* why = nullptr);
// Opens path for writing as fopen(path, "w") does (made when missing,
// emptied otherwise) when it names a regular file (or a link to one) or
// nothing yet, and only then, with the same checks and without waiting:
// a FIFO, a directory or a device is neither opened nor written. The
// descriptor (blocking, closed on exec), or -1 with errno and why as
// openRegularFile sets them.
int createRegularFile(const char* path, std::string* why = nullptr);

// Size of the regular file in bytes; 0, with a log line (FLT), when it
// cannot be opened (openRegularFile) or measured.
int64_t fileSize(const char* path);

// Reads until count bytes have arrived or end of file and returns the bytes
// read; a failing read returns its negative result at once (bytes read
// before it are not reported). Interrupted calls are repeated.
int64_t readFull(int fd, void* buffer, size_t count);
// Writes all count bytes and returns count; a failing write returns its
// negative result at once.
int64_t writeFull(int fd, const void* bytes, size_t count);

// Removes every trailing "/" and returns the new length.
size_t stripTrailingSlashes(std::string& path);
// Appends "/" to a non-empty path that does not end with one.
void addTrailingSlash(std::string& path);
// addTrailingSlash, then name.
void appendPathPart(std::string& path, const char* name);

// Gives the thread the real-time policy SCHED_FIFO: level 1 the lowest
// priority, 2 the middle, 3 the highest. A refusal (no privilege, as in most
// containers) is logged (FLT) and the thread keeps its scheduling; nothing
// is raised. Other levels are logged (WRN) and change nothing.
void setThreadPriotity(boost::thread& thread, int level);

// The current call stack from the caller upward, one numbered line a frame.
std::string stackTrace();

} // namespace Utils
