/*
 * Moves ciphertext from the lower stream into the TLS layer and plaintext requests from the upper
 * protocol towards decryption. Received bytes land directly behind those still held in
 * m_ciphertext, and onDataReceived offers them to processData until it takes no more. A read from
 * above is served first from bytes given back, and otherwise stays open in m_plainRequest for
 * postDecryptData. Connecting is reported upwards only through handshakeCompleted, and closing
 * runs through the lower stream while that is still open.
 */
#include "SSL/SSLTransport.h"

#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

SSLTransport::SSLTransport(boost::asio::io_context& io, Protocols::IProtocol* upper, const char* host)
    : ASIO::IOTransport(io, "SSLTransport", upper), m_plainRequest(this), m_hostName(host ? host : "")
{
    // The first read request passes this storage and its capacity to the lower stream, so it must
    // exist before onConnected.
    m_ciphertext.reserve(kInitialBuffer);
}

SSLTransport::~SSLTransport() = default;

void SSLTransport::onConnected(ASIO::IOStream* lower)
{
    ASSERT_ON(getIOContext());
    ASIO::IOTransport::onConnected(lower);
    // Mode 1 delivers whatever has arrived. Waiting for a full buffer would stall the handshake,
    // whose messages are usually shorter than the buffer.
    lower->readMode = 1;
    requestCiphertext(lower);
}

void SSLTransport::requestCiphertext(ASIO::IOStream* lower)
{
    lower->requestData(m_ciphertext.data(), m_ciphertext.capacity());
}

bool SSLTransport::onDataReceived(ASIO::IOStream* lower, char*& buffer, size_t& length)
{
    ASSERT_ON(getIOContext());
    // The lower stream has already written these bytes behind the held ones; the resize only makes
    // them count, and must precede processData.
    m_ciphertext.resize(m_ciphertext.size() + length);
    uint32_t consumed = 0;
    for (;;) {
        const uint32_t held = m_ciphertext.size();
        // One call may take only part of the input, so the rest is offered again. With 3000 bytes
        // held and 1200 taken, the next call gets the remaining 1800.
        const uint32_t taken = processData(m_ciphertext.data() + consumed, held - consumed);
        consumed += taken;
        if (m_state == CLOSED)
            return false; // the upper protocol or a failure closed the stack meanwhile
        if (consumed > held)
            Exception::raise("SSLTransport::onDataReceived() - process more bytes then read (%u of %u)", consumed,
                             held);
        if (consumed == held) {
            m_ciphertext.resize(0);
            buffer = m_ciphertext.data();
            length = m_ciphertext.capacity();
            return true;
        }
        if (taken == 0)
            break;
    }
    // The unread rest moves to the front, so that free space is in one piece behind it. If 1800 of
    // 3000 bytes remain in a 4096-byte buffer, the next read starts at offset 1800 with room for
    // 2296.
    m_ciphertext.lshift(consumed);
    // A full buffer would make the next read request zero bytes long, and the rest of the record
    // could never arrive.
    if (m_ciphertext.size() == m_ciphertext.capacity())
        growBuffer();
    buffer = m_ciphertext.data() + m_ciphertext.size();
    length = m_ciphertext.capacity() - m_ciphertext.size();
    return true;
}

void SSLTransport::growBuffer()
{
    const uint32_t capacity = m_ciphertext.capacity();
    // The limit is tested against the present capacity, before growing. A request for 4096 bytes
    // of storage is followed by one for 5120.
    if (capacity >= kMaxBuffer)
        Exception::raise("SSLTransport[%p]::onDataReceived() - read buffer is full (%u bytes)", this, capacity);
    LOG(Log::DBG, "SSLTransport[%p] increase buffer (%u) on 25%% ...", this, capacity);
    m_ciphertext.reserve(capacity + capacity / 4);
}

