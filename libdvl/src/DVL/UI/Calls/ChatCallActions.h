#pragma once
// The chat actions that move a chat's call at the service:
// - StartCallAction starts a new call with the call info's invite; on
//   success the call info, joined, becomes the chat's call; a refusal goes
//   to the chat's onStartCallFailed and the plug-in's dvlOnStartCallFail.
// - SyncCallAction keeps the service in step with the own state in the
//   call: it subscribes to the conference when the state becomes joined and
//   unsubscribes when it stops being joined, starting the call first when
//   the service does not know it yet. One per chat; further state changes
//   while it is queued only update the call info, and its resync step
//   (posted, so that queued changes land first) ends it once in step.
// - TransferCallAction tells the own account's other devices that this
//   client instance takes the call over (a "transfer_call" notification).
//
// Thread: UI thread. Ownership: as every chat action (ChatAction.h); the
// posted resync step holds the action and the chat.

#include "DVL/UI/Chats/ChatAction.h"
#include "RefObj.h"

#include <cstdint>

namespace DVL {
struct ProgressStatus;
}

namespace DVL::UI {

class ACallInfo;

class StartCallAction : public ChatAction
{
public:
    static const char NAME[];
    StartCallAction(AChat* chat, ACallInfo* call);
    ~StartCallAction() override;
    // Kept over a disconnect (the base's stop), to start again on the next
    // open, since the answer is lost with the connection.
    void doExec(BaseChat& core) override;
    ACallInfo* call() const noexcept { return m_call.get(); }

private:
    void onStatus(const ProgressStatus& status);

    RefObj::Ptr<ACallInfo> m_call;
};

class SyncCallAction : public ChatAction
{
public:
    static const char NAME[];
    SyncCallAction(AChat* chat, ACallInfo* call);
    ~SyncCallAction() override;
    void doExec(BaseChat& core) override;
    // Kept over a disconnect only while the own state is joined.
    bool stop() override;
    // The own state the call should have at the service.
    void setState(uint32_t state);
    // The posted follow-up of a run: done when in step, else runs again.
    void resync();
    ACallInfo* call() const noexcept { return m_call.get(); }
    // The state last asked for (0: none yet) and the one the service has.
    uint32_t state() const noexcept { return m_state; }
    uint32_t syncedState() const noexcept { return m_syncedState; }

private:
    void onStartStatus(const ProgressStatus& status);

    RefObj::Ptr<ACallInfo> m_call;
    uint32_t m_state = 0;
    uint32_t m_syncedState;
    // The call was started by this action (its id is known).
    bool m_startedHere = false;
};

class TransferCallAction : public ChatAction
{
public:
    static const char NAME[];
    TransferCallAction(AChat* chat, ACallInfo* call);
    void doExec(BaseChat& core) override;
    // Not kept over a disconnect.
    bool stop() override { return false; }
    uint64_t callId() const noexcept { return m_callId; }

private:
    uint64_t m_callId;
};

} // namespace DVL::UI
