/*
 * Holds a guest's info and reads a number from its first text once, at construction; update()
 * swaps only the info. Construction and destruction keep the process-wide live count balanced.
 */
#include "DVL/UI/Chats/AGuest.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "Log/Log.h"
#include "Utils/EString.h"

namespace DVL::UI {

std::atomic<uint32_t> AGuest::s_live{0};

AGuest::AGuest(AGuestInfo* info)
{
    m_info = info;
    // Without info the number stays 0.
    if (info)
        m_number = Utils::EString(info->firstText()).toUInt();
    s_live.fetch_add(1);
    LOG(Log::MA1, "DVL::UI::AGuest[%p]::AGuest(%p)", static_cast<void*>(this), static_cast<void*>(info));
}

AGuest::~AGuest()
{
    LOG(Log::MA1, "DVL::UI::AGuest[%p]::~AGuest()", static_cast<void*>(this));
    m_info.reset();
    s_live.fetch_sub(1);
}

void AGuest::update(AGuestInfo* info)
{
    ASSERT_ON(m_thread);
    m_info = info;
}

} // namespace DVL::UI
