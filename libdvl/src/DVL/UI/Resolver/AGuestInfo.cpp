/*
 * Holds the two texts of one chat guest and carries copies of them to the UI. update() compares a
 * core record with the stored texts and tells whether a copy is due, clone() makes that copy, and
 * applyToUI() finds the chats list through m_chat and hands it over.
 */
#include "DVL/UI/Resolver/AGuestInfo.h"

#include "DVL/GuestInfo.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"

namespace DVL::UI {

AGuestInfo::AGuestInfo(const UserChatID& chat, uint64_t guestId) : AObjectInfo(GUEST), m_chat(chat), m_guestId(guestId)
{
    LOG(Log::MA1, "DVL::UI::AGuestInfo[%p]::AGuestInfo(%u)", static_cast<void*>(this), serial());
}

AGuestInfo::AGuestInfo(const AGuestInfo& other)
    : AObjectInfo(other), m_chat(other.m_chat), m_guestId(other.m_guestId), m_first(other.m_first),
      m_second(other.m_second)
{
    LOG(Log::MA1, "DVL::UI::AGuestInfo[%p]::AGuestInfo(%p) [cpy]", static_cast<void*>(this),
        static_cast<const void*>(&other));
}

AGuestInfo::~AGuestInfo()
{
    LOG(Log::MA1, "DVL::UI::AGuestInfo[%p]::~AGuestInfo()", static_cast<void*>(this));
    // The copy constructor leaves m_list null, so a clone unlinks nothing; a linked master must
    // go, or the list would point to freed memory.
    if (m_list)
        m_list->unlinkGuest(*this);
}

AObjectInfo* AGuestInfo::clone()
{
    // Set before the copy is made, so master and clone both carry the bit.
    setFlagBits(UI_IN_STEP);
    return new AGuestInfo(*this);
}

void AGuestInfo::applyToUI(NetClient& netClient, uint64_t owner)
{
    AClient* client = netClient.client();
    BaseChatsList* list = client ? client->findChatsList(m_chat) : nullptr;
    if (!list || !list->updateGuest(m_chat, *this))
        LOG(Log::PNC, "Chat %s not found", m_chat.toLogString().c_str());
}

bool AGuestInfo::update(const GuestInfo& record)
{
    if (m_first != record.name) {
        m_first = record.name;
        clearFlagBits(UI_IN_STEP);
    }
    if (m_second != record.secondName) {
        m_second = record.secondName;
        clearFlagBits(UI_IN_STEP);
        setFlagBits(RESOLVED);
        return true;
    }
    // A change of the first text alone, or an older one not yet copied, shows here as a clear
    // UI_IN_STEP.
    setFlagBits(RESOLVED);
    return !isInStep();
}

} // namespace DVL::UI
