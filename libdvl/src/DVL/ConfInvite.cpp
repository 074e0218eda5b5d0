/*
 * Maps conference member states and reasons between codes and names through two tables, a code
 * being the table index plus one, and logs the address of each invite made, copied or destroyed.
 */
#include "DVL/ConfInvite.h"

#include "Log/Log.h"

namespace DVL {

namespace {

const char* const kMemberStates[] = {"DECLINED", "JOINED", "LEAVE", "MISSING"};
const char* const kReasons[] = {"REJECTED", "UNANSWERED"};
const char kUnknown[] = "UNKNOWN";

// N follows the table's size, so a name added at the end is found without a change here; "LEAVE"
// at index 2 gives 3.
template <size_t N>
uint32_t codeOf(const char* const (&names)[N], const Utils::EString& name) noexcept
{
    for (size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<uint32_t>(i + 1);
    return 0;
}

} // namespace

ConfInvite::ConfInvite()
{
    LOG(Log::MA1, "DVL::ConfInvite[%p]::ConfInvite()", static_cast<void*>(this));
}

// A new field must be added to this list too, or a copy silently gets its default value.
ConfInvite::ConfInvite(const ConfInvite& other)
    : RefObj(other), chat(other.chat), inviterUid(other.inviterUid), text3(other.text3), text14(other.text14),
      text2(other.text2), text15(other.text15), text106(other.text106), callId(other.callId),
      value44(other.value44), value48(other.value48), confChatId(other.confChatId), stopFlag(other.stopFlag),
      ownFlag(other.ownFlag), thirdFlag(other.thirdFlag), flag20(other.flag20)
{
    LOG(Log::MA1, "DVL::ConfInvite[%p]::ConfInvite()", static_cast<void*>(this));
}

ConfInvite::~ConfInvite()
{
    LOG(Log::MA1, "DVL::ConfInvite[%p]::~ConfInvite()", static_cast<void*>(this));
}

const char* ConfInvite::memberStateName(uint32_t code) noexcept
{
    // This bound is written out and must follow the table's size; without the lower check, code 0
    // would wrap round to a huge index.
    return code >= 1 && code <= 4 ? kMemberStates[code - 1] : kUnknown;
}

uint32_t ConfInvite::memberStateFromName(const Utils::EString& name) noexcept
{
    return codeOf(kMemberStates, name);
}

const char* ConfInvite::reasonName(uint32_t code) noexcept
{
    return code >= 1 && code <= 2 ? kReasons[code - 1] : kUnknown;
}

uint32_t ConfInvite::reasonFromName(const Utils::EString& name) noexcept
{
    return codeOf(kReasons, name);
}

} // namespace DVL
