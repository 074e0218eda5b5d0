#pragma once
// DVL::UI::AChat: one chat as a persona sees it - a private chat with one
// peer, a group chat or a conference chat. It joins the chat information
// (AChatInfo) with the live objects around it: members and guests, the
// message store (ChatMessagesManager), the queue of chat actions, the core
// chat handle while the chat is open on the service, the current call,
// the own typing state and the chat timer. Changes are reported through
// its virtual hooks; applications derive from it and override the message
// factory and the hooks they need.
//
// Opening: queued actions need the chat open; the chat sends one open
// (load) request at a time and runs the queue when the core chat handle
// is there (tryOpenChat, attachChat). In limited-session mode the server
// may close a chat; it is not reopened until reported ready again.
//
// Thread: UI thread; network work is posted through the bridge.
// Ownership: reference counted; the persona's chats lists hold the chats;
// a chat holds its members, guests, messages, actions, call and info.

#include "DVL/UI/Chats/ChatListLinks.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/ChatProfile.h"
#include "Utils/LineAligned.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace DVL {
class BaseChat;
class ChatNotification;
class ConfInvite;
struct RoomDescription;
struct ProgressStatus;
} // namespace DVL

namespace JSON {
class Object;
}

namespace ASIO {
class OwnerThread;
}

namespace DVL::UI {

class ACallInfo;
class AChatInfo;
class AGuest;
class AGuestInfo;
class AMember;
class AMessage;
class APersona;
class BasePersona;
class AUser;
class BaseChatsList;
class ChatAction;
class EditMessageRequest;
class NetClient;
class SendMessageRequest;
class StartCallAction;
class SyncCallAction;
class VoiceStreamSender;

// Chats start on a cache line: the head below is one line, not two.
class alignas(64) AChat : public RefObj
{
    // First: the fields a new message's touch and the list's move read and
    // write, within the object's first 64 bytes (the links' neighbours and
    // sort keys first: a move reads them in its neighbour chats too).
    uint32_t m_flags = NO_READ_MARKER;

public:
    // The place in the owner list's recent order (written by the list).
    ChatListLinks listLinks;

private:
    RefObj::Ptr<AChatInfo> m_info;

public:
    // Chat flags.
    static constexpr uint32_t REMOVED = 0x001;
    static constexpr uint32_t OPEN_PENDING = 0x002;
    static constexpr uint32_t VISIBLE = 0x004;
    static constexpr uint32_t ACTIVE = 0x008;
    static constexpr uint32_t CREATED_BY_LIST = 0x010;
    static constexpr uint32_t NO_READ_MARKER = 0x040;
    static constexpr uint32_t PRIORITY = 0x100;
    static constexpr uint32_t CLOSED = 0x400;

    class Timer;

    // On a cache line of their own, by one allocation (LineAligned).
    static void* operator new(std::size_t size, std::align_val_t) { return Utils::LineAligned::allocate(size); }
    static void operator delete(void* object, std::align_val_t) noexcept { Utils::LineAligned::release(object); }

    AChat(AChatInfo* info, BasePersona* persona);
    AChat(const AChat&) = delete;
    AChat& operator=(const AChat&) = delete;

