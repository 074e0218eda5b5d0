// The outgoing side of a message: what its send actions hand the core.

#include "DVL/UI/Chats/AMessage.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Messages.h"

namespace DVL::UI {

void AMessage::fillCoreMessage(ChatMessage& core, bool includeTime) const
{
    ASSERT_ON(m_thread);
    core.text = m_text;
    core.text64 = m_altText;
    core.text16 = m_meta;
    core.text57 = m_appMeta;
    core.scheduledTime = m_scheduledTime;
    // A message that has its server time goes as an edit of that message.
    if (includeTime || !isPending())
        core.valueA = m_id;
    for (const MessageMention& mention : m_mentions)
        core.mentions.push_back({static_cast<uint32_t>(mention.offset), mention.uid});
    ZWT::freeBlob(core.blob);
    core.blob = m_style ? ZWT::makeBlob(m_style->length, m_style->data()) : nullptr;
    if (!m_uuid.empty())
        core.text40.assign(m_uuid.data(), static_cast<int32_t>(m_uuid.size()));
    // A message for one participant names it: without, everybody would get it.
    if (m_flags & TO_GUEST) {
        core.peerFlag = true;
        core.peerUid = m_addresseeGuest;
    } else {
        core.peerUid = m_addresseeUid;
    }
    core.peerText1 = m_addresseeKey;
    core.peerText2 = m_addresseeName;
}

} // namespace DVL::UI
