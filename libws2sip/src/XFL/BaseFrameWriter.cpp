/*
 * Completes the frame in the buffer, hands it to the session and makes the buffer ready for the
 * next one. The attribute helpers append behind the prefix; send() then fills the prefix from its
 * right end, so envelope and content lie in one unbroken run.
 */
#include "XFL/BaseFrameWriter.h"

#include "ASIO/ThreadCheck.h"
#include "Log/Log.h"
#include "Utils/functions.h"
#include "XFL/BaseSession.h"
#include "XFL/LogRedaction.h"
#include "XFL/OutFrame.h"
#include "XML/Escaping.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace XFL {

namespace {

constexpr char kEndTag[] = "</frame>";

} // namespace

BaseFrameWriter::BaseFrameWriter(BaseSession& session) : m_session(session)
{
    m_buffer.reserve(kReserve);
    m_buffer.assign(kPrefix, ' ');
}

BaseFrameWriter::~BaseFrameWriter() = default;

void BaseFrameWriter::send()
{
    ASSERT_ON(m_session.loop());
    // Cuts the buffer back to the prefix on every way out, exceptions included, so the next frame
    // never starts with old content.
    struct CutBack
    {
        std::string& buffer;
        ~CutBack() { buffer.resize(kPrefix); }
    } cutBack{m_buffer};

    const uint32_t id = m_session.m_lastOutId + 1;
    char envelope[kPrefix];
    const int n = std::snprintf(envelope, sizeof envelope, "<frame id=\"%u\" ack=\"%u\">", id, m_session.lastInId());
    // Right-aligned against the content: id 1 with ack 0 gives 22 characters, so start is 42. Two
    // ten-digit numbers give 40, which still fits the 64 bytes.
    const size_t start = kPrefix - size_t(n);
    std::memcpy(m_buffer.data() + start, envelope, size_t(n));
    m_buffer.append(kEndTag);

    // Taken after the append, which may move the buffer.
    const char* text = m_buffer.data() + start;
    const auto length = uint32_t(m_buffer.size() - start);
    OutFrame* frame = m_session.newOutFrame(text, length, id);
    // Set after newOutFrame, so a failure there uses up no number, and before writeFrame, which
    // demands that the two ids agree.
    m_session.m_lastOutId = id;
    const bool sent = m_session.writeFrame(frame);
    if (Log::enabled(Log::IO1)) {
        const std::string shown = redactForLog(text, length);
        if (sent)
            Log::print(Log::IO1, __FILE__, __LINE__, "XFL::BaseSession[%p] sent data to [%p]: %s",
                       static_cast<void*>(&m_session), static_cast<void*>(m_session.connection()), shown.c_str());
        else
            Log::print(Log::IO1, __FILE__, __LINE__, "XFL::BaseSession[%p] append data to output queue: %s",
                       static_cast<void*>(&m_session), shown.c_str());
    }
}

void BaseFrameWriter::attrText(const char* head, const std::string& value)
{
    m_buffer.append(head);
    XML::appendEscaped(m_buffer, value);
    m_buffer += '"';
}

void BaseFrameWriter::attrInt(const char* head, int32_t value)
{
    m_buffer.append(head);
    Utils::appendFormat(m_buffer, "%" PRId32 "\"", value);
}

void BaseFrameWriter::attrUInt(const char* head, uint32_t value)
{
    m_buffer.append(head);
    Utils::appendFormat(m_buffer, "%" PRIu32 "\"", value);
}

void BaseFrameWriter::attrUInt64(const char* head, uint64_t value)
{
    m_buffer.append(head);
    Utils::appendFormat(m_buffer, "%" PRIu64 "\"", value);
}

} // namespace XFL
