#pragma once
// DVL::UI::ChatAction: one operation of a chat at the service (send, edit,
// wipe, rename, join, read status, ...). The chat keeps its actions in a
// queue (oldest first) and runs each on its open core chat (doExec); an
// action that is finished removes itself from the queue (AChat::
// removeAction), one that must run again clears its running flag and asks
// for a restart (AChat::restartAction). Most actions wait for the answer of
// one request through a status callback registered with the network
// bridge; the callback holds the action, so a late answer finds it
// detached (no chat) and does nothing.
//
// DVL::UI::ChatMessageAction: an action that sends a message and takes the
// edits made to it while it is on its way (the send and upload-transaction
// actions); it holds the message, whose action link points back to it. A
// message that the service closes the connection on (one it cannot take)
// would go again on every new connection, holding back the messages behind
// it: after kMaxClosedOnSends such sends the action gives it up.
//
// Thread: UI thread (its chat's; a late status callback too). Ownership:
// reference counted; the chat's queue holds
// one reference (links prev/next belong to the queue), status callbacks
// and deferred removals one each. The pointer to the chat is not counted.

#include "ASIO/ThreadCheck.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace DVL {
class BaseChat;
class ChatMessage;
struct ProgressStatus;
} // namespace DVL

namespace DVL::UI {

class AChat;
class AMessage;
struct Mention;
struct MessageInfo;

class ChatAction : public RefObj
{
public:
    ChatAction(AChat* chat, const char* name);
    ChatAction(const ChatAction&) = delete;
    ChatAction& operator=(const ChatAction&) = delete;

    // ---- virtual operations, in slot order
    ~ChatAction() override;
    // Starts the work on the open core chat; running is set before.
    virtual void doExec(BaseChat& core) = 0;
    virtual void detach() { m_chat = nullptr; }
    // The connection went: true keeps the action (idle, it runs again on
    // the next open), false drops it.
    virtual bool stop();
    virtual void attach(AChat* chat) { m_chat = chat; }
    // A message of the chat's history offered to the action: true when it
    // was the action's own pending message and the action approved it.
    virtual bool approveByHistory(const MessageInfo& message) { return false; }

    // Removes the action from its chat's queue on a later UI turn (for
    // actions that have no answer to wait for).
    void postCompleted();
    // Removes the action from its chat's queue now, when it has a chat.
    void complete();

    const char* name() const noexcept { return m_name; }
    AChat* chat() const noexcept { return m_chat; }
    bool isRunning() const noexcept { return m_running; }
    void setRunning(bool on) noexcept { m_running = on; }
    bool isCallRelated() const noexcept { return m_callRelated; }

    // Live actions of the process, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // The chat's queue.
    ChatAction* prev = nullptr;
    ChatAction* next = nullptr;

protected:
    void setCallRelated() noexcept { m_callRelated = true; }
    // The UI thread of the chat it was made for (the maker's without one).
    const ASIO::ThreadMark& uiThread() const noexcept { return m_thread; }
    // Registers a status callback that holds this action and runs fn while
    // the action still has its chat; the request number for the core call.
    uint32_t statusCallback(std::function<void(const ProgressStatus&)> fn);
    // Clears the running flag and asks the chat to run the action again.
    void restart();

private:
    AChat* m_chat;
    const char* const m_name;
    bool m_callRelated = false;
    bool m_running = false;
    [[no_unique_address]] const ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

class ChatMessageAction : public ChatAction
{
public:
    static constexpr uint32_t kMaxClosedOnSends = 3;

    using ChatAction::ChatAction;

    // Edits of the message on its way; each writes into the message and
    // sends nothing (an empty text clears; the meta sets the meta type).
    virtual void setScheduledTime(uint32_t time);
    virtual void setText(const std::string& text);
    virtual void setMeta(const std::string& text);
    virtual void setAppMeta(const std::string& text);
    virtual void setAltText(const std::string& text);
    virtual void setMentions(const std::vector<Mention>& mentions);

    AMessage* message() const noexcept { return m_message.get(); }
    // Why a message as a send would write it now is larger than the
    // service reads (empty when it fits): the session attribute that its
    // chat gives the core goes with it.
    static std::string tooLargeToSend(const AChat& chat, const ChatMessage& message);

protected:
    // Takes a reference; the message's action link points back here until
    // the action goes.
    ChatMessageAction(AChat* chat, const char* name, AMessage* message);
    ~ChatMessageAction() override;
    // The chat's store approves the message with its server time, or, when
    // it is no longer pending, the chat hears that it changed.
    void onAcknowledged(uint64_t serverTime);
    // Whether a failed answer is the service's refusal (an error of its
    // own), not a request that never had its answer.
    static bool isRefusal(const ProgressStatus& status) noexcept;
    // Why the service refused a message, from its answer.
    static std::string refusalReason(const ProgressStatus& status);
    // The message failed for this reason (code: the service's refusal code,
    // 0 when it was given up): error 8 marks it blocked; the
    // scheduled-message manager (for a scheduled message) or the chat hears
    // that the send failed.
    void onRefused(uint32_t code, const std::string& reason);
    // Counts a send whose connection closed on it (ProgressStatus::
    // closedOn); true when that made kMaxClosedOnSends: the message is not
    // to be sent again.
    bool closedOnTooOften(const ProgressStatus& status);
    // Why a message given up that way failed.
    static std::string closedOnReason();
    // The message fails for this reason (given up, code 0) and the action
    // ends.
    void giveUp(const std::string& reason);

private:
    RefObj::Ptr<AMessage> m_message;
    uint32_t m_closedOn = 0;
};

} // namespace DVL::UI
