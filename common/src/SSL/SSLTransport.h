#pragma once
// SSLTransport: the part of a TLS transport that is independent of the TLS
// library: it buffers received ciphertext until the TLS layer takes it,
// delivers plaintext into the buffers the upper protocol asks for, and
// sequences connecting and closing.
//
// A TLS transport is a stacked stream (ASIO::IOTransport): towards the lower
// stream (a TCP connection or the proxy tunnel) it is the attached protocol
// and receives ciphertext; towards the protocol above it is an IOStream that
// delivers plaintext and encrypts what is sent. The upper protocol hears of
// the connection only once the handshake is done and the peer is accepted.
//
// Back-pressure: ciphertext stays in the buffer while the upper protocol has
// no read outstanding; the buffer grows by a quarter when a record does not
// fit, and a peer that floods past the maximum (64 KiB) fails the stream
// with "read buffer is full".
//
// Thread: the loop thread of the stack; no lock. Posted steps hold a shared
// reference to the transport.
// Ownership: as ASIO::IOTransport (the lower stream owns it).

#include "ASIO/IOTransport.h"
#include "ASIO/ReadBuffer.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <string>

class SSLTransport : public ASIO::IOTransport
{
public:
    // host: the server name for SNI and the certificate check; null or empty
    // for the server role.
    SSLTransport(boost::asio::io_context& io, Protocols::IProtocol* upper, const char* host);
    ~SSLTransport() override;

    using ASIO::IOTransport::close;
    using ASIO::IOTransport::onConnected;

    // Stream side --------------------------------------------------------

    // Plaintext for the upper protocol: bytes given back with returnData
    // first, then decrypted input, under this stream's read mode.
    void requestData(char* buffer, uint32_t length) override;
    // Plaintext given back is served first by the next requestData.
    void returnData(const char* bytes, uint32_t length) override;
    // Sends close_notify and closes the lower stream once its output has
    // drained; the transport closes when the lower stream has. Without a
    // live lower stream the transport closes at once.
    void close() override;

    // Protocol side ------------------------------------------------------

    // The lower stream connected: reads ciphertext from it in read mode 1.
    void onConnected(ASIO::IOStream* lower) override;
    // Ciphertext arrived at the end of the held bytes; the TLS layer takes
    // what it can. Raises Exception for TLS failures and when the buffer is
    // full, which the lower stream reports as a READ error.
    bool onDataReceived(ASIO::IOStream* lower, char*& buffer, size_t& length) override;

    // The peer's certificate as 40 upper-case hex digits of its SHA-1 digest,
    // or "" when there is none; the same for the transport's own.
    virtual std::string getLocalFingerprint() = 0;
    virtual std::string getPeerFingerprint() = 0;

    const std::string& hostName() const noexcept { return m_hostName; }
    bool handshakeDone() const noexcept { return m_handshakeDone; }
    // Ciphertext bytes held, and the buffer's current capacity.
    uint32_t heldBytes() const noexcept { return m_ciphertext.size(); }
    uint32_t bufferCapacity() const noexcept { return m_ciphertext.capacity(); }

    static constexpr uint32_t kInitialBuffer = 4096;
    static constexpr uint32_t kMaxBuffer = 0x10000;

protected:
    // Hands length ciphertext bytes at data to the TLS layer (a handshake
    // step or decryption) and returns how many it took.
    virtual uint32_t processData(const char* data, uint32_t length) = 0;
    // Whether the handshake's peer is acceptable.
    virtual bool verifyCerificate() = 0;
    // Whether this role checks its peer at all (a server asks no client
    // certificate).
    virtual bool verifiesPeer() const = 0;
    // The TLS-level close: queues close_notify.
    virtual void sslClose() = 0;
    // Decrypts held input into an open request, later, from the loop.
    virtual void postDecryptData() {}

    // The handshake finished with the given protocol version: checks the
    // peer (raises Exception when it is refused), then tells the upper
    // protocol.
    void handshakeCompleted(const char* version);
    // Starts reading ciphertext from the lower stream.
    void requestCiphertext(ASIO::IOStream* lower);

    Utils::Buffer m_ciphertext; // held bytes, always from the start of the storage
    ASIO::ReadBuffer m_plainRequest;
    const std::string m_hostName;
    bool m_handshakeDone = false;

private:
    void sslOnConnected();
    void iosReturnDataReaded(char* buffer, uint32_t count);
    // Makes room after the held bytes: grows the buffer, or raises when it
    // has reached the maximum.
    void growBuffer();
};
