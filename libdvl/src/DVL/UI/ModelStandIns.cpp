/*
 * Holds the own user, the own status and users created on demand, plus the construction of a
 * personal invite from its record.
 */
#include "DVL/UI/ModelStandIns.h"

#include "DVL/ContactStatus.h"
#include "DVL/ListenerRecords.h"
#include "Log/Log.h"

namespace DVL::UI {

void AUsersList::setSelfStatus(RefObj::Ptr<ContactStatus> status) { m_selfStatus = std::move(status); }

void AUsersList::createMe(uint64_t account) { m_me = makeRef<AUser>(account); }

AUser* AUsersList::findOrCreateUser(uint64_t uid, int mode)
{
    // A missing uid gets an empty slot here, which the reference then fills in place.
    RefObj::Ptr<AUser>& user = m_users[uid];
    if (!user)
        user = makeRef<AUser>(uid);
    return user.get();
}

APersonalInvite::APersonalInvite(NetClient&, const PersonalInviteRecord& invite) : m_uuid(invite.text40) {}

} // namespace DVL::UI
