#pragma once
// The voice-message start action and the voice-message sender it is given,
// until the voice-message sender is built: the action keeps the mode on the
// real action base and stays queued; the sender keeps its chat and mode.
//
// Thread: UI thread. Ownership: as every chat action; the sender is
// reference counted.

#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UserChatID.h"

#include <cstdint>

namespace DVL::UI {

class NetClient;

// The voice-message sender a chat's voice-message start creates.
class VoiceStreamSender : public RefObj
{
public:
    VoiceStreamSender(NetClient* netClient, const UserChatID& chat, uint32_t mode) : m_chat(chat), m_mode(mode) {}
    const UserChatID& chat() const noexcept { return m_chat; }
    uint32_t mode() const noexcept { return m_mode; }

private:
    UserChatID m_chat;
    uint32_t m_mode;
};

class VoiceMessageStartAction : public ChatAction
{
public:
    static const char NAME[];
    VoiceMessageStartAction(AChat* chat, VoiceStreamSender* sender, uint32_t mode);
    void doExec(BaseChat& core) override;
    uint32_t mode() const noexcept { return m_mode; }

private:
    uint32_t m_mode;
};

} // namespace DVL::UI
