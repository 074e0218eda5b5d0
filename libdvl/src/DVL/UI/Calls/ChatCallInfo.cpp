/*
 * Keeps a chat's call info in step with its conference invite and with the own state published on
 * the call's message. Invites enter through the constructor or parse, which also refresh the
 * conference parameters. Received state texts pass through onMUDText to setMUDValue, and the
 * wanted state leaves as a MUDAction. The two directions share m_mudValue: once it is joined,
 * neither a received state nor a new publication gets through until parse accepts an invite with
 * another message id.
 */
#include "DVL/UI/Calls/ChatCallInfo.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "JSON/Object.h"
#include "Log/Log.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace DVL::UI {

namespace {

const std::string kEmpty;

Utils::EString view(const std::string& text) { return Utils::EString(text.data(), static_cast<int32_t>(text.size())); }

} // namespace

// ---- the conference parameters

void NBQCallParams::parse(const std::string& text)
{
    JSON::Object json;
    try {
        json.parse(text);
    } catch (const std::exception& e) {
        // The parser quotes the text around the fault: the log keeps the
        // fault's position only.
        std::string what = e.what();
        // Everything from the first " [" on is cut. When there is none, find returns npos, and min
        // turns that into the length so that erase removes nothing; erase(npos) itself would
        // throw.
        what.erase(std::min(what.find(" ["), what.size()));
        LOG(Log::PNC, "DVL::UI fail parse call params (%u bytes): %s", static_cast<uint32_t>(text.size()), what.c_str());
        return;
    }
    // From here on each field is overwritten, so a key missing from a newer text empties the value
    // read earlier.
    ciid = json.getString("ciid", kEmpty);
    nbqId = json.getString("nbq_id", kEmpty);
    onlineId = json.getString("online_id", kEmpty);
    accessCode = json.getString("access_code", kEmpty);
    pin = json.getString("pin", kEmpty);
    token = json.getString("token", kEmpty);
    confSbc = json.getString("conf_sbc", kEmpty);
    confDid = json.getString("conf_did", kEmpty);
    // The second name is also tried when the first key is present but empty.
    if (accessCode.empty())
        accessCode = json.getString("conf_ac", kEmpty);
    if (pin.empty())
        pin = json.getString("conf_pin", kEmpty);
}

// ---- the call info

std::atomic<uint32_t> ACallInfo::s_live{0};

ACallInfo::ACallInfo(const ConfInvite& invite) : m_invite(new ConfInvite(invite))
{
    ++s_live;
    LOG(Log::MA1, "DVL::UI::ACallInfo[%p]::ACallInfo()", static_cast<void*>(this));
}

ACallInfo::~ACallInfo()
{
    LOG(Log::MA1, "DVL::UI::ACallInfo[%p]::~ACallInfo()", static_cast<void*>(this));
    --s_live;
}

bool ACallInfo::isStarted() const { return m_invite->value44 != 0; }

void ACallInfo::onMUDText(AChat& chat, const std::string& text)
{
    ASSERT_ON(chat.uiThread());
    JSON::Object json;
    try {
        json.parse(text);
    } catch (const std::exception& e) {
        LOG(Log::PNC, "DVL::UI fail parse MUD [%.*s]: %s", static_cast<int>(text.size()), text.data(), e.what());
        return;
    }
    if (json.getString("type", kEmpty) != "call_state") {
        LOG(Log::PNC, "DVL::UI unknown MUD json [%.*s]", static_cast<int>(text.size()), text.data());
        return;
    }
    // A name that maps to 0 is dropped by setMUDValue, so it cannot wipe a known state.
    setMUDValue(chat, ConfInvite::memberStateFromName(view(json.getString("state", kEmpty))));
}

void ACallInfo::setMUDValue(AChat& chat, uint32_t state)
{
    ASSERT_ON(chat.uiThread());
    if (state == 0) {
        LOG(Log::PNC, "DVL::UI::ACallInfo[%p] ignore unknown MUD value", static_cast<void*>(this));
        return;
    }
    // Joined is final for this message: after 2 a received 3 is ignored, while after 3 a received
    // 2 is taken over.
    if (m_mudValue == JOINED) {
        LOG(Log::DBG, "DVL::UI::ACallInfo[%p] ignore MUD value for joined call", static_cast<void*>(this));
        return;
    }
    if (state == m_mudValue) {
        // The service's echo of the state this call published itself.
        LOG(Log::DBG, "DVL::UI::ACallInfo[%p] MUD value %i unchanged", static_cast<void*>(this), static_cast<int>(state));
        return;
    }
    LOG(Log::DBG, "DVL::UI::ACallInfo[%p] set MUD value to %i", static_cast<void*>(this), static_cast<int>(state));
    m_mudValue = state;
    chat.notifyCallUpdated();
}

