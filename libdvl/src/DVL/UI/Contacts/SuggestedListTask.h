#pragma once
// DVL::UI::SuggestedListTask: the service's list of suggested users for a
// persona (ContactCmd command 12: the version in the fixed part's value,
// key 152 a byte string of little-endian u64 user ids). It waits until every
// user is resolved, then hands the list to the persona's contacts list.
//
// Thread: read and resolved on the network thread, applied on the UI
// thread of both clients. Ownership: reference counted; the resolver holds
// it, its posted UI steps hold it too.

#include "DVL/UI/Resolver/ResolvTask.h"

#include <cstdint>
#include <vector>

namespace ZWT::PKT {
class ContactCmd;
}

namespace DVL::UI {

class SuggestedListTask : public PersonaTask
{
public:
    SuggestedListTask();
    ~SuggestedListTask() override;

    // Stores the version and the ids; other entries are logged and skipped.
    void readPacket(const ZWT::PKT::ContactCmd& packet);

    void requestObjects(Resolver* resolver) override;
    bool isReady(Resolver* resolver) override;
    void ui_exec4Persona(BasePersona* persona) override;

    uint64_t version() const noexcept { return m_version; }
    const std::vector<uint64_t>& ids() const noexcept { return m_ids; }

private:
    uint64_t m_version = 0;
    std::vector<uint64_t> m_ids;
};

} // namespace DVL::UI
