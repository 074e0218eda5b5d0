#pragma once
// Protocols::BufferedStream: the protocol base of message protocols that
// parse variable-length units (frames, header blocks, chunks) out of a byte
// stream.
//
// It owns a growing read buffer. Every completed read is appended behind the
// bytes still held, and the subclass's onNewData is called with all held
// bytes as often as it consumes a unit; what it leaves is moved to the front
// once per delivery and the next read lands behind it. When a unit does not
// fit, the buffer grows: straight to m_needBytes when the subclass announced
// the size, by a quarter otherwise, and never on behalf of a unit above the
// maximum (a READ error closes the stream instead).
//
// The subclass tells what it waits for through m_needBytes: onNewData is
// called only while at least that many bytes are held (0: after every read);
// kStopReading stops reading after the current delivery.
//
// A subclass may hand the stream to another BufferedStream from inside
// onNewData (a protocol switch): it stores the new protocol as the stream's
// protocol and returns kSwitched; the unconsumed bytes move to the new
// protocol, which parses them at once.
//
// Thread: the loop thread of the attached stream; no lock.
// Ownership: as every IProtocol (the stream owns it). On detach the read
// buffer, with any read still landing in it, is parked in the stream's spare
// buffer so that the protocol can go at once.

#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

#include <cstddef>
#include <cstdint>

namespace Protocols {

class BufferedStream : public virtual IProtocol
{
public:
    // m_needBytes value that stops reading.
    static constexpr uint32_t kStopReading = 0xFFFFFFFF;
    // onNewData result of a protocol switch.
    static constexpr int kSwitched = -2;

    // initialSize: first capacity of the read buffer (at least 4; smaller
    // values are raised to 4). maxSize: the largest capacity the buffer may
    // be grown to for a pending unit.
    BufferedStream(uint32_t initialSize, uint32_t maxSize);
    ~BufferedStream() override;

    // Parses units from the length held bytes at data. Returns the bytes
    // consumed: 0 when more bytes are needed, at most length otherwise; or
    // kSwitched after attaching another BufferedStream to the stream.
    virtual int onNewData(const char* data, uint32_t length) = 0;

    // Attaches and asks for a read of the whole buffer (read mode 1).
    void onConnected(ASIO::IOStream* s) override;
    // Appends the read, delivers to onNewData, keeps the rest, grows the
    // buffer when needed and sets up the next read at the free tail. Raises
    // Exception when the subclass consumed more than it was given, when a
    // unit would need a buffer above the maximum, and on a broken protocol
    // switch; the stream reports that as a READ error and closes.
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;
    // Parks the read buffer in the stream's spare buffer and detaches; a
    // protocol that never attached keeps its buffer and logs only a DBG line,
    // one attached to another stream a PNC line.
    void onStreamDetached(ASIO::IOStream* s) override;

    uint32_t bufferCapacity() const noexcept { return m_readBuffer.capacity(); }
    uint32_t bufferedBytes() const noexcept { return m_readBuffer.size(); }

protected:
    // Held bytes at the front of the storage; capacity = allocated size.
    Utils::Buffer m_readBuffer;
    uint32_t m_maxBufferSize;
    // The fewest held bytes for which onNewData is called; kStopReading stops.
    uint32_t m_needBytes = 0;

private:
    // Sets up the next read: room for a pending unit, then the free tail.
    bool nextRead(char*& buffer, size_t& length);
    bool switchProtocol(ASIO::IOStream* s, uint32_t consumed, char*& buffer, size_t& length);
    bool stopReading(ASIO::IOStream* s);
};

} // namespace Protocols
