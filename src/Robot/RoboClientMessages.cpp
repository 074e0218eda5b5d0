// The robot client's message and chat commands: SEND-MESSAGE with its JSON,
// FORWARD-MESSAGE, GET-MESSAGE-STATUS, DELETE-MESSAGE, WIPE-MESSAGE,
// TYPING-INDICATOR, OPEN-CHAT, GET-CHAT-TITLE and the two history commands.
#include "Robot/RoboClient.h"

#include "App/Metrics.h"
#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UserChatID.h"
#include "Events/Event.h"
#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"
#include "MarkdownUtils/MarkdownUtils.h"
#include "Robot/RoboChat.h"
#include "Robot/RoboMessage.h"
#include "Utils/functions.h"
#include "Utils/unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

using Params = RoboClient::SendMessageParams;

// Keys of the send-message JSON; keys not in the table are skipped.
const JSON::PathBuilder kSendMessageKeys(                                   //
    "text", &JSON::PathBuilder::setString, offsetof(Params, text),          //
    "app_meta", &JSON::PathBuilder::setString, offsetof(Params, app_meta), //
    "attachments", &JSON::PathBuilder::setString, offsetof(Params, attachments),
    "mentions", &JSON::PathBuilder::setString, offsetof(Params, mentions),
    "alt_text", &JSON::PathBuilder::setString, offsetof(Params, alt_text),
    "wait", &JSON::PathBuilder::setBool, offsetof(Params, wait),
    "chan", &JSON::PathBuilder::setUInt32, offsetof(Params, chan),
    "format", &JSON::PathBuilder::setUInt32, offsetof(Params, format),
    "alt_text_format", &JSON::PathBuilder::setUInt32, offsetof(Params, alt_text_format), nullptr);

static_assert(sizeof(bool) == 1, "setBool stores one byte");

// The text of a scalar member (string, number or boolean), or null.
const JSON::Value* scalar(const JSON::Object& object, const char* key)
{
    const JSON::Value* value = object.findValue(Utils::EString(key));
    return value && value->isTextValue() ? value : nullptr;
}

// The value of a whole number up to limit (a JSON number or a text of
// digits); anything else raises, naming what the value stands for, so that
// "-1" is not taken for a huge number nor "2x" for a number at all.
uint64_t wholeNumber(const JSON::Value& value, const std::string& what, uint64_t limit)
{
    const Utils::EString text = value.slice();
    if (!text.isUInt64() || text.toUInt64() > limit)
        Exception::raise("%s \"%.*s\" is not a whole number from 0 to %lu", what.c_str(), int(text.length()),
                         text.data(), static_cast<unsigned long>(limit));
    return text.toUInt64();
}

// An attachment's kind: 1, 2 or 3, as a number or a text, or the name the
// attachment meta gives the kind; anything else raises.
uint32_t attachmentKind(const JSON::Value& value)
{
    static const char* const kNames[] = {"file", "image", "sound"};
    const Utils::EString text = value.slice();
    for (uint32_t kind = DVL::UI::AttachmentMessage::KindFile; kind <= DVL::UI::AttachmentMessage::KindSound; ++kind)
        if (text == kNames[kind - 1] || (text.isUInt64() && text.toUInt64() == kind))
            return kind;
    Exception::raise("attachment type \"%.*s\" is none of 1 or \"file\", 2 or \"image\", 3 or \"sound\"",
                     int(text.length()), text.data());
}

