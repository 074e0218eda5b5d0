#pragma once
// XFL::BaseFrameWriter: builds one outgoing frame at a time, in place.
//
// The text buffer always begins with a 64-byte prefix of blanks; the element
// writers of a subclass append content behind it, and send() writes the
// frame's start tag into the end of the prefix, appends the end tag and
// hands the text from the start tag on to the session, so the content is
// never copied before it is encoded.
//
// Thread: the session's loop.
// Ownership: owned by its session (BaseSession::setWriter).

#include "Utils/EString.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace XFL {

class BaseSession;

class BaseFrameWriter
{
public:
    static constexpr size_t kPrefix = 64;
    static constexpr size_t kReserve = 2048;

    explicit BaseFrameWriter(BaseSession& session);
    virtual ~BaseFrameWriter();
    BaseFrameWriter(const BaseFrameWriter&) = delete;
    BaseFrameWriter& operator=(const BaseFrameWriter&) = delete;

    // Closes the frame under construction, numbers it and hands it to the
    // session (sent, or queued until the next connection). Call it only when
    // hasContent().
    void send();

    bool hasContent() const noexcept { return m_buffer.size() > kPrefix; }
    // Bytes in the buffer, prefix included.
    size_t size() const noexcept { return m_buffer.size(); }
    // The content elements written since the last send.
    Utils::EString content() const noexcept
    {
        return Utils::EString(m_buffer.data() + kPrefix, int32_t(m_buffer.size() - kPrefix));
    }

protected:
    // Attribute writers: head (such as " name=\""), the value, a closing
    // quote. Texts are escaped with the five predefined entities.
    void attrText(const char* head, const std::string& value);
    void attrInt(const char* head, int32_t value);
    void attrUInt(const char* head, uint32_t value);
    void attrUInt64(const char* head, uint64_t value);

    BaseSession& m_session;
    std::string m_buffer;
};

} // namespace XFL
