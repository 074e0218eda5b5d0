// The debug console on arbitrary typed bytes, cut into reads of varying
// size: line splitting in the fixed buffer, word splitting, the built-in
// commands and their error replies. Nothing may escape, every line handed
// on must lie in the line buffer without line-end bytes, and closing the
// session must leave nothing behind.
#include "ASIO/IOStream.h"
#include "Log/Handler.h"
#include "Log/Logger.h"
#include "Protocols/AppDebug.h"
#include "Utils/IBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A stream whose network is the fuzzer: it hands bytes to the protocol and
// drops what the protocol sends.
class Stream : public ASIO::IOStream
{
public:
    Stream(boost::asio::io_context& io, Protocols::IProtocol* protocol) : IOStream("Fuzz", protocol), m_io(io) {}

    char* readAt = nullptr;
    size_t readLength = 0;

    std::string getLocalAddress() override { return "127.0.0.1:1"; }
    std::string getRemoteAddress() override { return "127.0.0.1:2"; }
    void setIOTimeOut(unsigned, unsigned) override {}
    unsigned getIOTimeOutSec() override { return 0; }
    void setNoDelay(bool) override {}
    void setSysSNDBuf(int) override {}
    unsigned getSysSNDBuf() override { return 0; }
    void setSysRCVBuf(int) override {}
    unsigned getSysRCVBuf() override { return 0; }
    bool isOutputEmpty() override { return true; }
    unsigned getOutputBuffers() override { return 0; }
    unsigned getOutputBytes() override { return 0; }
    void requestData(char* buffer, uint32_t length) override
    {
        readAt = buffer;
        readLength = length;
    }
    void sendBuffer(Utils::IBuffer* buffer) override { buffer->release(); }
    boost::asio::io_context& getIOContext() override { return m_io; }

private:
    boost::asio::io_context& m_io;
};

// Checks each line before the console runs it.
class Console : public Protocols::AppDebug
{
public:
    explicit Console(int size) : AppDebug(size) {}

    char* bufferStart = nullptr;
    size_t bufferSize = 0;

protected:
    bool applyLine(char* line, uint32_t length) override
    {
        check(line >= bufferStart && line + length < bufferStart + bufferSize);
        check(line[length] == '\0');
        for (uint32_t i = 0; i < length; ++i)
            check(line[i] != '\r' && line[i] != '\n');
        return AppDebug::applyLine(line, length);
    }
};

// Takes every log line and drops it, so that the failing commands of the
// input do not flood the output (whatever mask "log_setmask" gives it).
class Silence : public Log::Handler
{
public:
    void write(uint32_t, const char*, uint32_t, const Utils::EString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Log::Logger::instance();
    Log::Logger::addHandler(new Silence);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int bufferSize = 8 + data[0] % 120;
    const unsigned step = data[1];
    data += 2;
    size -= 2;

    boost::asio::io_context io;
    auto* console = new Console(bufferSize);
    auto stream = boost::make_shared<Stream>(io, console);
    stream->onConnected();
    console->bufferStart = stream->readAt;
    console->bufferSize = stream->readLength;

    for (size_t at = 0, k = 0; at < size; ++k) {
        size_t chunk = 1 + (k * step + step / 3) % 23;
        chunk = std::min({chunk, size - at, stream->readLength});
        check(chunk > 0);
        check(stream->readAt >= console->bufferStart &&
              stream->readAt + stream->readLength <= console->bufferStart + console->bufferSize);
        std::memcpy(stream->readAt, data + at, chunk);
        at += chunk;
        char* position = stream->readAt;
        size_t length = chunk;
        if (!stream->onData(position, length))
            break;
        stream->readAt = position;
        stream->readLength = length;
    }
    stream->close(); // ends a repetition, whose cancelled wait the loop drains
    io.run();
    return 0;
}
