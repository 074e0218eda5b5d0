/*
 * Decodes a packet of suggested user ids, has the resolver fetch those users, and gives the
 * version and ids to the persona's contacts list once all of them are resolved. The ids are filled
 * by the read step and then only read by the later ones, so reading must come first.
 */
#include "DVL/UI/Contacts/SuggestedListTask.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Resolver/Resolver.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/CommandPackets.h"

namespace DVL::UI {

SuggestedListTask::SuggestedListTask() : PersonaTask("SuggestedListTask", true) {}

SuggestedListTask::~SuggestedListTask() = default;

void SuggestedListTask::readPacket(const ZWT::PKT::ContactCmd& packet)
{
    m_version = packet.uid();
    for (ZWT::KVReader reader = packet.entries(); reader.valid(); reader.skip()) {
        if (reader.isGroupMarker() || reader.key() != 152) {
            LOG(Log::PNC, "DVL::UI skip entry 0x%08X in suggested list", reader.keyWord());
            continue;
        }
        // Several such entries add to one list. The division drops an incomplete tail: 20 bytes
        // give two ids and the last 4 are ignored.
        const Utils::EString bytes = reader.getString();
        const size_t count = static_cast<size_t>(bytes.length()) / 8;
        m_ids.reserve(m_ids.size() + count);
        for (size_t i = 0; i < count; ++i)
            m_ids.push_back(Utils::loadLE<uint64_t>(bytes.data() + i * 8));
    }
}

void SuggestedListTask::requestObjects(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    for (uint64_t id : m_ids)
        resolver->getUser(id);
}

// One unknown or unresolved user holds back the whole list; an empty list is ready at once.
bool SuggestedListTask::isReady(Resolver* resolver)
{
    ASSERT_ON(resolver->io());
    for (uint64_t id : m_ids) {
        const AUserInfo* user = resolver->findUser(id);
        if (!user || !user->isResolved())
            return false;
    }
    return true;
}

void SuggestedListTask::ui_exec4Persona(BasePersona* persona)
{
    ASSERT_ON(persona->netClient().uiThread(persona->clientNumber()));
    // Without a contacts list the result is dropped.
    if (AContactsList* list = persona->contactsList())
        list->setSuggestedList(m_version, m_ids);
}

} // namespace DVL::UI
