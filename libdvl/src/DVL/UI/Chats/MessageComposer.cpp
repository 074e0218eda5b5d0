/*
 * Collects the content of a message to be sent or edited. A send request gathers text,
 * attachments, reply and forward data step by step, or is filled from an existing message; an edit
 * request starts with a copy of its target's texts. Messages they refer to are held through
 * counted references, while texts are copied, so later changes to a message do not reach the
 * request.
 */
#include "DVL/UI/Chats/MessageComposer.h"

#include "DVL/UI/Chats/AMessage.h"
#include "Utils/EString.h"

namespace DVL::UI {

namespace {

// A pending outgoing message has 0x7FFFFFFF in the seconds of its id.
constexpr uint32_t kPendingSeconds = 0x7FFFFFFF;

// Adds the reference that the returned MessageRef then holds; null gives an empty one.
MessageRef referenceTo(AMessage* message)
{
    if (message)
        message->addRef();
    return MessageRef(message);
}

} // namespace

// Copies only the members named here: style records and attachments start empty in the copy. A new
// field must be added by hand to be carried over.
SendMessageRequest::SendMessageRequest(const SendMessageRequest& other)
    : StyledText(), scheduledTime(other.scheduledTime), replyTo(other.replyTo), quotedText(other.quotedText),
      forwarded(other.forwarded), sourceChat(other.sourceChat), addresseeUID(other.addresseeUID),
      addresseeKey(other.addresseeKey), transaction(other.transaction), uploaderKind(other.uploaderKind),
      sentMessage(other.sentMessage), senderNames(other.senderNames)
{
    m_text = other.m_text;
    m_mentions = other.m_mentions;
}

void SendMessageRequest::addAttachment(const std::string& path, const std::string& name, int32_t kind)
{
    Attachment entry;
    entry.path = path;
    entry.name = name;
    entry.kind = kind;
    attachments.push_back(std::move(entry));
}

void SendMessageRequest::addFile(const std::string& path, int32_t kind)
{
    addAttachment(path, Utils::EString(path).baseName().toString(), kind);
}

void SendMessageRequest::setReplyTo(AMessage* message)
{
    // Null removes the reply and its quoted text together.
    replyTo = referenceTo(message);
    quotedText = message ? message->text().str().toString() : std::string();
}

void SendMessageRequest::setForwarded(AMessage* message, const ZWT::ChatID& chat)
{
    forwarded = referenceTo(message);
    sourceChat = chat;
}

void SendMessageRequest::fillFromMessage(const AMessage& message)
{
    fillFromMessage(messageFields(message), uploadFilesOf(message));
}

void SendMessageRequest::fillFromMessage(const MessageFields& message, const UploadFiles* files)
{
    addresseeUID = message.addresseeUID;
    m_text = message.text.toString();
    m_styles.clear();
    m_styles.append(message.styles.data(), static_cast<size_t>(message.styles.length()));
    m_mentions = message.mentions ? *message.mentions : std::vector<Mention>();
    altText = message.altText.toString();
    appMeta = message.appMeta.toString();
    meta.clear();
    // The seconds are the upper half of the id, so 0x7FFFFFFF00000005 is pending. Only a pending
    // attachment message is turned back into attachment entries, with local paths taken from its
    // items; other messages pass their meta on as text.
    if (static_cast<uint32_t>(message.id >> 32) != kPendingSeconds || message.metaType != MetaAttachment) {
        meta = message.meta.toString();
        return;
    }
    const AttachmentMessage payload(message, files);
    for (const AttachmentMessage::Item& item : payload.items) {
        Attachment entry;
        entry.path = item.localPath;
        entry.name = Utils::EString(item.localPath).baseName().toString();
        entry.kind = AttachmentMessage::KindFile;
        // Both dimensions are needed for an image: 640 by 480 makes one, 640 by 0 stays a file
        // without a size.
        if (item.width != 0 && item.height != 0) {
            entry.kind = AttachmentMessage::KindImage;
            entry.width = item.width;
            entry.height = item.height;
        }
        entry.previewPath = item.preview.localPath;
        entry.previewWidth = item.preview.width;
        entry.previewHeight = item.preview.height;
        attachments.push_back(std::move(entry));
    }
}

// The target must not be null: referenceTo would accept it, but the initialisers after it
// dereference the pointer.
EditMessageRequest::EditMessageRequest(AMessage* target)
    : message(referenceTo(target)), scheduledTime(target->scheduledTime()), text(target->text().str().toString()),
      mentions(target->mentions()), altText(target->altText().str().toString()),
      appMeta(target->appMeta().str().toString())
{
}

void EditMessageRequest::setText(const std::string& newText, const std::vector<Mention>& newMentions)
{
    text = newText;
    mentions = newMentions;
}

void EditMessageRequest::setAltText(const std::string& newText, const std::vector<Mention>& newMentions)
{
    altText = newText;
    altMentions = newMentions;
}

void EditMessageRequest::swapText(std::string& other)
{
    // The caller gets the former text back in other. The mentions are dropped because their
    // offsets belong to that text; setText replaces both at once.
    text.swap(other);
    mentions.clear();
}

void EditMessageRequest::swapAltText(std::string& other)
{
    altText.swap(other);
    altMentions.clear();
}

} // namespace DVL::UI
