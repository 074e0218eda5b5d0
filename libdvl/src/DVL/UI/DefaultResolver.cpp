#include "DVL/UI/DefaultResolver.h"

namespace DVL::UI {

namespace {

template <class Info>
Info* resolvedNow(Info* info)
{
    info->setFlags(info->flags() | AObjectInfo::RESOLVED);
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

AChatInfo* DefaultResolver::createChatInfo(const UserChatID& chat) { return resolvedNow(new AChatInfo(chat)); }

} // namespace DVL::UI
