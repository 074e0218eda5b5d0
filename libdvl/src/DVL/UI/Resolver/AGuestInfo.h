#pragma once
// DVL::UI::AGuestInfo: the object info of one guest of one chat - the chat,
// the guest id and its two display texts. Clones go to the chat on the UI
// thread.
//
// Thread: network thread for the resolver's records, UI thread for clones.
// Ownership: reference counted; the chat info's guest map holds it; the
// resolver's unresolved list links it without a reference and is told when
// it goes.

#include "DVL/UI/Resolver/AObjectInfo.h"
#include "DVL/UI/Resolver/ResolveList.h"
#include "DVL/UserChatID.h"

#include <cstdint>
#include <string>

namespace DVL {
struct GuestInfo;
}

namespace DVL::UI {

class AGuestInfo : public AObjectInfo
{
public:
    AGuestInfo(const UserChatID& chat, uint64_t guestId);
    ~AGuestInfo() override;

    const UserChatID& chat() const noexcept { return m_chat; }
    uint64_t guestId() const noexcept { return m_guestId; }
    const std::string& firstText() const noexcept { return m_first; }
    const std::string& secondText() const noexcept { return m_second; }

    void doSyncUI2(Resolver*) override {}
    void checkResolved(Resolver*) override {}
    AObjectInfo* clone() override;
    void applyToUI(NetClient& netClient, uint64_t owner) override;
    // Takes the core record's texts; true when a copy is due.
    virtual bool update(const GuestInfo& record);

    ResolveLink<AGuestInfo> resolveLink; // the resolver's unresolved guests
    Resolver* m_list = nullptr;            // the resolver whose list holds it

private:
    AGuestInfo(const AGuestInfo& other);

    const UserChatID m_chat;
    const uint64_t m_guestId;
    std::string m_first;
    std::string m_second;
};

} // namespace DVL::UI
