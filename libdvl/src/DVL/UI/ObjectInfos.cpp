/*
 * Keeps the cached state of chats and their guests in memory. Several of the mutators compare with
 * what is stored and return whether something changed, so a caller can skip needless follow-up
 * work. Guests are reference counted, shared between the chat's map and whoever holds or takes
 * them. Nothing here locks, so calls belong on the one network thread.
 */
#include "DVL/UI/ObjectInfos.h"

#include "DVL/UI/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

void AObjectInfo::syncUI(AObjectInfo& info, Resolver& resolver)
{
    // Both bits are required: flags 0x1 alone return here, while 0x3 go on and become 0x7.
    if ((info.flags() & (RESOLVED | HAS_UI)) != (RESOLVED | HAS_UI))
        return;
    LOG(Log::DBG, "DVL::UI sync UI of object info %p", static_cast<void*>(&info));
    info.setFlags(info.flags() | FORCE_UI2); // the UI copy is current
}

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

void AChatInfo::touch(AChatInfo& info, uint64_t time)
{
    if (time > info.m_lastActivity)
        info.m_lastActivity = time;
}

bool AChatInfo::removeOnDemand(AChatInfo& info)
{
    const bool was = info.isOnDemand();
    info.m_globalFlags &= ~ON_DEMAND;
    return was;
}

bool AChatInfo::addMember(uint64_t uid, uint64_t time, bool forced)
{
    return m_members.insert(uid).second;
}

bool AChatInfo::delMember(uint64_t uid, uint64_t time) { return m_members.erase(uid) != 0; }

void AChatInfo::updateMemberJoined(uint64_t uid, uint64_t joined)
{
    // A joined time is kept only for a uid already in the member set, so addMember() has to come
    // first.
    if (m_members.count(uid) != 0)
        m_joined[uid] = joined;
}

bool AChatInfo::setTitle(const std::string& title, const std::string& appMeta, uint64_t time)
{
    // With a title set at time 100, a different one at 90 is refused and one at 100 is taken. An
    // unchanged title leaves the stored time as it was.
    if (time < m_titleTime || (title == m_title && appMeta == m_appMeta))
        return false;
    m_title = title;
    m_appMeta = appMeta;
    m_titleTime = time;
    return true;
}

AGuestInfo* AChatInfo::findGuest(uint64_t id) const
{
    auto it = m_guests.find(id);
    return it == m_guests.end() ? nullptr : it->second.get();
}

void AChatInfo::addGuest(AGuestInfo& guest)
{
    guest.addRef();
    m_guests[guest.id()] = RefObj::Ptr<AGuestInfo>(&guest);
}

RefObj::Ptr<AGuestInfo> AChatInfo::takeGuest(uint64_t id)
{
    RefObj::Ptr<AGuestInfo> taken;
    auto it = m_guests.find(id);
    if (it != m_guests.end()) {
        // Moved out before the erase, so the guest outlives its map entry; an unknown id gives an
        // empty pointer.
        taken = std::move(it->second);
        m_guests.erase(it);
    }
    return taken;
}

bool AGuestInfo::update(const std::string& name, const std::string& secondName, uint64_t a, uint64_t b)
{
    // Until the first record is taken RESOLVED is unset, so even a record equal to the empty
    // defaults counts as a change.
    if (name == m_name && secondName == m_secondName && a == m_a && b == m_b && (flags() & RESOLVED))
        return false;
    m_name = name;
    m_secondName = secondName;
    m_a = a;
    m_b = b;
    setFlags(flags() | RESOLVED);
    return true;
}

bool AGuestInfo::unlock()
{
    const bool due = (flags() & HAS_UI) == 0;
    setFlags(flags() | HAS_UI);
    return due;
}

} // namespace DVL::UI
