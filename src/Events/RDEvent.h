#pragma once
// RDEvent: a raw-data event, the binary block (call audio) that follows the
// event describing it. On the wire it is the header "RAWDATA: <n>\n" and
// then exactly n bytes, nothing after them.
//
//   Utils::Buffer audio = ...;
//   Event::post(chunkEvent);                            // describing event first
//   RDEvent::post(makeRef<RDEvent>(callId, audio));     // audio is left empty
//
// Thread: built on any thread; post hands on through the UI loop.
// Ownership: reference counted, count 1 at creation; the closure that post
// queues holds a reference until the block has been handed on.

#include "RefObj.h"
#include "Utils/Buffer.h"

#include <cstdint>
#include <string>

class StdoutWriter;

class RDEvent : public RefObj
{
public:
    // Takes the bytes over from buffer by exchange (buffer is left empty,
    // nothing is copied) and prepares the header.
    RDEvent(uint32_t callId, Utils::Buffer& buffer);
    ~RDEvent() override;

    // Queues the block on the UI loop and returns at once; there it is
    // logged (EVT) and handed to the current event handler. So the block
    // goes out after the describing event and after every event that the
    // posting task posts later. Without an events processor it is dropped.
    static void post(const RefObj::Ptr<RDEvent>& event);

    uint32_t callId() const noexcept { return m_callId; }
    const Utils::Buffer& data() const noexcept { return m_data; }
    // "RAWDATA: <byte count>\n"
    const std::string& header() const noexcept { return m_header; }
    // Writes the block, header and bytes, through standard output's writer,
    // which keeps the event until they are written. owed: the writer
    // expects it for a line written before (StdoutWriter::writeBlock).
    void writeTo(StdoutWriter& out, bool owed = false);

private:
    static void handOn(RDEvent& event);

    Utils::Buffer m_data;
    std::string m_header;
    const uint32_t m_callId;
};
