// The debug console on arbitrary typed bytes, cut into reads of varying
// size: line splitting in the fixed buffer, word splitting, the built-in
// commands and their error replies. Nothing may escape, every line handed
// on must lie in the line buffer without line-end bytes, and closing the
// session must leave nothing behind.
#include "Log/Handler.h"
#include "Log/Logger.h"
#include "Protocols/AppDebug.h"
#include "support/FeedStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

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
    // The fuzzer is the network; the replies are dropped.
    auto stream = boost::make_shared<support::FeedStream>(io, console, support::FeedStream::Output::Drop);
    // The stream's work runs on its loop, as a socket's would.
    support::runOn(io, [&] {
        stream->onConnected();
        console->bufferStart = stream->readAt();
        console->bufferSize = stream->readLength();

        for (size_t at = 0, k = 0; at < size; ++k) {
            size_t chunk = 1 + (k * step + step / 3) % 23;
            chunk = std::min({chunk, size - at, stream->readLength()});
            check(chunk > 0);
            check(stream->readAt() >= console->bufferStart &&
                  stream->readAt() + stream->readLength() <= console->bufferStart + console->bufferSize);
            const bool more = stream->deliver(std::string_view(reinterpret_cast<const char*>(data) + at, chunk));
            at += chunk;
            if (!more)
                break;
        }
        stream->close(); // ends a repetition, whose cancelled wait the loop drains
    });
    io.restart();
    io.run();
    return 0;
}