struct AttachmentEntry
{
    std::string path;
    std::string name;
    uint32_t kind = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The array text of "attachments" or "mentions"; malformed text, or a text
// that is no array, raises.
void parseArray(JSON::Array& array, const std::string& text, const char* key)
{
    Utils::EString trimmed(text);
    trimmed.trimLeft();
    if (!trimmed.startsWith("["))
        Exception::raise("\"%s\" holds no JSON array", key);
    array.parse(trimmed);
}

std::vector<AttachmentEntry> readAttachments(const std::string& text)
{
    std::vector<AttachmentEntry> out;
    if (text.empty())
        return out;
    if (text.front() != '[' || text.back() != ']') {
        // The whole text is one file path.
        out.push_back({text, {}, 1, 0, 0});
        return out;
    }
    JSON::Array array;
    parseArray(array, text, "attachments");
    for (const JSON::Entry* element : array.elements()) {
        if (!element || element->type() != JSON::TypeObject)
            continue;
        const auto& object = static_cast<const JSON::Object&>(*element);
        AttachmentEntry entry;
        if (const JSON::Value* path = scalar(object, "path"))
            entry.path = path->slice().view();
        if (const JSON::Value* name = scalar(object, "name"))
            entry.name = name->slice().view();
        if (const JSON::Value* kind = scalar(object, "type"))
            entry.kind = attachmentKind(*kind);
        const JSON::Array* dimensions = object.findArray(Utils::EString("dimensions"));
        if (dimensions && dimensions->size() == 2) {
            const JSON::Value* w = dimensions->value(0);
            const JSON::Value* h = dimensions->value(1);
            if (w && h && w->isTextValue() && h->isTextValue()) {
                entry.width = static_cast<uint32_t>(wholeNumber(*w, "attachment width", UINT32_MAX));
                entry.height = static_cast<uint32_t>(wholeNumber(*h, "attachment height", UINT32_MAX));
            }
        }
        if (!entry.path.empty())
            out.push_back(std::move(entry));
    }
    return out;
}

// A mention's uid, offset or length: a whole number up to limit, 0 when
// absent.
uint64_t mentionNumber(const JSON::Object& object, const char* key, uint64_t limit)
{
    const JSON::Value* value = scalar(object, key);
    return value ? wholeNumber(*value, std::string("mention ") + key, limit) : 0;
}

std::vector<DVL::UI::Mention> readMentions(const std::string& text)
{
    std::vector<DVL::UI::Mention> out;
    if (text.empty())
        return out;
    JSON::Array array;
    parseArray(array, text, "mentions");
    for (const JSON::Entry* element : array.elements()) {
        if (!element || element->type() != JSON::TypeObject)
            continue;
        const auto& object = static_cast<const JSON::Object&>(*element);
        DVL::UI::Mention mention;
        mention.uid = mentionNumber(object, "uid", UINT64_MAX);
        mention.offset = static_cast<int32_t>(mentionNumber(object, "offset", INT32_MAX));
        mention.length = static_cast<int16_t>(static_cast<uint16_t>(mentionNumber(object, "length", UINT16_MAX)));
        if (mention.uid != 0)
            out.push_back(mention);
    }
    return out;
}

// The text as the events show it: each piece that is not UTF-8 becomes
// U+FFFD before it is converted or sent, so that the service gets the same
// text and the offsets count the bytes it gets.
std::string wellFormed(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    Utils::appendWellFormedUtf8(out, text.data(), text.size());
    return out;
}

// Whether the text holds no more than blanks, which show as nothing.
bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// Why an attachment of the request cannot be sent, or nothing. Each local
// file must be a regular file the robot may open, checked here without
// waiting, so that a path naming a FIFO, a directory or a device (or
// nothing) refuses the message before anything is stored or sent.
std::string unusableAttachment(const DVL::UI::SendMessageRequest& request)
{
    for (const DVL::UI::SendMessageRequest::Attachment& a : request.attachments) {
        if (DVL::UI::AttachmentUploader::isURL(a.path))
            continue;
        std::string why;
        FILE* file = Utils::openRegularFile(a.path.c_str(), &why);
        if (!file)
            return "attachment [" + a.path + "]: " + why;
        std::fclose(file);
    }
    return {};
}

// The command's answer when no message could be made: ChatMessageFailed on
// the context's channel with the reason.
void reportNotSent(const RoboChat& chat, uint32_t contextId, const std::string& why)
{
    LOG(Log::FLT, "RoboClient : nothing sent to %s: %s", chat.logName().c_str(), why.c_str());
    RoboClient::postMessageRefused(contextId, DVL::toHexString(chat.id().chat), why);
}

// Sends the request's message to chat for the command of contextId. A
// message the chat refuses (too large for the service with what it carries,
// say) is the command's answer: ChatMessageFailed with the reason.
DVL::UI::AMessage* sendOrReport(RoboChat& chat, DVL::UI::SendMessageRequest& request, uint32_t contextId, bool wait)
{
    DVL::UI::AMessage* message = chat.sendFor(request, contextId, wait);
    if (!message)
        reportNotSent(chat, contextId, request.hasError() ? request.error() : "the chat did not take the message");
    return message;
}

// Why FORWARD-MESSAGE finds no message with the id in the chat: the chat
// has loaded the stretch of its history where the id falls, so it has no
// such message; or it has not loaded it (yet, or again: a chat keeps its
// newest 1,000 messages, and a session, RECONNECT's too, loads them anew).
std::string notFoundReason(const RoboChat& chat, uint64_t id)
{
    const std::string hex = DVL::toHexString(chat.id().chat);
    if (chat.messages().view().mainChunk().contains(id))
        return "chat " + hex + " has no message " + std::to_string(id);
    return "message " + std::to_string(id) + " is not among the loaded messages of chat " + hex +
           ": a session loads a chat's messages anew (RECONNECT's too) and keeps the newest 1,000; "
           "GET-HISTORY-ITEM and GET-HISTORY-BULK load older ones";
}

} // namespace

