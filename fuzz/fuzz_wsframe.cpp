// The WebSocket frame parser on arbitrary bytes arriving in reads of any
// size, past an accepted upgrade request. Only Exception may come out; every
// frame handed over must lie inside the bytes held, no read size may pass
// the buffer limit, and every frame must encode and mask back to itself.
#include "Exception.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSFrame.h"
#include "Utils/Buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kMaxBuffer = 4096;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Parser : public Protocols::WEBSocket
{
public:
    Parser() : WEBSocket(64, kMaxBuffer) {}

    uint32_t needBytes() const { return m_needBytes; }

    // Delivers held bytes as the buffered stream does; returns what was
    // consumed.
    size_t deliver(std::string& held)
    {
        size_t consumed = 0;
        while (held.size() - consumed >= m_needBytes) {
            m_begin = held.data() + consumed;
            m_end = held.data() + held.size();
            const int r = onNewData(held.data() + consumed, uint32_t(held.size() - consumed));
            check(r >= 0 && size_t(r) <= held.size() - consumed);
            consumed += size_t(r);
            if (readState() >= READ_FRAME_HEADER)
                check(m_needBytes <= kMaxBuffer);
            if (r == 0 || consumed == held.size())
                break;
        }
        held.erase(0, consumed);
        return consumed;
    }

protected:
    void onFrameData(unsigned opcode, const char* data, uint32_t length) override
    {
        check(data >= m_begin && data + length <= m_end);
        roundTrip(opcode, data, length);
    }
    void onEmptyFrame(unsigned opcode) override { roundTrip(opcode, nullptr, 0); }

private:
    void roundTrip(unsigned opcode, const char* data, uint32_t length)
    {
        Utils::Buffer frame;
        encodeFrame(frame, m_fin, opcode, true, data, length);
        const uint32_t header = Protocols::WSFrame::headerSize(length, true);
        check(frame.size() == header + length);
        check(uint8_t(frame.data()[0]) == ((m_fin ? 0x80 : 0) | (opcode & 0x0F)));
        uint8_t key[4];
        std::memcpy(key, frame.data() + header - 4, 4);
        Protocols::WSFrame::applyMask(frame.data() + header, length, key);
        check(length == 0 || std::memcmp(frame.data() + header, data, length) == 0);
    }

    const char* m_begin = nullptr;
    const char* m_end = nullptr;
};

const char kRequest[] = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte is the size of every read (1 to 256 bytes).
    const size_t chunk = size_t(data[0]) + 1;
    Parser parser;
    std::string held(kRequest);
    parser.deliver(held);
    check(parser.connectionState() == Protocols::WEBSocket::STATE_OPEN && held.empty());
    try {
        for (size_t at = 1; at < size; at += chunk) {
            held.append(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
            parser.deliver(held);
        }
    } catch (const Exception&) {
    }
    return 0;
}
