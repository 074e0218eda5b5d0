#pragma once
// DVL::UI::ACallInfo: the current call of a chat - the conference invite
// it came from, the own call state and a reconnect marker.
// DVL::UI::NBQCallInfo: the call info made from a conference invite.
//
// The least body the chat needs until the chat calls complete it.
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
    bool reconnect() const noexcept { return m_reconnect; }
    void setReconnect(bool on) noexcept { m_reconnect = on; }
    virtual bool isStarted() const { return m_started; }
    // Whether the invite belongs to this call (same call id).
    virtual bool takeInvite(const ConfInvite& invite);
    virtual void onMUDText(AChat& chat, const std::string& text) {}
    virtual void setMUDValue(AChat& chat, uint32_t state) { m_userState = state; }
    virtual void setUserCallState(AChat& chat) {}

private:
    RefObj::Ptr<ConfInvite> m_invite;
    uint32_t m_userState = 0;
    bool m_reconnect = false;
    bool m_started = false;
};

class NBQCallInfo : public ACallInfo
{
public:
    explicit NBQCallInfo(const ConfInvite& invite) : ACallInfo(invite) {}
};

} // namespace DVL::UI
