/*
 * Fills an outgoing message from a send request. The request's own fields are taken first, then a
 * forwarded source or, failing that, a quoted message overrides part of them, so a request with
 * both counts as a forward. Style bytes are copied, so each message owns the blob it frees.
 */
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"

namespace DVL::UI {

namespace {

Utils::SharedString share(const std::string& text)
{
    Utils::SharedString out;
    if (!text.empty())
        out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

ZWT::Blob* blobOf(const char* bytes, uint32_t length)
{
    return length ? ZWT::makeBlob(length, bytes) : nullptr;
}

} // namespace

bool AMessage::takeRequest(const SendMessageRequest& request)
{
    m_scheduledTime = request.scheduledTime;
    ZWT::freeBlob(m_style);
    m_style = blobOf(request.styles().data(), request.styles().size());
    m_altText = share(request.altText);
    m_meta = share(request.meta);
    const SenderNames& names = request.senderNames ? *request.senderNames : SenderNames::none();
    if (const AMessage* source = request.forwarded.get()) {
        std::string meta;
        makeForwardedMeta(meta, messageFields(*source), request.sourceChat, names);
        m_meta = share(meta);
        m_text = source->m_text;
        m_altText = source->m_altText;
        m_appMeta = source->m_appMeta;
        m_mentions = source->m_mentions;
        ZWT::freeBlob(m_style);
        m_style = source->m_style ? blobOf(source->m_style->data(), source->m_style->length) : nullptr;
    } else if (const AMessage* quoted = request.replyTo.get()) {
        std::string meta;
        QuoteMessage::makeMeta(meta, messageFields(*quoted), names);
        m_meta = share(meta);
        // quotedText replaces the request's altText even when it is empty; the styles stay the
        // request's.
        m_altText = share(request.quotedText);
    }
    // Attachments with transaction 0 give false, as does a transaction without attachments.
    return !request.attachments.empty() && request.transaction != 0;
}

} // namespace DVL::UI
