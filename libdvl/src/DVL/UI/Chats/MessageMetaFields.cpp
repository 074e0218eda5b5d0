/*
 * Bridges the chat model and the meta payloads by gathering a message's values into one
 * MessageFields record, so that the payload code need not know AMessage.
 */
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageMeta.h"

namespace DVL::UI {

MessageFields messageFields(const AMessage& message)
{
    MessageFields fields;
    fields.id = message.id();
    fields.updateId = message.updateId();
    fields.flags = message.flags();
    fields.metaType = static_cast<int32_t>(message.metaType());
    fields.senderUID = message.senderUid();
    fields.addresseeUID = message.addresseeUid();
    fields.text = message.text().str();
    fields.meta = message.meta().str();
    fields.appMeta = message.appMeta().str();
    fields.altText = message.altText().str();
    fields.userData = message.userData().str();
    fields.addresseeKey = message.addresseeKey().str();
    fields.addresseeName = message.addresseeName().str();
    // A message without a style blob leaves the slice empty.
    if (const ZWT::Blob* styles = message.styleBlob())
        fields.styles = Utils::EString(styles->data(), static_cast<int32_t>(styles->length));
    // Points at the message's own vector, so it is valid only as long as the message is.
    fields.mentions = &message.mentions();
    return fields;
}

} // namespace DVL::UI
