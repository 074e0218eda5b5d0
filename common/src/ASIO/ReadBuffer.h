#pragma once
// ASIO::ReadBuffer: the read side of a stream that produces its input itself
// instead of reading it from a socket (a TLS transport decrypts into it).
//
// It holds the upper protocol's open request (where the next input goes and
// how much), fills it from the bytes the producer offers, and hands each
// filled request to the stream's onData under the stream's read mode (1: any
// amount completes a request, 2: only the whole length). The protocol's
// answer is the next request. Bytes that arrive while no request is open are
// kept, oldest first, and go to the next request, delivered from a posted
// handler so that the protocol is never re-entered.
//
// Thread: the loop thread of the stream; no lock.
// Ownership: a member of the stream it feeds; the stream must be owned
// through boost::shared_ptr (a posted delivery holds a shared reference).

#include "ASIO/Fwd.h"
#include "Utils/Buffer.h"

#include <cstdint>

namespace ASIO {

class ReadBuffer
{
public:
    // stream: not owned; receives the filled requests (onData) and gives the
    // read mode.
    explicit ReadBuffer(IOStream* stream);
    virtual ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // Opens a request for length bytes at destination. Held bytes are
    // delivered to it from a posted handler (not from this call). Raises
    // boost's bad_weak_ptr when the stream is not owned by a shared_ptr and
    // bytes are held.
    void requestData(char* destination, uint32_t length);
    // The producer's entry for bytes it holds elsewhere: copied into the open
    // requests; what no request takes is kept for the next one.
    void onNewData(const char* bytes, uint32_t length);
    // Copies bytes into open requests and delivers them; returns how many
    // were taken (the rest is the caller's). Without an open request nothing
    // is taken.
    uint32_t deliver(const char* bytes, uint32_t length);
    // Records that n more bytes were written straight into the open request
    // (at requestPosition()) and delivers it when due. True while a request
    // is open afterwards. A producer writing in place must let held bytes
    // go first (heldBytes() == 0), or the order of the input changes.
    bool advance(uint32_t n);

    // Where a producer may write into the open request, and how much room is
    // left; null and 0 when no request is open.
    char* requestPosition() const noexcept;
    uint32_t requestRoom() const noexcept;
    bool hasRequest() const noexcept { return m_destination != nullptr; }
    // Bytes held for a later request.
    uint32_t heldBytes() const noexcept { return m_leftovers.size(); }

private:
    // Delivers the held bytes to the open request(s); keeps what is left.
    void deliverLeftovers();
    // Puts bytes in front of the held ones (they are older).
    void holdInFront(const char* bytes, uint32_t length);

    char* m_destination = nullptr;
    uint32_t m_requested = 0;
    uint32_t m_filled = 0;
    IOStream* const m_stream;
    Utils::Buffer m_leftovers;
    // A delivery from onNewData or from the held bytes is running; bytes
    // offered meanwhile wait behind the ones being delivered.
    bool m_delivering = false;
};

} // namespace ASIO