    // ---- virtual operations, in slot order
    ~AChat() override;
    virtual void initMembers();
    virtual AMember* createMember(AUser* user);
    virtual AGuest* createGuest(AGuestInfo* guest);
    virtual AMessage* createMessage(const MessageInfo& info);
    virtual ACallInfo* createCallInfo(ConfInvite* invite);
    virtual void syncChatInfo(AChatInfo* info);
    virtual void onMemberAdded(AMember* member, uint32_t oldFlags) {}
    virtual void onMemberRemoved(AMember* member) {}
    virtual void onMemberTyping(AMember* member) {}
    virtual void onMemberUpload(AMember* member, const void* upload) {}
    virtual void onMemberMRSChanged(AMember* member) {}
    virtual void onMemberJoinedChanged(AMember* member) {}
    virtual void onUnreadChanged() {}
    virtual void onInfoChanged() {}
    virtual void onInviteFailed(uint64_t uid) {}
    virtual void onGuestAdded(AGuest* guest) {}
    virtual void onGuestChanged(AGuest* guest) {}
    virtual void onGuestRemoved(AGuest* guest) {}
    virtual void onChatStarted() {}
    virtual void onResolved();
    // The service described nothing of the chat, however often it was
    // asked: the resolver gave it up and the list lets it go right after.
    virtual void onNotResolved() {}
    virtual void onHistoryLoadFailed(uint32_t code, const std::string& text) {}
    virtual void onHistoryLoaded(uint32_t count) {}
    virtual void onHistorySynced() {}
    virtual void onTitleChanged() {}
    virtual void onProfileChanged() { onTitleChanged(); }
    virtual void onFavoriteChanged() {}
    virtual void onActiveChanged() {}
    virtual void onNewMessage(AMessage* message, bool fromHistory) {}
    virtual void onMessageSent(AMessage* message, uint64_t previousId, bool moved);
    // The message will not be sent: the service refused it, or closed the
    // connection on it too often; reason says which.
    virtual void onMessageSentFailed(AMessage* message, const std::string& reason);
    virtual void onMessageChanged(AMessage* message, bool flag) {}
    virtual void onMessageRemoved(AMessage* message) {}
    virtual void onScheduledMessageChanged(void* scheduled) {}
    virtual void onStartCallFailed(uint32_t code, const std::string& text);
    virtual void onCallStarted(ACallInfo* call, AChat* baseChat) {}
    virtual void onCallUpdated(ACallInfo* call) {}
    virtual void onCallFinished(ACallInfo* call) {}
    virtual void onMemberCallState(uint64_t uid, uint32_t state) {}
    virtual void dump(std::string& out) const;
    virtual const ChatProfile& profile() const;

    // ---- lifecycle and opening
    void onOwnerReady();
    void onClientDisconnected();
    void tryOpenChat(bool tryAttach);
    bool attachChat();
    void onReadyReceived();
    void onCloseReceived();
    void openIfPending();
    void doStart();
    void requestDrop();
    // The service removed the chat (its list drops it next).
    void markRemoved() noexcept { m_flags |= REMOVED; }
    bool touch(uint64_t time);
    void requestInfoUpdate();
    void updatePosition();
    void setPriority(bool on);

    // ---- actions
    void execAction(ChatAction* action);
    void removeAction(ChatAction* action);
    void restartAction(ChatAction* action);
    ChatAction* findAction(const char* name) const;
    ChatAction* firstAction() const noexcept { return m_actionsHead; }

    // ---- members and guests
    bool isMember() const;
    bool hasMember(uint64_t uid) const;
    AMember* findMember(uint64_t uid) const;
    void setMemberMRS(uint64_t uid, uint64_t mrs);
    void updateMemberJoined(uint64_t uid, uint64_t joined);
    void updateGuest(AGuestInfo* guest);
    void removeGuest(AGuestInfo* guest);
    AGuest* findGuestByKey(const std::string& key) const;
    void addMember(uint64_t uid, bool shareHistory);
    void kickMember(uint64_t uid);
    void leave();
    void shareHistory(uint64_t uid);
    bool canShareHistoryWith(uint64_t uid) const;
    void onLiveMessage(AMessage* message);
    void completeMemberMarkers(AMessage* message);
    void moveMemberMarkersDown();
    void onMessageDropped(AMessage* message);
    void collectReadersOf(AMessage* message, std::vector<uint64_t>& ids) const;
    void collectReadersSince(uint64_t mrs, std::vector<uint64_t>& ids) const;

    // ---- messages
    // The new pending message, or null: a request with an error, or one
    // whose message the service could not take (the request's error() then
    // says why), makes none.
    AMessage* sendMessage(SendMessageRequest& request);
    AMessage* sendText(const std::string& text, AMessage* source = nullptr, const std::string& quote = {});
    AMessage* sendTextTo(uint64_t uid, const std::string& text, AMessage* source = nullptr,
                         const std::string& quote = {});
    AMessage* sendTextToGuest(const std::string& key, const std::string& text, AMessage* source = nullptr,
                              const std::string& quote = {});
    void resendMessage(AMessage* message, uint32_t uploaderKind);
    void deleteMessage(AMessage* message);
    void wipeMessage(uint64_t id);
    void wipeMessage(AMessage* message);
    void publishMessage(uint64_t id);
    void setMessageUserData(uint64_t id, const std::string& text);
    void editMessage(const EditMessageRequest& request);
    void editMessage(AMessage* message, const std::string& text);
    bool isReadyToSend() const;

    // ---- read state
    void markAsRead(uint64_t mrs);
    void markAsUnread();
    bool isMarkedUnread() const;
    void setVisible(bool on);

