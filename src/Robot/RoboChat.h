#pragma once
// RoboChat: the robot's chat. It turns the chat model's message hooks into
// chat events (ChatMessage for a received message, ChatMessageSent and
// ChatMessageFailed for an own one, ChatMessageChanged), answers
// GET-CHAT-TITLE, runs the history searches of GET-HISTORY-ITEM and
// GET-HISTORY-BULK one at a time (loading older history 20 messages at a
// time), and checks on resolution that the persona may use the chat. A
// history page that fails (refused, not answered in time, lost with the
// connection) answers every queued search with what is loaded and the
// reason; the next search that needs the page asks for it again.
//
// A chat taken on trust that turns out not to exist or not to be usable
// (its description says so, or the service described nothing of it and the
// resolver gave it up) answers InvalidChat to each command naming it that
// is still owed its answer (AnswerLedger), each by its own entry: the
// history commands waiting in it, and the last command that named it if
// that is not answered yet, whatever other answers their contexts have had.
// So is each message a command sent into it that waits for the service's
// confirmation and whose send is not out: on the command's context, and the
// message is withdrawn from the chat in the same step (never sent, its
// files not uploaded); a message whose send is out keeps waiting for the
// service's answer, which is its own. That is those commands' answer, so
// their searches answer nothing more (the chat's history pages reach it
// only after its description); a command answered already is not told
// again. The commands waiting in the client for the chat's description
// (GET-CHAT-TITLE, GET-MESSAGE-STATUS, TYPING-INDICATOR, OPEN-CHAT,
// WIPE-MESSAGE, DELETE-MESSAGE, FORWARD-MESSAGE from it:
// RoboClient::whenLoggedIn) are answered at once, so none
// is left waiting with its answer given, and none of them sends anything;
// the log counts every command told. Commands that name it later get
// InvalidChat from their look-up, for as long as the service's latest word
// on the chat (a later description, a join, a removal) keeps it unusable;
// the first description's outcome is told to the client.
//
// Every queued search is answered once, and at the latest when the page
// time-out (MessagesHistoryChunk::pageTimeoutMs, 30 s) has passed since its
// command, connected or not: a service that cannot be reached sends no page
// and so fails none. A chat that goes answers its queued searches first:
// let go by its list, or with the session (RoboClient::endSession, through
// letGo). The client knows the chats that have searches queued.
//
// The chat remembers the context id of the last command that named it, so
// that answers reach the event channel that asked. A message the robot sends
// keeps its own command's context id instead (RoboMessage): after a
// SEND-MESSAGE with "wait" its sent or failed confirmation goes to that
// command's channel, even when other commands named the chat meanwhile.
//
// Thread: UI. Ownership: reference counted; the persona's chats list holds
// the chats; a chat holds its queued searches and the timer of their
// deadlines, which it stops when it goes.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "Robot/ChatSearch.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ASIO {
class Timer;
}

class Event;
class RoboClient;
class RoboMessage;
class RoboPersona;

class RoboChat : public DVL::UI::AChat
{
public:
    // Messages of a history load: what the searches ask for at a time.
    static constexpr uint32_t kHistoryStep = 20;
    // Why queued searches are answered before their pages came: the
    // connection ended with a page out, the session ended with none out,
    // the chat was let go.
    static constexpr const char* kConnectionEnded =
        "the connection to the service ended before the history page was answered";
    static constexpr const char* kSessionEnded = "the session ended before the history was loaded";
    static constexpr const char* kChatLetGo = "the chat was let go";

    RoboChat(DVL::UI::AChatInfo* info, RoboPersona* persona, RoboClient* client);
    ~RoboChat() override;

    RoboPersona* roboPersona() const noexcept;
    uint32_t contextId() const noexcept
    {
        ASSERT_ON(uiThread());
        return m_contextId;
    }
    // The command being run names the chat: its context, and its entry in
    // the answer ledger (AnswerLedger::running).
    void setContextId(uint32_t contextId) noexcept;
    // Sends a message for a command (DVL::UI::AChat::sendMessage): the new
    // message keeps the command's context id and whether it asked to wait,
    // and is owed its confirmation (RoboClient::oweConfirmation).
    DVL::UI::AMessage* sendFor(DVL::UI::SendMessageRequest& request, uint32_t contextId, bool wait);

    // Whether the persona may use the chat: a member and, when the chat's
    // config flag 0x2 is set, config mode 1.
    bool isUsable() const;
    // InvalidChat for the chat text of the persona's account, on the
    // context's channel (a client event for context 0), answering the
    // command of the ledger entry (0: the command being run).
    static void postInvalid(uint64_t account, std::string_view chatText, uint32_t contextId, uint64_t answerTo = 0);
    // Whether the chat is refused now: the service described nothing of
    // it, or its latest description (a later one, a join, a removal) says
    // the persona may not use it.
    bool refused() const;
    // Tells a command naming the refused chat InvalidChat (the chat as it
    // gave it), unless it has had its answer (without a ledger: unless its
    // context was told). A command without an entry in the ledger (answerTo
    // 0) is told only when it waited for the chat (waiting): it has had no
    // answer then. True when it was told.
    bool tellRefused(uint32_t contextId, uint64_t answerTo, std::string_view chatText, bool waiting = false);

