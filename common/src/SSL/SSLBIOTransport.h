#pragma once
// SSLBIOTransport: feeds the TLS library through the "asio" BIO. Received
// ciphertext is offered as a slice of the held bytes, from which the BIO's
// read takes what the library asks for; what the library writes goes
// straight to the lower stream. It runs the decryption loop that fills the
// upper protocol's requests.
//
// Thread: the loop thread of the stack; no lock.
// Ownership: as ASIO::IOTransport.

#include "SSL/SSLTransport.h"

#include <cstdint>

class SSLBIOTransport : public SSLTransport
{
public:
    using SSLTransport::SSLTransport;
    using SSLTransport::sendData;

    // Encrypts and sends; a buffer tagged CloseAfter is followed by
    // close_notify and a flushed close of the lower stream. Output is
    // refused (and released) before the handshake is done and once the
    // transport is flushing, closing or closed.
    void sendBuffer(Utils::IBuffer* buffer) override;
    void sendData(const void* bytes, uint32_t length, uint32_t flags) override;

    // For the BIO only --------------------------------------------------
    // Copies up to length bytes of the slice to out; 0 when it is empty.
    uint32_t bioRead(char* out, uint32_t length) noexcept;
    // Passes ciphertext to the lower stream (dropped, with a log line, when
    // there is none).
    void bioWrite(const char* data, uint32_t length);
    uint32_t bioPending() const noexcept { return m_sliceRemaining; }

protected:
    uint32_t processData(const char* data, uint32_t length) override;
    void postDecryptData() override;

    // One handshake step.
    virtual void onNewData() = 0;
    // Whether the TLS library holds decrypted bytes not yet read.
    virtual bool hasPendingData() = 0;
    // Decrypts into buffer; the count, 0 when more input is needed. Raises
    // Exception on TLS failure.
    virtual int decryptAndRead(char* buffer, int length) = 0;
    // Encrypts and sends all length bytes, or closes the lower stream.
    virtual void encryptAndSend(const char* data, int length) = 0;

    // Decrypts from the slice into the open requests until the slice is
    // used up or no request is open.
    void readDecrypted();

private:
    void iosDecryptData();
    bool acceptsOutput(uint32_t length);

    const char* m_sliceStart = nullptr;
    uint32_t m_sliceRemaining = 0;
    uint32_t m_consumedAhead = 0;
};
