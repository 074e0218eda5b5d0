#pragma once
// DVL::UI::NBQCallMessage: the payload of a conference-call message (meta
// type 1): version, status, end reason, the own call state and the parts
// of the conference with their recording paths and links.
//
// Recording paths and links name the conference number and the part id in
// base 62 over kBase62Alphabet (see appendBase62).
//
// Thread: UI. Ownership: a short-lived view; holds a counted reference to
// the message it was built from when one is given.

#include "DVL/UI/Chats/MessageMeta.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace JSON {
class Object;
}

namespace DVL::UI {

// The digits of the recording names: a fixed permutation of 0-9, A-Z, a-z;
// the first character stands for 0.
extern const char kBase62Alphabet[63];

// Appends value in base 62, most significant digit first, no leading zero
// digits; 0 appends nothing.
void appendBase62(std::string& out, uint64_t value);

class NBQCallMessage : public AMetaMessage
{
public:
    enum Status : uint8_t { StatusFailed = 1, StatusFinished = 2, StatusMoved = 3, StatusLive = 4 };

    struct ConfPart
    {
        uint64_t id = 0;
        std::string recordingPath;
        std::string recordingLink;
    };

    // Reads the call payload of message; owner (the message object, may be
    // null) is kept alive while the payload lives.
    NBQCallMessage(const MessageFields& message, const std::string& recordingsBase, const std::string& playerPage,
                   RefObj* owner = nullptr);
    NBQCallMessage(AMessage& message, const std::string& recordingsBase, const std::string& playerPage);

    // "failed", "finished", "moved", "live", else "UNKNOWN".
    static const char* stateName(uint32_t status) noexcept;

    // The message's id seconds, its flags, and its update id seconds minus
    // its id seconds.
    uint32_t messageSeconds() const noexcept { return static_cast<uint32_t>(m_messageId >> 32); }
    uint32_t messageFlags() const noexcept { return m_messageFlags; }
    uint32_t updateDelta() const noexcept
    {
        return static_cast<uint32_t>(m_messageUpdateId >> 32) - static_cast<uint32_t>(m_messageId >> 32);
    }
    RefObj* message() const noexcept { return m_message.get(); }

    uint32_t version = 1;
    uint8_t status = 0;
    int32_t endReason = 0;
    int32_t callState = 0;
    std::vector<ConfPart> parts;

private:
    void readParts(const JSON::Object& root, const std::string& base, const std::string& player);
    void readCallState(const Utils::EString& userData);

    RefObj::Ptr<RefObj> m_message;
    uint64_t m_messageId;
    uint64_t m_messageUpdateId;
    uint32_t m_messageFlags;
};

} // namespace DVL::UI
