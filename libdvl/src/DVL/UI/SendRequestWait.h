#pragma once
// DVL::UI::SendMessageRequest and DVL::UI::EditMessageRequest as far as the
// chat reads them: the outgoing record every sent message is built from
// and the new content of an edited message. Waiting for the outgoing
// composition classes (MessageComposer.h), whose field names these keep;
// this file goes when they are on main.
//
// Thread: UI. Ownership: records of their creator; the message references
// are counted.

#include "DVL/UI/MessageInfo.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

class SendMessageRequest
{
public:
    struct Attachment
    {
        std::string path;
        std::string name;
        int32_t kind = 0;
    };

    const std::string& text() const noexcept { return m_text; }
    std::string& text() noexcept { return m_text; }
    const std::string& styles() const noexcept { return m_styles; }
    std::string& styles() noexcept { return m_styles; }
    const std::vector<MessageMention>& mentions() const noexcept { return m_mentions; }
    std::vector<MessageMention>& mentions() noexcept { return m_mentions; }

    uint32_t scheduledTime = 0;
    std::string appMeta;
    RefObj::Ptr<RefObj> replyTo;
    std::string quotedText;
    RefObj::Ptr<RefObj> forwarded;
    ZWT::ChatID sourceChat;
    uint64_t addresseeUID = 0;
    std::string addresseeKey;
    std::vector<Attachment> attachments;
    uint8_t transaction = 0;
    uint32_t uploaderKind = 1;
    std::string altText;
    std::string meta;
    RefObj::Ptr<RefObj> sentMessage;

private:
    std::string m_text;
    std::string m_styles;
    std::vector<MessageMention> m_mentions;
};

class EditMessageRequest
{
public:
    RefObj::Ptr<RefObj> message;
    uint32_t scheduledTime = 0;
    std::string text;
    std::vector<MessageMention> mentions;
    std::string altText;
    std::vector<MessageMention> altMentions;
    std::string appMeta;
};

} // namespace DVL::UI