    // Whether the message's send is out on this connection: the service
    // has it, or will answer it (the connection's end stops every send).
    bool isSendOut(const DVL::UI::AMessage& message) const;
    // Takes back a pending message whose send is not out: its send action
    // leaves the chat's queue (the uploader of its files, when it has one,
    // stops and is given up), its link preparation ends and the message
    // leaves the chat's store, so that nothing of it is sent, now or after
    // a later open. False, with nothing changed, when its send is out or it
    // is no longer pending.
    bool withdraw(DVL::UI::AMessage& message);

    // Appends the message headers to an event being built.
    void addMessageHeaders(Event& event, const DVL::UI::AMessage& message) const;
    // ChatMessageSent or ChatMessageFailed (with why, as "Error", when
    // given): on the sending command's channel when it asked to wait (once),
    // else on the chat's channel; nothing when the message has had its
    // answer already (RoboClient::takeConfirmation).
    void reportOwn(uint32_t type, DVL::UI::AMessage& message, const std::string& why = {});
    // GET-CHAT-TITLE: ChatTitle on the context's channel.
    void reportTitle() const;
    // An attachment upload of the message failed: ChatMessageFailed on the
    // channel of the command that sent it (context 0 included, as every
    // answer), with the reason (text) as "Error"; nothing when the message
    // has had its answer already.
    void reportUploadFailed(DVL::UI::AMessage& message, const std::string& text) const;
    // Queues a history search; it answers in its turn.
    void startSearch(RefObj::Ptr<ChatSearch> search);
    // The chat goes: every queued search answers from the loaded history,
    // else with its not-found answer and why.
    void letGo(const std::string& why);
    // The session ends: letGo, saying whether a page out was lost with the
    // connection.
    void sessionEnded();
    // The newest loaded message, or the loaded message with that id (0: the
    // newest); null when not loaded.
    DVL::UI::AMessage* referenceMessage(uint64_t id);

    // ---- hooks of the chat model
    DVL::UI::AMessage* createMessage(const DVL::UI::MessageInfo& info) override;
    void onResolved() override;
    void onNotResolved() override;
    void onHistoryLoadFailed(uint32_t code, const std::string& text) override;
    void onHistoryLoaded(uint32_t count) override;
    void onNewMessage(DVL::UI::AMessage* message, bool fromHistory) override;
    void onMessageSent(DVL::UI::AMessage* message, uint64_t previousId, bool moved) override;
    void onMessageSentFailed(DVL::UI::AMessage* message, const std::string& reason) override;
    void onMessageChanged(DVL::UI::AMessage* message, bool changed) override;
    void onMemberAdded(DVL::UI::AMember* member, uint32_t oldFlags) override;
    void onMemberRemoved(DVL::UI::AMember* member) override;
    void onInfoChanged() override;

private:
    // Whether messages of the chat's persona are reported (the persona filter).
    bool personaAccepted() const;
    // A chat event of the message, with its headers, why (as "Error", when
    // given) and its text.
    void reportMessage(uint32_t type, const DVL::UI::AMessage& message, const std::string& why = {}) const;
    // The service changed the chat's members or flags: logs when that
    // changes whether the persona may use the chat (refused() follows it).
    void accessChanged();
    bool canLoadMore() const;
    void loadMore();
    // The chat may not be used: InvalidChat on the chat's context, on each
    // waiting search's and on each message command's whose message still
    // waits for its confirmation, once each; the searches are settled, the
    // messages owed nothing more, and the commands waiting for the chat's
    // description answered (RoboClient::chatRefused).
    void refuse();
    // Answers every queued search from the loaded history, else with its
    // not-found answer and why (empty: the history ends).
    void finishSearches(const std::string& why = {});
    // The page the main chunk has out for older history; 0 none.
    uint32_t pageInFlight() const;
    // Queues a search the loaded history cannot answer yet, with its
    // deadline.
    void queueSearch(RefObj::Ptr<ChatSearch> search);
    // Answers the searches whose deadline has passed.
    void expireSearches();
    // After the queue changed: times the first deadline and tells the
    // client whether searches wait.
    void searchesChanged();

    struct QueuedSearch
    {
        RefObj::Ptr<ChatSearch> search;
        std::chrono::steady_clock::time_point deadline;
        uint32_t page; // pageInFlight when it was queued
    };

    RoboClient* const m_client;
    std::deque<QueuedSearch> m_searches; // deadlines in order
    RefObj::Ptr<ASIO::Timer> m_deadline; // made on first use; null without a UI loop
    uint32_t m_contextId = 0;
    uint64_t m_contextAnswer = 0; // the entry of the command that named it last
    // Whether the service described nothing of the chat, and the contexts
    // it told InvalidChat (needed without a ledger only).
    bool m_undescribed = false;
    bool m_usable = false; // as the chat's description said last, once described
    std::vector<uint32_t> m_refusedOn;
    // The command whose message sendFor is making, for createMessage, and
    // the message made for it.
    struct Sender
    {
        uint32_t contextId;
        bool wait;
    };
    std::optional<Sender> m_sender;
    RoboMessage* m_made = nullptr;
};
