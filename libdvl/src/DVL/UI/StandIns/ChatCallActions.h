#pragma once
// The chat's call actions, until they are built: each keeps what the chat
// gives it on the real action base. The call actions are marked call
// related (they move with the chat's call); starting and syncing a call
// send nothing yet and stay queued; the hand-over sends its notification
// and leaves the queue.
//
// Thread: UI thread. Ownership: as every chat action.

#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UserChatID.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class ACallInfo;
class NetClient;

class StartCallAction : public ChatAction
{
public:
    static const char NAME[];
    StartCallAction(AChat* chat, ACallInfo* call);
    ~StartCallAction() override;
    void doExec(BaseChat& core) override;
    ACallInfo* call() const noexcept { return m_call.get(); }

private:
    RefObj::Ptr<ACallInfo> m_call;
};

class SyncCallAction : public ChatAction
{
public:
    static const char NAME[];
    SyncCallAction(AChat* chat, ACallInfo* call);
    ~SyncCallAction() override;
    void doExec(BaseChat& core) override;
    bool stop() override;
    // The own state the call should have at the service.
    void setState(uint32_t state);
    uint32_t state() const noexcept { return m_state; }
    ACallInfo* call() const noexcept { return m_call.get(); }

private:
    RefObj::Ptr<ACallInfo> m_call;
    uint32_t m_state = 0;
};

// Tells the other devices of the own account that this client instance
// takes the call over; sent once, not kept over a disconnect.
class TransferCallAction : public ChatAction
{
public:
    static const char NAME[];
    TransferCallAction(AChat* chat, ACallInfo* call);
    void doExec(BaseChat& core) override;
    bool stop() override { return false; }
    const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
};

} // namespace DVL::UI
