/*
 * Carries ciphertext and plaintext between the lower stream and the TLS library. processData and
 * the posted iosDecryptData both set the slice that bioRead drains, and readDecrypted turns it
 * into plaintext for the open request. m_consumedAhead links the two: it counts held bytes that
 * the library has already taken but processData has not yet reported as used. Output passes
 * acceptsOutput on its way to encryptAndSend.
 */
#include "SSL/SSLBIOTransport.h"

#include "ASIO/OutputQueue.h"
#include "ASIO/Post.h"
#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include <algorithm>
#include <cstring>

uint32_t SSLBIOTransport::bioRead(char* out, uint32_t length) noexcept
{
    const uint32_t n = std::min(length, m_sliceRemaining);
    if (n > 0) {
        memcpy(out, m_sliceStart, n);
        m_sliceStart += n;
        m_sliceRemaining -= n;
    }
    return n;
}

void SSLBIOTransport::bioWrite(const char* data, uint32_t length)
{
    const boost::shared_ptr<ASIO::IOStream>& lowerStream = lower();
    if (!lowerStream) {
        LOG(Log::PNC, "SSLBIOTransport[%p]::writeFunc - stream is NULL, %u bytes dropped", this, length);
        return;
    }
    // No flags go down: CloseAfter is acted on in sendBuffer and sendData, through close().
    lowerStream->sendData(data, length, 0);
}

uint32_t SSLBIOTransport::processData(const char* data, uint32_t length)
{
    const bool handshakeWasDone = m_handshakeDone;
    // Bytes a posted decryption already gave to the library are skipped.
    const uint32_t skip = std::min(m_consumedAhead, length);
    m_sliceStart = data + skip;
    m_sliceRemaining = length - skip;
    m_consumedAhead = 0;
    if (handshakeWasDone)
        readDecrypted();
    else
        onNewData();
    // Skipped bytes count as used too: with 300 consumed ahead and a length of 1200 the slice
    // holds 900, and if 100 stay unread the result is 1100.
    return length - m_sliceRemaining;
}

void SSLBIOTransport::readDecrypted()
{
    if (!m_plainRequest.hasRequest())
        return;
    for (;;) {
        const uint32_t remaining = m_sliceRemaining;
        // The library may still hold plaintext from a record larger than the last request, so an
        // empty slice alone does not end the loop.
        if (remaining == 0 && !hasPendingData())
            return;
        const int n = decryptAndRead(m_plainRequest.requestPosition(), int(m_plainRequest.requestRoom()));
        if (n > 0) {
            if (!m_plainRequest.advance(uint32_t(n)) || m_state == CLOSED)
                return;
            continue;
        }
        // No plaintext but a shorter slice is progress, such as part of a record taken in, and the
        // loop goes round again. Without this test a call that changes nothing would repeat
        // forever.
        if (m_sliceRemaining == remaining) {
            // Nothing decrypted and nothing taken: a closed TLS session, or
            // a request of zero bytes.
            if (m_sliceRemaining != 0)
                LOG(Log::WRN, "SSLBIOTransport[%p] - decryptAndRead return zero readed bytes, and process zero new "
                              "data bytes", this);
            return;
        }
    }
}

void SSLBIOTransport::postDecryptData()
{
    if (m_ciphertext.size() == 0 && !hasPendingData())
        return;
    // The captured pointer keeps the transport alive until the posted call runs.
    boost::shared_ptr<ASIO::IOStream> self = shared_from_this();
    ASIO::postTo(getIOContext(), [this, self] { iosDecryptData(); });
}

void SSLBIOTransport::iosDecryptData()
{
    // The transport may have closed between the post and this call.
    if (m_state == CLOSED) {
        LOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - transport was closed", this);
        return;
    }
    // Before the handshake is done, received bytes belong to the handshake
    // (and its certificate check), which processData drives.
    if (!m_handshakeDone)
        return;
    try {
        const uint32_t held = m_ciphertext.size();
        const uint32_t skip = std::min(m_consumedAhead, held);
        m_sliceStart = m_ciphertext.data() + skip;
        m_sliceRemaining = held - skip;
        readDecrypted();
        // The held bytes are not removed here, only counted: with 1000 held and 200 left unread,
        // the next pass skips 800.
        m_consumedAhead = held - m_sliceRemaining;
    } catch (const boost::exception& e) {
        LOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - %s", this, boost::diagnostic_information(e).c_str());
        close();
    } catch (const std::exception& e) {
        LOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - %s", this, e.what());
        close();
    } catch (...) {
        LOG(Log::FLT, "SSLBIOTransport[%p]::iosDecryptData() - UNKNOWN", this);
        close();
    }
}

bool SSLBIOTransport::acceptsOutput(uint32_t length)
{
    if (m_handshakeDone && m_state == CONNECTED)
        return true;
    LOG(Log::DBG, "SSLBIOTransport[%p] - %u bytes refused in state %u%s", this, length, m_state,
        m_handshakeDone ? "" : " before the handshake");
    return false;
}

void SSLBIOTransport::sendBuffer(Utils::IBuffer* buffer)
{
    ASSERT_ON(getIOContext());
    if (buffer == nullptr)
        return;
    if (acceptsOutput(buffer->size())) {
        encryptAndSend(buffer->data(), int(buffer->size()));
        if (buffer->tag() & ASIO::OutputQueue::CloseAfter)
            close();
    }
    buffer->release();
}

void SSLBIOTransport::sendData(const void* bytes, uint32_t length, uint32_t flags)
{
    ASSERT_ON(getIOContext());
    if (!acceptsOutput(length))
        return;
    encryptAndSend(static_cast<const char*>(bytes), int(length));
    // Closing comes after encryption, so the last bytes go out first. Refused output has returned
    // by then, and its CloseAfter has no effect.
    if (flags & ASIO::OutputQueue::CloseAfter)
        close();
}
