/*
 * Keeps a contact's user alive: the constructor takes one reference and the destructor releases
 * it, both skipping a null user.
 */
#include "DVL/UI/StandIns/ModelStandIns.h"

#include "DVL/UI/Chats/AUser.h"

#include "DVL/ContactStatus.h"
#include "DVL/ListenerRecords.h"
#include "Log/Log.h"

namespace DVL::UI {


AContact::AContact(uint64_t key, AUser* user) : m_key(key), m_user(user)
{
    if (m_user)
        m_user->addRef();
}

AContact::~AContact()
{
    if (m_user)
        m_user->release();
}

} // namespace DVL::UI
