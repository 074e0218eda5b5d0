#include "DVL/UI/DefaultResolver.h"

namespace DVL::UI {

namespace {

template <class Info>
Info* resolvedNow(Info* info)
{
    // A chat counts as described too (its data loaded).
    info->setFlagBits(AObjectInfo::RESOLVED | (info->type() == AObjectInfo::CHAT ? AChatInfo::LOADED : 0));
    return info;
}

} // namespace

ANetUserInfo* DefaultResolver::createUserInfo(uint64_t uid, const RosterContactInfo*)
{
    return resolvedNow(new ANetUserInfo(uid));
}

AGuestInfo* DefaultResolver::createGuestInfo(AChatInfo& chat, uint64_t guestId)
{
    return resolvedNow(new AGuestInfo(chat.chat(), guestId));
}

// The info type is the chat kind plus 1, or 0 for an all-zero chat id.
AChatInfo* DefaultResolver::createChatInfo(const UserChatID& chat)
{
    return resolvedNow(new AChatInfo(chat, chat.chat.isZero() ? 0 : chat.chat.kind() + 1));
}

} // namespace DVL::UI