// Publishes only when the state is known, the message id is set and joined has not been recorded
// yet. Calling it twice with state 3 publishes twice; with state 2 the second call stops at the
// first test.
void ACallInfo::setUserCallState(AChat& chat)
{
    ASSERT_ON(chat.uiThread());
    if (m_mudValue == JOINED) {
        LOG(Log::DBG, "DVL::UI::ACallInfo[%p] MUD is joined for chat %p", static_cast<void*>(this),
            static_cast<void*>(&chat));
        return;
    }
    if (m_userState == 0) {
        LOG(Log::DBG, "DVL::UI::ACallInfo[%p] user call state unknown for chat %p", static_cast<void*>(this),
            static_cast<void*>(&chat));
        return;
    }
    const uint64_t messageId = m_invite->value48;
    if (messageId == 0) {
        LOG(Log::PNC, "DVQ::UI need update call state to %i for chat %p, but message id is zero",
            static_cast<int>(m_userState), static_cast<void*>(&chat));
        return;
    }
    // Recorded before the action is sent, so the service's echo finds the value unchanged or
    // joined and does not notify the chat again.
    m_mudValue = m_userState;
    LOG(Log::DBG, "DVL::UI::ACallInfo[%p] set user call state to %i for chat %p", static_cast<void*>(this),
        static_cast<int>(m_userState), static_cast<void*>(&chat));
    // The fixed text takes 33 characters, so JOINED makes 39, and a name of up to 62 fits beside
    // the terminator.
    char text[96];
    std::snprintf(text, sizeof text, "{\"type\":\"call_state\", \"state\":\"%s\"}",
                  ConfInvite::memberStateName(m_userState));
    chat.execAction(new MUDAction(&chat, messageId, text));
}

// ---- the chats' kind

NBQCallInfo::NBQCallInfo(const ConfInvite& invite) : ACallInfo(invite)
{
    readParams();
    // Parameter text in the invite marks the call as placed. Without it the call stays unplaced
    // until parse accepts a newer invite.
    if (!invite.text2.empty())
        setPlaced();
}

void NBQCallInfo::readParams()
{
    // If the text cannot be parsed, the earlier parameters stay, and the invite's text3 fills in
    // only a ciid that is still empty.
    m_params.parse(invite().text2);
    if (m_params.ciid.empty())
        m_params.ciid = invite().text3;
}

bool NBQCallInfo::parse(const ConfInvite& newer)
{
    const ConfInvite& current = invite();
    // A placed call is matched by its id, an unplaced one by text3, since its id may not be known
    // yet. An unplaced call "abc" accepts an invite "abc" with id 77; after that only id 77
    // matches.
    if (isPlaced()) {
        if (newer.callId != current.callId) {
            LOG(Log::DBG, "DVL::UI different invite id [%016lX] vs [%016lX]", newer.callId, current.callId);
            return false;
        }
    } else {
        if (newer.text3 != current.text3) {
            LOG(Log::DBG, "DVL::UI different invite name [%s] vs [%s]", newer.text3.c_str(), current.text3.c_str());
            return false;
        }
        LOG(Log::EVT, "DVL::UI call [%s] placed as %lu", newer.text3.c_str(), newer.callId);
    }
    // The state belongs to one message, so a new message id resets it to unknown. This must come
    // before the assignment below: current refers to the stored invite, and afterwards both ids
    // would be equal.
    if (newer.value48 != current.value48) {
        LOG(Log::DBG, "DVL::UI::NBQCallInfo[%p] reset MUD value %s to unknown", static_cast<void*>(this),
            ConfInvite::memberStateName(mudValue()));
        resetMUDValue();
    }
    // Stored before readParams, which takes its text from the stored invite rather than from
    // newer.
    invite() = newer;
    LOG(Log::DBG, "DVL::UI::NBQCallInfo[%p] parse JSON ...", static_cast<void*>(this));
    readParams();
    LOG(Log::DBG, "DVL::UI::NBQCallInfo[%p] sync DONE.", static_cast<void*>(this));
    // Nothing clears this mark, so later invites are matched by id.
    setPlaced();
    return true;
}

} // namespace DVL::UI