RoboClient::SendMessageParams RoboClient::composeMessage(DVL::UI::SendMessageRequest& request,
                                                         const std::string& json)
{
    // Everything is read before anything is written into the request.
    SendMessageParams params;
    Utils::EString document(json);
    document.trimLeft();
    if (document.empty())
        Exception::raise("the send-message JSON is empty");
    JSON::PathParser::parse(kSendMessageKeys, &params, document, true);
    const std::vector<AttachmentEntry> attachments = readAttachments(params.attachments);
    const std::vector<DVL::UI::Mention> mentions = readMentions(params.mentions);
    params.text = wellFormed(params.text);
    params.alt_text = wellFormed(params.alt_text);
    params.app_meta = wellFormed(params.app_meta);

    if (params.format == kFormatMarkup)
        (void)request.parseMarkup(Utils::EString(params.text)); // a refusal stays in request.error()
    else if (params.format == kFormatMarkdown)
        MarkdownUtils::convert(request, params.text);
    else
        request.text() = params.text;
    if (!params.app_meta.empty())
        request.appMeta = params.app_meta;
    for (const AttachmentEntry& entry : attachments) {
        const auto kind = static_cast<int32_t>(entry.kind);
        if (entry.name.empty())
            request.addFile(entry.path, kind);
        else
            request.addAttachment(entry.path, entry.name, kind);
        if (entry.width != 0 && entry.height != 0) {
            request.attachments.back().width = entry.width;
            request.attachments.back().height = entry.height;
        }
    }
    if (!params.attachments.empty())
        request.transaction = 1;
    request.mentions().insert(request.mentions().end(), mentions.begin(), mentions.end());
    if (!params.alt_text.empty())
        request.altText = params.alt_text;
    return params;
}

std::string RoboClient::refusalOf(const DVL::UI::SendMessageRequest& request)
{
    const size_t size = request.text().size();
    if (isBlank(request.text()) && isBlank(request.altText) && request.attachments.empty() &&
        request.appMeta.empty())
        return "the message is empty: no text, no alt_text, no attachment and no app_meta";
    for (const DVL::UI::Mention& mention : request.mentions()) {
        const auto offset = static_cast<uint32_t>(mention.offset);
        const auto length = static_cast<uint16_t>(mention.length);
        if (offset > size || length > size - offset)
            return "mention of " + std::to_string(mention.uid) + " at offset " + std::to_string(offset) +
                   ", length " + std::to_string(length) + " lies outside the text of " + std::to_string(size) +
                   " bytes";
    }
    return {};
}