    // ---- settings
    void setMuted(bool mute, bool notify);
    bool isMuted() const;
    void setFavorite(bool on, bool notify);
    void setTitle(const std::string& title);
    void setProfile(const ChatProfile& profile);
    void setActive(bool on);

    // ---- notifications between the members (typing, uploads, call state,
    // emoji, call hand-over); AChatNotify.cpp
    // The own user types for seconds from now. While the chat is not open
    // (and the persona is ready) the notice waits in the queue of actions
    // (TypingAction), in its place among them.
    void setTyping(uint32_t seconds);
    // Announces the own typing when due; whether a later announcement is owed.
    bool sendTypingNotification();
    // A queued typing notice's turn on the open chat: announces the time
    // left until the deadline, unless it has passed or was announced.
    void announceQueuedTyping(uint32_t deadline);
    void setMessageEmoji(AMessage* message, uint32_t code);
    // Sends at once when open, queued while the persona is ready, else dropped.
    void sendNotification(const std::string& text);
    void onNotification(const ChatNotification& notification);
    // The one-second tick of the chat timer; whether the timer goes on.
    bool onTimerTick();
    void startTimer();
    uint32_t typingDeadline() const noexcept { return m_typingDeadline; }
    uint32_t typingAnnounced() const noexcept { return m_typingAnnounced; }
    bool isTimerActive() const;

    // ---- the chat's call; AChatCalls.cpp
    ACallInfo* startCall(ACallInfo* callInfo);
    void assignCall(ACallInfo* callInfo);
    void stopCall(uint32_t reason);
    void setCallState(uint32_t state);
    void transferCall();
    void processConfInvite(const ConfInvite& invite);
    void notifyCallUpdated();
    void moveCallTo(AChat* newChat);
    void setUserState(const std::string& text);
    const std::string& userState() const noexcept { return m_userState; }
    StartCallAction* startCallAction() const noexcept { return m_startCall; }
    SyncCallAction* syncCallAction() const noexcept { return m_syncCall; }

    // ---- peer of a private chat
    uint64_t peerUid() const;
    std::string peerNumber() const;
    bool isActiveConference(uint64_t id) const;

    // ---- scheduled messages, voice messages, upgrade
    // Forgets the scheduled-message slot; the hook sees the changed message.
    void clearScheduledMessage(AMessage* message = nullptr);
    // The chat's scheduled messages (the persona's manager), sorted by time.
    const std::vector<AMessage*>& findScheduledMessage() const;
    bool hasScheduledMessage(uint64_t id) const;
    void sendScheduledMessageNow(uint64_t id);
    void* scheduledMessage() const noexcept { return m_scheduled; }
    RefObj::Ptr<VoiceStreamSender> startVoiceMessage(uint32_t mode, bool forCall);
    AChat* upgradeToGroup(const std::set<uint64_t>& members, const std::string& title);

    // ---- the core calls of the message store: history pages, channel
    // syncs and the read position; overridable like the open calls below
    virtual uint32_t coreLoadHistoryPage(uint64_t from, uint32_t quantity, int32_t direction, uint32_t number);
    virtual uint32_t coreSyncChannelHistory(uint64_t from, uint32_t number);
    virtual void coreSendReadStatus(uint64_t time);

    // ---- state
    const UserChatID& id() const;
    AChatInfo* info() const noexcept { return m_info.get(); }
    BasePersona* persona() const noexcept { return m_persona; }
    NetClient* netClient() const noexcept { return m_client.get(); }
    // The UI thread of the chat's client, which the chat's operations check.
    const ASIO::OwnerThread& uiThread() const noexcept;
    uint32_t flags() const noexcept { return m_flags; }
    bool isOpen() const noexcept { return m_core != nullptr; }
    BaseChat* core() const noexcept { return m_core.get(); }
    ChatMessagesManager& messages() noexcept { return m_messages; }
    const ChatMessagesManager& messages() const noexcept { return m_messages; }
    ACallInfo* call() const noexcept { return m_call.get(); }
    uint64_t sourcePeer() const noexcept { return m_sourcePeer; }
    void setSourcePeer(uint64_t uid) noexcept { m_sourcePeer = uid; }
    uint64_t peerKind() const noexcept { return m_peerKind; }
    const std::set<uint64_t>& historyWaitList() const noexcept { return m_historyWait; }
    // "P:..." or "G:..." with the owner, as logs show chats.
    std::string logName() const;
    static uint32_t liveCount() noexcept { return s_live.load(); }

