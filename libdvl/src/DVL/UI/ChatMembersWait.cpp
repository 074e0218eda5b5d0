/*
 * Gives members and guests the least behaviour the chat needs, typing deadlines, read checks and a
 * message pointer, and compiles to nothing once the full list headers exist.
 */
#include "DVL/UI/ChatMembersWait.h"

#if !DVL_UI_CHAT_LISTS
#include "DVL/UI/AGuestInfo.h"
#include "DVL/UI/AMessage.h"

namespace DVL::UI {

AMember::AMember(AUser* user) : m_user(user) { user->addRef(); }

AMember::~AMember() = default;

uint64_t AMember::uid() const { return m_user->uid(); }

bool AMember::setTyping(uint32_t deadline)
{
    // True just when a deadline replaces none: 0 to 50, not 50 to 60.
    const bool started = m_typingDeadline == 0 && deadline != 0;
    m_typingDeadline = deadline;
    return started;
}

bool AMember::hasRead(const AMessage& message) const
{
    return message.id() <= mrs.value() || message.senderUid() == uid();
}

bool AMember::setLRM(AMessage* message, AChat*)
{
    if (m_lrm == message)
        return false;
    m_lrm = message;
    return true;
}

void AMember::onMessageRemoved(AMessage* message, AChat*)
{
    // The pointer is not counted, so it must go before the message does.
    if (m_lrm == message)
        m_lrm = nullptr;
}

AGuest::AGuest(AGuestInfo* info) : m_info(info) { info->addRef(); }

AGuest::~AGuest() = default;

void AGuest::update(AGuestInfo* info) { m_info = info; }

} // namespace DVL::UI
#endif