void RoboClient::sendMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& json)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : sendMessage : persona=%lu chat=%s, json=%s", persona, chat.c_str(), json.c_str());
    RoboChat* target = lookupChat(*owner, chat, contextId);
    if (!target)
        return;
    DVL::UI::SendMessageRequest request;
    SendMessageParams params;
    try {
        params = composeMessage(request, json);
    } catch (const Exception& e) {
        reportNotSent(*target, contextId, std::string("bad send-message JSON: ") + e.what());
        return;
    }
    if (request.hasError()) {
        reportNotSent(*target, contextId, "the message cannot be encoded: " + request.error());
        return;
    }
    if (const std::string refused = refusalOf(request); !refused.empty()) {
        reportNotSent(*target, contextId, refused);
        return;
    }
    if (const std::string why = unusableAttachment(request); !why.empty()) {
        reportNotSent(*target, contextId, why);
        return;
    }
    if (waitsForChat(*target) || (!request.attachments.empty() && !target->info()->isResolved())) {
        // Its files are stored only for a chat the persona may use: the
        // message waits for the chat's description as GET-CHAT-TITLE does,
        // and is sent then, or answered InvalidChat with nothing stored. A
        // message behind commands that wait waits too, to keep their order,
        // also once the description has come and they have not run yet.
        LOG(Log::INF, "RoboClient : the message waits for the description of chat %s", chat.c_str());
        whenLoggedIn([this, persona, chat, contextId, json] { sendMessage(persona, chat, contextId, json); },
                     [contextId, chat](const std::string& why) { postMessageRefused(contextId, chat, why); },
                     {Wait::Data::Chat, persona, chat, contextId}, true);
        return;
    }
    DVL::UI::AMessage* message = sendOrReport(*target, request, contextId, params.wait);
    if (!message)
        return;
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ChatMessageObjectId, contextId);
    event->addHeaderChatId("ChatID", target->id().chat.bytes());
    event->addHeaderU64("MsgId", message->id());
    event->addHeaderU64("MsgOID", message->serial());
    Event::post(event);
    Metrics::messageSent();
}

void RoboClient::refuseMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& why)
{
    ASSERT_ON(m_thread);
    if (const RoboChat* target = lookupPersonaChat(persona, chat, contextId))
        reportNotSent(*target, contextId, why);
}

void RoboClient::onUploadFailed(DVL::UI::AttachmentUploader& uploader, uint32_t code, int32_t status,
                                const std::string& text)
{
    ASSERT_ON(m_thread);
    LOG(Log::FLT, "Upload fail %p %u, %i: %s", static_cast<void*>(&uploader), code, status, text.c_str());
    // A failed storage upload tells first why, then once more without a
    // reason as the upload ends: the first tell is the message's answer
    // (unless it has had one), the second goes nowhere.
    auto* message = dynamic_cast<RoboMessage*>(uploader.message());
    if (!message)
        return;
    if (const RoboChat* chat = findChat(message->senderUid(), message->chatId().chat))
        chat->reportUploadFailed(*message, text.empty() ? "the upload of the attachments failed" : text);
}

void RoboClient::forwardMessage(uint64_t persona, uint64_t msgId, const std::string& fromChat,
                                const std::string& toChat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : forwardMessage : persona=%lu, msg=%lu, fromChat=%s, toChat=%s", persona, msgId,
        fromChat.c_str(), toChat.c_str());
    RoboChat* source = lookupChat(*owner, fromChat, contextId);
    RoboChat* target = lookupChat(*owner, toChat, contextId);
    if (!source || !target)
        return;
    DVL::UI::AMessage* message = source->messages().findMessage(msgId);
    if (!message) {
        reportNotSent(*target, contextId, notFoundReason(*source, msgId));
        return;
    }
    DVL::UI::SendMessageRequest request;
    request.setForwarded(message, source->id().chat);
    if (sendOrReport(*target, request, contextId, false))
        Metrics::messageSent();
}

