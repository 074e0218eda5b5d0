#pragma once
// DVL::UI::AccountRequest: a model request on behalf of one account that
// goes out through that account's request queue: while the account has no
// channel the queue holds it, and the channel it is sent on is the one the
// queue knows when it goes out - a request made before the account is
// ready never carries a channel of "none" (0xFF).
//
// Thread: made on the UI thread; from send() on, the network thread.
// Ownership: as DVLRequest.

#include "DVL/UI/Client/DVLRequest.h"

#include <cstdint>

namespace DVL::UI {

class AccountRequest : public DVLClientRequest
{
public:
    AccountRequest(const char* name, NetClient& netClient, ZWT::PKT::BasePacket* packet, uint64_t account,
                   uint32_t clientNumber)
        : DVLClientRequest(name, netClient, packet, clientNumber), m_account(account)
    {
    }

    uint64_t ownerId() const override { return m_account; }
    void sendOnChannel(uint32_t channel) override;
    uint64_t account() const noexcept { return m_account; }

private:
    const uint64_t m_account;
};

} // namespace DVL::UI