    AMember* firstMember() const noexcept { return m_membersHead; }
    AGuest* firstGuest() const noexcept { return m_guestsHead; }

protected:
    bool isMainClient() const;
    // Limited-session mode of the bridge.
    virtual bool isLimited() const;

    // The core client's chat calls the chat makes (open, attach, start);
    // overridable so that a chat can be driven without a session.
    virtual uint32_t coreLoadChat(uint32_t channel, uint64_t peerKind, const std::string& token, uint32_t number);
    virtual BaseChat* coreGetChat();
    virtual uint32_t coreStartRoom(uint32_t channel, const RoomDescription& room, uint32_t number);
    // Notification and call-stop packets of the open core chat.
    virtual void coreSendNotification(const std::string& text, bool silent);
    virtual void coreStopCall(uint64_t callId, const char* reason);
    // Seconds of the monotonic process clock, and the chat timer's period.
    virtual uint32_t nowSeconds() const;
    virtual uint32_t timerPeriodMs() const { return 1000; }

private:
    struct MemberNode;
    struct GuestNode;

    void onOpenResult(const ProgressStatus& status);
    void onStartResult(const ProgressStatus& status);
    void runQueuedActions();
    void execOnCore(ChatAction& action);
    void queueAction(ChatAction* action);
    bool isQueued(const ChatAction* action) const;
    void releaseMembersAndGuests();
    void fileStartedChat();
    void unlinkAction(ChatAction* action);
    void dropActions(bool all);
    AMember* makeMember(uint64_t uid);
    void takeMemberMRS(AMember& member, uint64_t mrs);
    void appendMember(AMember* member);
    void unlinkMember(AMember* member);
    void appendGuest(AGuest* guest);
    void unlinkGuest(AGuest* guest);
    AGuest* findGuest(uint64_t id) const;
    void updateNoMarkerFlag();
    bool takeOwnMRS(uint64_t mrs);
    void syncSettings(AChatInfo& newInfo);
    void syncMembers(AChatInfo& newInfo, bool& readChanged);
    void addNewMember(const AChatInfo& newInfo, uint64_t uid, bool& readChanged);
    void resortList();
    void placeInList();
    void syncGuests(AChatInfo& newInfo);
    BaseChatsList* chatsListFor() const;
    void postDrop();
    std::string userName(uint64_t uid) const;
    void fillText(SendMessageRequest& request, const std::string& text, AMessage* source, const std::string& quote);
    void stopTimer();
    // Sends the typing notice for the seconds from now to the deadline.
    void announceTyping(uint32_t deadline, uint32_t now);
    void onTypingNotification(const ChatNotification& notification, const JSON::Object& json);
    void onUploadNotification(const ChatNotification& notification, const JSON::Object& json);
    void onCallStateNotification(const ChatNotification& notification, const JSON::Object& json);
    void onEmojiNotification(const ChatNotification& notification, const JSON::Object& json);
    void onTransferNotification(const ChatNotification& notification, const JSON::Object& json);
    bool expireMemberStates(uint32_t now);
    // The call leaves the chat: onCallFinished and the plug-in are told.
    void finishCall();
    void reportCallStarted(AChat* baseChat);
    AChat* findBaseChat(const ConfInvite& invite) const;
    void takeCallMessageState(const ConfInvite& invite);
    void syncCallOnOwnerReady();
    void dropCallOnDisconnect();

    BasePersona* m_persona;
    RefObj::Ptr<NetClient> m_client;
    uint64_t m_sourcePeer = 0;
    uint64_t m_peerKind = 0;
    AMember* m_membersHead = nullptr; // each linked member holds one count
    AMember* m_membersTail = nullptr;
    AGuest* m_guestsHead = nullptr;
    AGuest* m_guestsTail = nullptr;
    ChatMessagesManager m_messages;
    ChatAction* m_actionsHead = nullptr;
    ChatAction* m_actionsTail = nullptr;
    std::unique_ptr<BaseChat> m_core;
    RefObj::Ptr<ACallInfo> m_call;
    StartCallAction* m_startCall = nullptr;
    SyncCallAction* m_syncCall = nullptr;
    std::string m_userState;
    // The conference this account hung up whose record a disconnect dropped:
    // its next update makes a new record, which takes the mark again.
    uint64_t m_hungUpConference = 0;
    void* m_scheduled = nullptr;
    uint32_t m_typingDeadline = 0;
    uint32_t m_typingAnnounced = 0;
    RefObj::Ptr<Timer> m_timer;
    std::set<uint64_t> m_historyWait;
    std::string m_openToken;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
