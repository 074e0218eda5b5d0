#pragma once
// The call a chat carries (one at a time):
// - DVL::UI::ACallInfo: built around the call's conference invite; tracks
//   the own state in the call: the state the persona wants (userCallState)
//   and the state last published or received as the user data of the
//   call's chat message (mudValue). States: 1 declined, 2 joined, 3 left,
//   4 missing, 0 unknown; on the wire by name ("JOINED", ...).
// - DVL::UI::NBQCallInfo: the kind the chats make; it adds the conference
//   parameters read from the invite's JSON text (NBQCallParams) and knows
//   whether the call is known under its invite id yet (placed).
//
// The JSON text carries the conference's credentials (token, pin, access
// code): nothing here logs it.
//
// Thread: UI thread. Ownership: reference counted; the chat holds its
// current call, the call actions hold the call they work on.

#include "DVL/ConfInvite.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL::UI {

class AChat;

// The conference parameters of a chat call's invite JSON.
struct NBQCallParams
{
    std::string ciid;
    std::string nbqId;
    std::string onlineId;
    std::string accessCode; // "access_code", else "conf_ac"
    std::string pin;        // "pin", else "conf_pin"
    std::string token;
    std::string confDid;
    std::string confSbc;

    // Malformed JSON leaves every field as it was (logged without the text).
    void parse(const std::string& text);
};

class ACallInfo : public RefObj
{
public:
    // Conference member states.
    static constexpr uint32_t JOINED = 2;

    explicit ACallInfo(const ConfInvite& invite);
    ~ACallInfo() override;

    // The invite's start value is set.
    virtual bool isStarted() const;
    // Whether a newer invite belongs to this call; it is taken over then.
    virtual bool parse(const ConfInvite& newer) = 0;

    // The user data text of the call's chat message.
    void onMUDText(AChat& chat, const std::string& text);
    // A state received as the user data (or from another own device).
    void setMUDValue(AChat& chat, uint32_t state);
    // Publishes userCallState as the user data of the call's chat message.
    void setUserCallState(AChat& chat);

    const ConfInvite& invite() const noexcept { return *m_invite; }
    ConfInvite& invite() noexcept { return *m_invite; }
    uint32_t userCallState() const noexcept { return m_userState; }
    // The state the own account wants to be in (nothing is published).
    void setUserCallStateValue(uint32_t state) noexcept { m_userState = state; }
    uint32_t mudValue() const noexcept { return m_mudValue; }
    // Known under its invite id at the service.
    bool isPlaced() const noexcept { return m_placed; }
    bool reconnect() const noexcept { return m_reconnect; }
    void setReconnect(bool on) noexcept { m_reconnect = on; }
    // Hung up on this client: its phone call is closed while the chat keeps
    // following the conference, whose updates then make no new phone call.
    bool isHungUp() const noexcept { return m_hungUp; }
    void setHungUp(bool on) noexcept { m_hungUp = on; }

    static uint32_t liveCount() noexcept { return s_live.load(); }

protected:
    void setPlaced() noexcept { m_placed = true; }
    void resetMUDValue() noexcept { m_mudValue = 0; }

private:
    RefObj::Ptr<ConfInvite> m_invite;
    uint32_t m_userState = 0;
    uint32_t m_mudValue = 0;
    bool m_placed = false;
    bool m_reconnect = false;
    bool m_hungUp = false;

    static std::atomic<uint32_t> s_live;
};

class NBQCallInfo : public ACallInfo
{
public:
    explicit NBQCallInfo(const ConfInvite& invite);

    bool parse(const ConfInvite& newer) override;
    const NBQCallParams& params() const noexcept { return m_params; }

private:
    void readParams();

    NBQCallParams m_params;
};

} // namespace DVL::UI
