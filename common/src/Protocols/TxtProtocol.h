#pragma once
// Protocols::TxtProtocol: a byte stream read as text lines.
//
// Lines end with CR, LF or a CR LF (or LF CR) pair; a pair split between two
// reads counts once. Each line is handed to the subclass (applyLine) in
// place, NUL-terminated, without its line end. Lines are collected in one
// fixed buffer whose size, given to the constructor, bounds the line length:
// a line that fills the whole buffer without an end is a protocol error and
// closes the stream. The protocol also offers three ways to send text.
//
// Thread: the loop thread of its stream; no lock.
// Ownership: as Protocols::IProtocol (owned by its stream).

#include "Exception.h" // VELMORA_PRINTF
#include "Protocols/IProtocol.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <string>

namespace Protocols {

class TxtProtocol : public IProtocol
{
public:
    // lineBufferSize: the room for a line and its line end (at least 1).
    explicit TxtProtocol(int lineBufferSize);
    ~TxtProtocol() override;

    // Attaches and asks for the first read into the whole line buffer.
    void onConnected(ASIO::IOStream* s) override;
    // Splits the new bytes into lines; see the class comment. Returns false
    // (after reporting the error) when a line does not fit the buffer.
    bool onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length) override;

    // Sends a copy of the text. Without a stream only a PNC line is logged.
    void sendText(const char* text);
    void sendText(const std::string& text);
    // Sends the formatted text; without a stream nothing happens.
    void sendFormat(const char* format, ...) VELMORA_PRINTF(2, 3);

protected:
    // One line, NUL-terminated at line[length]. Return true when it is
    // consumed; false keeps it pending, so it becomes the start of the next
    // line (its line end is put back).
    virtual bool applyLine(char* line, uint32_t length) = 0;

private:
    // Answers the stream's next read: where and how much.
    void nextRead(char* at, char*& buffer, size_t& length);

    Utils::Buffer m_lineBuffer;
    char* m_bufferStart;
    char* m_lineStart;  // first byte of the pending (unended) line
    char* m_bufferEnd;
    // CR or LF when the last delivery ended right at a lone line-end byte,
    // so that the other half of the pair at the start of the next delivery
    // is not taken for an empty line; 0 otherwise.
    char m_lastEol = 0;
};

} // namespace Protocols