void RoboClient::getMessageStatus(uint64_t persona, uint64_t msgOID, const std::string& chat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : getMessageStatus : persona=%lu, msgOID=%lu, chat=%s", persona, msgOID,
        chat.c_str());
    RoboChat* target = lookupChat(*owner, chat, contextId);
    if (!target)
        return;
    const DVL::UI::AMessage* found = target->messages().newest();
    while (found && found->serial() != msgOID)
        found = found->next();
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ChatMessageStatus, contextId);
    event->addHeaderBool("Found", found != nullptr);
    if (found) {
        event->addHeaderU64("MsgID", found->id());
        event->addHeaderU64("MsgOID", found->serial());
        event->addHeaderChatId("ChatID", target->id().chat.bytes());
        event->addHeaderBool("Pending", found->isPending());
        event->addHeader("MDSCode", found->deliveryCode().str().view());
    }
    Event::post(event);
}

void RoboClient::deleteMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : deleteMessage : persona=%lu, chat=%s, msgOID=%lu", persona, chat.c_str(), msgId);
    RoboChat* target = lookupChat(*owner, chat, contextId);
    if (!target)
        return;
    if (DVL::UI::AMessage* message = target->messages().findMessage(msgId))
        target->deleteMessage(message);
    else
        LOG(Log::WRN, "RoboClient : deleteMessage : nothing deleted: message %lu is not among the loaded messages of chat %s",
            msgId, DVL::toHexString(target->id().chat).c_str());
}

void RoboClient::wipeMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    if (!owner)
        return;
    LOG(Log::EVT, "RoboClient : wipeMessage : persona=%lu, chat=%s, msgOID=%lu", persona, chat.c_str(), msgId);
    if (RoboChat* target = lookupChat(*owner, chat, contextId))
        target->wipeMessage(msgId);
}

RoboChat* RoboClient::lookupPersonaChat(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboPersona* owner = lookupPersona(persona, contextId);
    return owner ? lookupChat(*owner, chat, contextId) : nullptr;
}

void RoboClient::typingIndicator(uint64_t persona, const std::string& chat, uint32_t timeout, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboChat* target = lookupPersonaChat(persona, chat, contextId);
    if (!target)
        return;
    LOG(Log::EVT, "RoboClient : typingIndicator : persona=%lu, chat=%s, timeout=%u", persona, chat.c_str(), timeout);
    target->setTyping(timeout);
}

void RoboClient::openChat(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboChat* target = lookupPersonaChat(persona, chat, contextId);
    if (!target)
        return;
    LOG(Log::EVT, "RoboClient : openChat : persona=%lu, chat=%s", persona, chat.c_str());
    target->tryOpenChat(false);
}

void RoboClient::getChatTitle(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboChat* target = lookupPersonaChat(persona, chat, contextId);
    if (!target)
        return;
    LOG(Log::EVT, "RoboClient : getChatTitle : persona=%lu, chat=%s", persona, chat.c_str());
    target->reportTitle();
}

void RoboClient::getHistoryItem(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    RoboChat* target = lookupPersonaChat(persona, chat, contextId);
    if (!target)
        return;
    LOG(Log::EVT, "RoboClient : getHistoryItem : persona=%lu chat=%s, orig=%lu, ctx=%lu", persona, chat.c_str(),
        origMsg, static_cast<uint64_t>(contextId));
    RefObj::Ptr<ChatSearch> search = makeRef<HistoryItemSearch>(origMsg, contextId);
    search->setGiven(commandTime());
    target->startSearch(std::move(search));
}

void RoboClient::getHistoryBulk(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId,
                                uint32_t limit)
{
    ASSERT_ON(m_thread);
    RoboChat* target = lookupPersonaChat(persona, chat, contextId);
    if (!target)
        return;
    LOG(Log::EVT, "RoboClient : getHistoryBulk : persona=%lu chat=%s, orig=%lu, ctx=%lu, limit=%lu", persona,
        chat.c_str(), origMsg, static_cast<uint64_t>(contextId), static_cast<uint64_t>(limit));
    RefObj::Ptr<ChatSearch> search = makeRef<HistoryBulkSearch>(origMsg, contextId, limit);
    search->setGiven(commandTime());
    target->startSearch(std::move(search));
}
