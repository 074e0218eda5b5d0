#pragma once
// bench::TlsSink: the plain reader of the TLS benchmarks. It counts the
// plaintext bytes that arrive, optionally sends a request first, or closes
// at once after the handshake.
//
// Thread: the loop thread of its stream; the counters it writes belong to
// that thread. Ownership: the stream owns it, as every protocol.

#include "ASIO/IOStream.h"
#include "Protocols/IProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class TlsSink : public Protocols::IProtocol
{
public:
    TlsSink(std::string request, bool closeWhenConnected, size_t* bytes, bool* connected, bool* closed)
        : m_request(std::move(request)), m_closeWhenConnected(closeWhenConnected), m_bytes(bytes),
          m_connected(connected), m_closed(closed), m_buffer(65536)
    {
    }
    void onConnected(ASIO::IOStream* s) override
    {
        IProtocol::onConnected(s);
        *m_connected = true;
        if (m_closeWhenConnected) {
            close(s);
            return;
        }
        s->sendString(m_request);
        s->readMode = 1;
        s->requestData(m_buffer.data(), uint32_t(m_buffer.size()));
    }
    bool onDataReceived(ASIO::IOStream*, char*& buffer, size_t& length) override
    {
        *m_bytes += length;
        buffer = m_buffer.data();
        length = m_buffer.size();
        return true;
    }
    void onConnectionClosed(ASIO::IOStream*) override { *m_closed = true; }

private:
    std::string m_request;
    bool m_closeWhenConnected;
    size_t* m_bytes;
    bool* m_connected;
    bool* m_closed;
    std::vector<char> m_buffer;
};

} // namespace bench
