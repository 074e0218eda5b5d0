#pragma once
// DVL::UI::ACallInfo: the current call of a chat - the conference invite
// it came from, the own call state and a reconnect marker.
// DVL::UI::NBQCallInfo: the call info made from a conference invite.
//
// The chat decides when the call counts as started (it reported it); the
// message user data of the call is the least body until the call-info
// work completes it.
//
// Thread: UI thread. Ownership: reference counted; the chat holds its
// current call.

#include "DVL/ConfInvite.h"
#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AChat;

class ACallInfo : public RefObj
{
public:
    explicit ACallInfo(const ConfInvite& invite);
    ~ACallInfo() override;

    const ConfInvite& invite() const noexcept { return *m_invite; }
    uint32_t userCallState() const noexcept { return m_userState; }
    // The state the own account wants to be in (no announcement).
    void setUserCallStateValue(uint32_t state) noexcept { m_userState = state; }
    // The chat reported the call as started.
    void markStarted() noexcept { m_started = true; }
    bool reconnect() const noexcept { return m_reconnect; }
    void setReconnect(bool on) noexcept { m_reconnect = on; }
    virtual bool isStarted() const { return m_started; }
    // Whether the invite belongs to this call (same call id).
    virtual bool takeInvite(const ConfInvite& invite);
    virtual void onMUDText(AChat& chat, const std::string& text) {}
    // A state the own account set on another device.
    virtual void setMUDValue(AChat& chat, uint32_t state) { m_mudValue = state; }
    uint32_t mudValue() const noexcept { return m_mudValue; }
    virtual void setUserCallState(AChat& chat) {}

private:
    RefObj::Ptr<ConfInvite> m_invite;
    uint32_t m_userState = 0;
    uint32_t m_mudValue = 0;
    bool m_reconnect = false;
    bool m_started = false;
};

class NBQCallInfo : public ACallInfo
{
public:
    explicit NBQCallInfo(const ConfInvite& invite) : ACallInfo(invite) {}
};

} // namespace DVL::UI
