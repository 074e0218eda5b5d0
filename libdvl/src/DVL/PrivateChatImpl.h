#pragma once
// DVL::PrivateChatImpl: a two-party chat of the session core. Its members
// are the two halves of its chat id (one member when they are equal); a
// launch only updates their marks, it never adds a member.
//
// Thread and ownership: as DVL::BaseChatImpl.

#include "DVL/BaseChatImpl.h"

namespace ZWT::PKT {
class PChatLaunch;
} // namespace ZWT::PKT

namespace DVL {

class PrivateChatImpl : public BaseChatImpl
{
public:
    PrivateChatImpl(ClientImpl& client, const UserChatID& id, uint32_t channel, uint32_t tag);

    bool isGroup() const noexcept override { return false; }

    // Network thread: the entries of a PChatLaunch (time, guests, member
    // marks, keys 78 and 79). Raises the reader's Exception when malformed.
    void applyLaunch(const ZWT::PKT::PChatLaunch& packet);

    uint64_t value78() const;
    bool flag79() const;

protected:
    void onUnknownMember(uint64_t uid, const Member& record) override;

private:
    uint64_t m_value78 = 0;
    bool m_flag79 = false;
};

} // namespace DVL
