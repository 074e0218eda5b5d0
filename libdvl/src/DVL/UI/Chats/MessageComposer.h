#pragma once
// DVL::UI::SendMessageRequest: the record every outgoing message is built
// from: text with style records and mentions (StyledText), alternative
// text, app meta and meta, the message it replies to or forwards, the files
// to attach, the scheduled time and the uploader kind.
// DVL::UI::EditMessageRequest: the new content of an edited message.
// Also the constant tables of the chat library: the HTML entities of link
// previews and the keys of the application meta.
//
// Messages are held as counted references (MessageRef).
//
// Thread: UI. Ownership: stack or heap records of their creator.

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Chats/Markup.h"
#include "DVL/UI/Chats/MessageMeta.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace DVL::UI {

using MessageRef = RefObj::Ptr<AMessage>;

class SendMessageRequest : public StyledText
{
public:
    struct Attachment
    {
        std::string path;
        std::string name;
        int32_t kind = 0; // 1 file, 2 image, 3 sound
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t duration = 0;
        uint64_t size = 0;
        std::string previewPath;
        uint32_t previewWidth = 0;
        uint32_t previewHeight = 0;
        uint64_t previewSize = 0;
    };

    SendMessageRequest() = default;
    // Takes the sending parts over; styles, app meta, attachments,
    // alternative text and meta start empty in the copy.
    SendMessageRequest(const SendMessageRequest& other);
    SendMessageRequest& operator=(const SendMessageRequest&) = delete;

    void addAttachment(const std::string& path, const std::string& name, int32_t kind);
    // The display name is the part of path after the last "/" or "\".
    void addFile(const std::string& path, int32_t kind);
    // Stores the reference and the message's text as quoted text; a null
    // message clears both.
    void setReplyTo(AMessage* message);
    void setForwarded(AMessage* message, const ZWT::ChatID& sourceChat);
    // Fills the request to send message again (a failed one): for a pending
    // attachment message, the files its uploader kept become the entries.
    void fillFromMessage(const AMessage& message);
    void fillFromMessage(const MessageFields& message, const UploadFiles* files);
    // The chat did not send the composed message: why becomes error().
    void refuseToSend(std::string why) { refuse(std::move(why)); }

    uint32_t scheduledTime = 0;
    std::string appMeta;
    MessageRef replyTo;
    std::string quotedText;
    MessageRef forwarded;
    ZWT::ChatID sourceChat;
    uint64_t addresseeUID = 0;
    std::string addresseeKey;
    std::vector<Attachment> attachments;
    uint8_t transaction = 0;
    uint32_t uploaderKind = 1;
    std::string altText;
    std::string meta;
    MessageRef sentMessage;
    // The names the quote and forward metas put beside the sender (the
    // sending persona's users); none known when null.
    const SenderNames* senderNames = nullptr;
};

class EditMessageRequest
{
public:
    // Takes the message's reference, scheduled time, text, mentions,
    // alternative text and app meta.
    explicit EditMessageRequest(AMessage* message);

    void setText(const std::string& text, const std::vector<Mention>& mentions);
    void setAltText(const std::string& text, const std::vector<Mention>& mentions);
    void setAppMeta(const std::string& text) { appMeta = text; }
    // Exchange the text with the caller's and empty its mentions.
    void swapText(std::string& text);
    void swapAltText(std::string& text);

    MessageRef message;
    uint32_t scheduledTime = 0;
    std::string text;
    std::vector<Mention> mentions;
    std::string altText;
    std::vector<Mention> altMentions;
    std::string appMeta;
};

// The entities of link-preview texts: the name with its ";" (compared
// without regard to case) and its replacement, in the order tried.
struct HtmlEntity
{
    const char* name;
    const char* replacement;
};
extern const HtmlEntity kHtmlEntities[12];

// The keys of the application meta.
namespace AppMetaKey {
extern const Utils::EString Type, Url, Title, Description, Img, Voicemail, Id, Duration, TranscriptStatus,
    TranscriptUrl, Urls;
}

} // namespace DVL::UI
