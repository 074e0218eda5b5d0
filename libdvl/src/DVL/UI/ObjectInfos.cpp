#include "DVL/UI/ObjectInfos.h"

#include "DVL/UI/NetClient.h"
#include "DVL/UI/Resolver.h"
#include "Log/Log.h"

namespace DVL::UI {

void AObjectInfo::syncUI(AObjectInfo& info, Resolver& resolver)
{
    if ((info.flags() & (RESOLVED | HAS_UI)) != (RESOLVED | HAS_UI))
        return;
    LOG(Log::DBG, "DVL::UI sync UI of object info %p", static_cast<void*>(&info));
}

void AUserInfo::dump(std::string& out) const
{
    out += "User " + std::to_string(m_uid) + "\r\n";
}

AGuestInfo::~AGuestInfo()
{
    if (list)
        list->unlinkGuest(*this);
}

AGuestInfo* AChatInfo::findGuest(uint64_t guestId) const
{
    auto it = m_guests.find(guestId);
    return it == m_guests.end() ? nullptr : it->second.get();
}

void AChatInfo::addGuest(AGuestInfo* guest) { m_guests[guest->guestId()].attach(guest); }

void AChatInfo::onRemoveConfirmed(NetClient& netClient)
{
    if (!m_removing) {
        LOG(Log::DBG, "DVL::UI remove flag not set for chat %s", m_chat.toLogString().c_str());
        return;
    }
    postHistoryUpdate(netClient, m_chat);
}

void AChatInfo::postHistoryUpdate(NetClient& netClient, const UserChatID& chat)
{
    LOG(Log::DBG, "DVL::UI chat %s removed from its list", chat.toLogString().c_str());
}

} // namespace DVL::UI
