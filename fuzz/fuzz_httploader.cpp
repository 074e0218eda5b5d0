// The HTTP loader's receiving side on arbitrary server replies, cut into
// reads of varying size: header search and its size cap, status handling,
// redirects, sized, chunked and close-delimited bodies, held or streamed.
// Nothing may escape; a read must stay inside the room the loader offered;
// a held body never passes its limit, and a finished sized body is exactly
// its declared length.
#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/Error.h"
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

constexpr uint32_t kLimit = 1 << 20;

class Loader : public ASIO::BaseHTTPLoader
{
public:
    Loader(boost::asio::io_context& io, bool streamed, uint32_t method) : BaseHTTPLoader(io, 64)
    {
        setURL("http://fuzz.test/a?b=c");
        setMaxBodySize(kLimit);
        m_streamBody = streamed;
        m_method = method;
        m_responseHdr = createResponseHeader();
        m_state = STARTED;
    }
    uint64_t consumed = 0;
    // Stands for the end of the connection.
    void end() { onIOError(stream, ASIO::IOStream::READ, ASIO::Error("End of file", 2)); }

protected:
    void onProgress(uint32_t count) override
    {
        check(count <= m_readBuffer.size());
        consumed += count;
        m_readBuffer.lshift(count);
    }
    void onStateChanged() override
    {
        if (m_state != FINISHED || m_responseHdr->status() == 204)
            return;
        const uint64_t body = m_streamBody ? consumed : m_readBuffer.size();
        if (!m_streamBody)
            check(body == m_received && body <= kLimit);
        if (m_responseHdr->hasContentLength() && !m_responseHdr->chunked() && m_method != 3)
            check(body == m_responseHdr->contentLength());
    }
    void onLoadError(const std::string&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const uint8_t step = data[1];
    data += 2;
    size -= 2;
    boost::asio::io_context io;
    auto* loader = new Loader(io, flags & 1, (flags & 2) ? 3 : 1);
    {
        // The network is the fuzzer: the loader's request is dropped, its
        // reads are served from the input. The stream owns the loader's
        // reference.
        auto stream = boost::make_shared<support::FeedStream>(io, loader, support::FeedStream::Output::Drop);
        // The stream's work runs on its loop, as a socket's would.
        support::runOn(io, [&] {
            stream->onConnected();
            const char* bytes = reinterpret_cast<const char*>(data);
            size_t at = 0;
            size_t piece = 1 + step % 97;
            while (at < size && stream->readAt() != nullptr) {
                const size_t n = std::min({piece, size - at, stream->readLength()});
                check(n > 0);
                stream->deliver(std::string_view(bytes + at, n));
                at += n;
                piece = 1 + (piece * 7 + step) % 4093;
            }
            if (at == size && stream->readAt() != nullptr)
                loader->end();
        });
    }
    return 0;
}