void SSLTransport::handshakeCompleted(const char* version)
{
    ASSERT_ON(getIOContext());
    LOG(Log::INF, "SSLTransport[%p] - SSL handshake completed, protocol: %s", this, version);
    // The role decides this, not the host name: a client with an empty host is still checked, and
    // matchesHost refuses an empty name.
    if (!verifiesPeer())
        LOG(Log::DG2, "SSLTransport[%p] - don't verify certificate for empty CN", this);
    else if (!verifyCerificate())
        Exception::raise("SSLTransport[%p] - certificate verification failed for [%s].", this, m_hostName.c_str());
    // Set before the upper protocol is told, so handshakeDone() is already true inside its connect
    // callback.
    m_handshakeDone = true;
    sslOnConnected();
}

// Exceptions from the upper protocol's connect callback end here and close the transport, so they
// do not travel back through the TLS handshake step that led here.
void SSLTransport::sslOnConnected()
{
    if (m_state == CLOSED) {
        LOG(Log::FLT, "SSLTransport[%p]::sslOnConnected() - transport was closed", this);
        return;
    }
    try {
        ASIO::IOStream::onConnected();
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "SSLTransport[%p]::sslOnConnected() - %s", this, boost::diagnostic_information(e).c_str());
        close();
    } catch (const std::exception& e) {
        LOG(Log::FLT, "SSLTransport[%p]::sslOnConnected() %s", this, e.what());
        close();
    } catch (...) {
        LOG(Log::FLT, "SSLTransport[%p]::sslOnConnected() UNKNOWN", this);
        close();
    }
}

void SSLTransport::requestData(char* buffer, uint32_t length)
{
    ASSERT_ON(getIOContext());
    const uint32_t p = readPushedBack(buffer, length);
    if (p > 0) {
        LOG(Log::IO2, "%s[%p]::requestData re-read %u returned bytes to %p ...", getName(), this, p, buffer);
        // Delivery is posted, so the upper protocol is not called back from inside its own
        // requestData. The captured self keeps the transport alive until the step runs.
        if (p == length || readMode == 1) {
            boost::shared_ptr<ASIO::IOStream> self = shared_from_this();
            ASIO::postTo(getIOContext(), [this, self, buffer, p] { iosReturnDataReaded(buffer, p); });
            return;
        }
    }
    // In read mode 2 the request goes on from the bytes given back: it is
    // delivered whole, from its start, once decrypted bytes have filled it.
    m_plainRequest.requestData(buffer, length);
    // For a request of 100 bytes with 30 given back, decryption has 70 left to fill, starting at
    // offset 30.
    if (p > 0)
        m_plainRequest.advance(p);
    postDecryptData();
}

void SSLTransport::returnData(const char* bytes, uint32_t length)
{
    ASSERT_ON(getIOContext());
    ASIO::IOStream::returnData(bytes, length);
}

void SSLTransport::iosReturnDataReaded(char* buffer, uint32_t count)
{
    // The transport may have been closed between posting this step and running it.
    if (m_state == CLOSED) {
        LOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - transport was closed", this);
        return;
    }
    try {
        char* position = buffer;
        size_t length = count;
        // onData may change position and length; when it returns true they describe the next
        // buffer to fill.
        if (onData(position, length))
            requestData(position, uint32_t(length));
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - %s", this, boost::diagnostic_information(e).c_str());
        close();
    } catch (const std::exception& e) {
        LOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - %s", this, e.what());
        close();
    } catch (...) {
        LOG(Log::FLT, "SSLTransport[%p]::iosReturnDataReaded() - UNKNOWN", this);
        close();
    }
}

void SSLTransport::close()
{
    ASSERT_ON(getIOContext());
    if (m_state == CLOSED) {
        LOG(Log::DBG, "OpenSSLTransport[%p]::close() - already closed", this);
        return;
    }
    // The lower stream may drop its hold on this transport while closing.
    const boost::shared_ptr<ASIO::IOStream> lowerStream = lower();
    // sslClose must come first, so that close_notify is among the output flushAndClose drains.
    // This transport's own state is left alone here; a later close() that finds the lower stream
    // closed or gone finishes the job below.
    if (lowerStream && lowerStream->getState() != CLOSED) {
        sslClose();
        lowerStream->flushAndClose();
        return;
    }
    LOG(Log::DBG, "OpenSSLTransport[%p]::close() - close now", this);
    ASIO::IOStream::close();
}
