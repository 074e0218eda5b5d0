// The chat's lifecycle: construction, opening on the service (one open
// request at a time), the action queue, starting a new group chat, drop
// and position.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/Client.h"
#include "DVL/ProgressStatus.h"
#include "DVL/RoomRequests.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AChatTimer.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/BaseChatsList.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Calls/ChatCallActions.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "ZWT/Timestamp.h"
#include "Utils/IntrusiveList.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

std::atomic<uint32_t> AChat::s_live{0};

AChat::AChat(AChatInfo* info, BasePersona* persona)
    : m_info(info), m_persona(persona), m_client(&persona->netClient()), m_messages(this)
{
    m_client->addRef();
    m_messages.view().createMainChunk(this);
    info->addRef();
    ++s_live;
    LOG(Log::DG2, "DVL::UI::AChat[%p]::AChat(%u, %s)", static_cast<void*>(this), persona->clientNumber(),
        logName().c_str());
    // The top byte of the peer's uid, so 0x0500000000000001 gives 5. It goes out with the open
    // request; chats of other record types keep 0.
    if (info->record().type == 1)
        m_peerKind = peerUid() >> 56;
    if (info->uiListWord & 0x10)
        m_flags |= CREATED_BY_LIST;
}

AChat::~AChat()
{
    LOG(Log::DG2, "DVL::UI::AChat[%p]::~AChat(%u, %s)", static_cast<void*>(this), m_persona->clientNumber(),
        logName().c_str());
    stopTimer();
    m_call = nullptr;
    releaseMembersAndGuests();
    // The queue holds one reference per action. Unlinking moves the head on, so the loop ends when
    // the queue is empty, and an action is released last because it is still used until then.
    while (m_actionsHead) {
        ChatAction* action = m_actionsHead;
        action->detach();
        unlinkAction(action);
        action->release();
    }
    // These point at queued actions without a reference of their own, so they mean nothing once
    // the queue is gone.
    m_startCall = nullptr;
    m_syncCall = nullptr;
    m_core.reset();
    --s_live;
}

const UserChatID& AChat::id() const { return m_info->chat(); }

std::string AChat::logName() const { return m_info->chat().toLogString(); }

const ASIO::OwnerThread& AChat::uiThread() const noexcept { return m_client->uiThread(m_persona->clientNumber()); }

// Client number 0 is the main client; doStart starts new chats for no other.
bool AChat::isMainClient() const { return m_persona->clientNumber() == 0; }

bool AChat::isLimited() const { return m_client->isLimitedSession(); }

const ChatProfile& AChat::profile() const { return m_info->profile(); }

void AChat::dump(std::string& out) const { m_info->dump(out); }

AMessage* AChat::createMessage(const MessageInfo& info) { return AMessage::createMessage(info, m_client.get()); }

ACallInfo* AChat::createCallInfo(ConfInvite* invite) { return new NBQCallInfo(*invite); }

void AChat::onResolved()
{
    const ZWT::ChatID& chat = id().chat;
    LOG(Log::DBG, "AChat[%p] [%c:%lX:%lX] was resolved", static_cast<void*>(this), chat.isGroup() ? 'G' : 'P',
        chat.first(), chat.second());
}

void AChat::onMessageSent(AMessage* message, uint64_t previousId, bool moved)
{
    // The id is logged as its high and low 32 bits: 0x500000002 shows as 5,2.
    LOG(Log::EVT, "DVL::UI::onMessageSent(%u.%u, %u,%u, %i)", message->ts(), message->index(),
        static_cast<unsigned>(previousId >> 32), static_cast<unsigned>(previousId), moved ? 1 : 0);
    // A sent message is also reported as changed. An override of onMessageSent that does not call
    // this one loses that second report.
    onMessageChanged(message, true);
}

void AChat::onMessageSentFailed(AMessage* message, const std::string& reason)
{
    LOG(Log::FLT, "DVL::UI::onMessageSentFailed(%u.%u): %s", message->ts(), message->index(), reason.c_str());
    onMessageChanged(message, true);
}

void AChat::onStartCallFailed(uint32_t code, const std::string& text)
{
    LOG(Log::FLT, "DVL::UI::AChat start call failed, error %u: %s", code, text.c_str());
}

// ---- opening

void AChat::tryOpenChat(bool tryAttach)
{
    ASSERT_ON(uiThread());
    if (m_flags & CLOSED) {
        LOG(Log::EVT, "AChat[%p] don't open closed chat %s", static_cast<void*>(this), logName().c_str());
        return;
    }
    if (!m_persona->isReady() || id().chat.isZero())
        return;
    // The order matters: an open chat or a pending request ends the call before an attach is
    // tried. A successful attach runs the queue itself, so no request is needed then.
    if (m_core || (m_flags & OPEN_PENDING) || (tryAttach && attachChat()))
        return;
    LOG(Log::EVT, "DVL::UI::AChat[%p] %s send open request ...", static_cast<void*>(this), logName().c_str());
    // Stays set until onOpenResult, which keeps a second request from going out meanwhile.
    m_flags |= OPEN_PENDING;
    // The callback holds a reference, so the chat outlives the request even if its list lets it
    // go.
    RefObj::Ptr<AChat> self = retain(this);
    const uint32_t number = m_client->addProgressCall(
        m_persona->clientNumber(), [self](const ProgressStatus& status) { self->onOpenResult(status); });
    coreLoadChat(static_cast<uint32_t>(m_persona->channel()), m_peerKind, m_openToken, number);
}

uint32_t AChat::coreLoadChat(uint32_t channel, uint64_t peerKind, const std::string& token, uint32_t number)
{
    DVL::Client* core = m_client->core();
    // Without a core client nothing is sent and the result is 0; the other core calls with a
    // number as result do the same.
    return core ? core->loadChat(channel, id().chat, peerKind, token, number) : 0;
}

uint32_t AChat::coreLoadHistoryPage(uint64_t from, uint32_t quantity, int32_t direction, uint32_t number)
{
    DVL::Client* core = m_client->core();
    return core ? core->loadHistoryPage(static_cast<uint32_t>(m_persona->channel()), id().chat, from, quantity,
                                        direction, number)
                : 0;
}

uint32_t AChat::coreSyncChannelHistory(uint64_t from, uint32_t number)
{
    DVL::Client* core = m_client->core();
    return core ? core->syncChannelHistory(static_cast<uint32_t>(m_persona->channel()), from, id().chat, number) : 0;
}

void AChat::coreSendReadStatus(uint64_t time)
{
    if (DVL::Client* core = m_client->core())
        core->sendReadStatus(static_cast<uint32_t>(m_persona->channel()), id().chat, ZWT::Timestamp(time));
}

// attachChat puts the result into a unique_ptr, so an override must return a handle the chat may
// delete, or null when there is none.
BaseChat* AChat::coreGetChat()
{
    DVL::Client* core = m_client->core();
    return core ? core->getChat(id()) : nullptr;
}

uint32_t AChat::coreStartRoom(uint32_t channel, const RoomDescription& room, uint32_t number)
{
    DVL::Client* core = m_client->core();
    return core ? core->startRoom(channel, room, number) : 0;
}

void AChat::onOpenResult(const ProgressStatus& status)
{
    // Cleared whatever the outcome. After a failure the actions stay queued, and the next
    // execAction, openIfPending or ready report can ask again.
    m_flags &= ~OPEN_PENDING;
    if (status.status == ProgressStatus::SUCCESS) {
        if (!attachChat())
            LOG(Log::PNC, "DVL::UI::AChat chat %s, was opened, but DVL object not found", logName().c_str());
        if (isLimited()) {
            // The first successful open of a limited session stores the token, which later
            // requests send along. A later open finds it set and syncs the channel history
            // instead.
            if (m_openToken.empty()) {
                // The token opens the chat again later; it stays out of the log.
                m_openToken = status.text;
                LOG(Log::DBG, "DVL::UI::AChat[%p] %s open token assigned", static_cast<void*>(this),
                    logName().c_str());
            } else {
                m_messages.syncChannelHistory();
            }
        }
        m_messages.resumeLoads();
        return;
    }
    if (status.code == 0x800008)
        LOG(Log::FLT, "DVL::UI::AChat can't open chat %s, error: %u", logName().c_str(), status.code);
    else
        LOG(Log::PNC, "DVL::UI::AChat can't open chat %s, error: %u %s", logName().c_str(), status.code,
            status.text.c_str());
}

bool AChat::attachChat()
{
    ASSERT_ON(uiThread());
    if (!m_persona->isReady() || id().chat.isZero())
        return false;
    // The old handle is destroyed before the core is asked for another, so the chat does not hold
    // two at once.
    m_core.reset();
    m_core.reset(coreGetChat());
    if (!m_core)
        return false;
    LOG(Log::EVT, "DVL::UI::AChat[%p] chat %s was opened", static_cast<void*>(this), logName().c_str());
    runQueuedActions();
    // The timer is started just when a later typing announcement is still owed.
    if (sendTypingNotification())
        startTimer();
    // The chat keeps the state while handles come and go, so a new handle has to be given it
    // again.
    if (!m_userState.empty())
        m_core->setSessionAttribute(m_userState);
    return true;
}

void AChat::runQueuedActions()
{
    // The handle is checked on each pass because an action may close the chat, and the rest then
    // stay queued.
    for (ChatAction* action = m_actionsHead; action && m_core;) {
        ChatAction* next = action->next; // an action may finish at once
        // A running action was already handed to a core handle; skipping it keeps a second attach
        // from executing it twice.
        if (action->isRunning()) {
            LOG(Log::DBG, "DVL::UI::AChat[%p] skip chat action %s[%p]", static_cast<void*>(this), action->name(),
                static_cast<void*>(action));
        } else {
            LOG(Log::DBG, "DVL::UI::AChat[%p] exec chat action %s[%p] ...", static_cast<void*>(this),
                action->name(), static_cast<void*>(action));
            execOnCore(*action);
        }
        action = next;
    }
}

void AChat::execOnCore(ChatAction& action)
{
    // Marked before doExec, because the action may finish inside it and be released; it must not
    // be touched afterwards.
    action.setRunning(true);
    action.doExec(*m_core);
}

void AChat::onReadyReceived()
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "AChat[%p]::onReadyReceived()", static_cast<void*>(this));
    // Lifts the mark a limited session's close left behind; while it is set, tryOpenChat turns
    // every request away.
    m_flags &= ~CLOSED;
    if (m_actionsHead)
        tryOpenChat(true);
}

void AChat::onCloseReceived()
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "AChat[%p]::onCloseReceived()", static_cast<void*>(this));
    if (DVL::Client* core = m_client->core())
        core->dropChat(id());
    m_core.reset();
    // A limited session waits for the next ready report. Otherwise the chat opens again at once,
    // but just when actions are waiting for it.
    if (isLimited())
        m_flags |= CLOSED;
    else if (m_actionsHead)
        tryOpenChat(true);
}

void AChat::openIfPending()
{
    ASSERT_ON(uiThread());
    if (m_actionsHead)
        tryOpenChat(true);
}

// ---- actions

void AChat::execAction(ChatAction* action)
{
    ASSERT_ON(uiThread());
    // Attaching has to come before queueing: attachChat runs the whole queue, so an action already
    // in it would be executed there and once more below.
    if (!m_core && !m_actionsHead)
        attachChat();
    queueAction(action);
    // With a request pending nothing more is needed, since a successful result attaches the chat
    // and runs the queue in order.
    if (m_core)
        execOnCore(*action);
    else if (!(m_flags & OPEN_PENDING))
        tryOpenChat(false);
}

void AChat::queueAction(ChatAction* action) { Utils::linkBack(m_actionsHead, m_actionsTail, action); }

void AChat::unlinkAction(ChatAction* action) { Utils::unlinkNode(m_actionsHead, m_actionsTail, action); }

bool AChat::isQueued(const ChatAction* action) const
{
    // Compares addresses and does not read the action passed in, so the question may be asked
    // about one that is already released.
    for (ChatAction* it = m_actionsHead; it; it = it->next)
        if (it == action)
            return true;
    return false;
}

void AChat::removeAction(ChatAction* action)
{
    ASSERT_ON(uiThread());
    // Makes a second removal harmless: the queue's reference is given back once.
    if (!isQueued(action))
        return;
    // The shortcuts are cleared before the release, as they would otherwise point at an action
    // that may be gone.
    if (static_cast<ChatAction*>(m_startCall) == action)
        m_startCall = nullptr;
    if (static_cast<ChatAction*>(m_syncCall) == action)
        m_syncCall = nullptr;
    unlinkAction(action);
    action->release();
}

void AChat::restartAction(ChatAction* action)
{
    ASSERT_ON(uiThread());
    // Runs the action again whatever its running mark says; while the chat is not open this does
    // nothing.
    if (m_core)
        execOnCore(*action);
}

ChatAction* AChat::findAction(const char* name) const
{
    for (ChatAction* action = m_actionsHead; action; action = action->next)
        if (action->name() == name)
            return action;
    return nullptr;
}

// ---- start, drop, position

void AChat::doStart()
{
    ASSERT_ON(uiThread());
    RoomDescription room;
    const AChatInfo::Record& record = m_info->record();
    m_info->collectNewMembers(room.members);
    room.members.erase(m_persona->account());
    room.text40 = record.uuid;
    room.subject = record.profile.title;
    room.peerUid = m_sourcePeer;
    room.value60 = record.type;
    room.value61 = record.subType;
    uint32_t flags = record.userFlags;
    // With this global bit set, the two bits 0x300 of the user flags are replaced by 0x100: 0x305
    // becomes 0x105.
    if (record.globalFlags & 0x2)
        flags = (flags & ~0x300u) | 0x100u;
    room.value111 = flags;
    // Nothing has been sent up to here, so a chat of another client leaves without effect. This is
    // also why the progress call below can name client 0 outright.
    if (!isMainClient()) {
        LOG(Log::PNC, "DVL::UI unable start C2 chat");
        return;
    }
    LOG(Log::INF, "DVL::UI::AChat[%p] %s try start chat with flags %X  ...", static_cast<void*>(this),
        logName().c_str(), flags);
    RefObj::Ptr<AChat> self = retain(this);
    const uint32_t number =
        m_client->addProgressCall(0, [self](const ProgressStatus& status) { self->onStartResult(status); });
    coreStartRoom(static_cast<uint32_t>(m_persona->channel()), room, number);
}

void AChat::onStartResult(const ProgressStatus& status)
{
    if (status.status == ProgressStatus::SUCCESS) {
        // The new id must be stored first: the log name and the choice of list read it, and
        // tryOpenChat refuses a zero id. Actions queued before the start have waited for it and
        // are opened by openIfPending below.
        m_info->uiRecord().chat.chat = status.objectId;
        LOG(Log::INF, "DVL::UI::AChat[%p] chat started %s", static_cast<void*>(this), logName().c_str());
        if (isMainClient())
            fileStartedChat();
        openIfPending();
        onChatStarted();
        m_messages.resumeLoads();
        return;
    }
    if (status.status == ProgressStatus::FAILED) {
        LOG(Log::PNC, "DVL::UI::AChat can't start new group chat%s, error: %u %s", logName().c_str(), status.code,
            status.text.c_str());
        return;
    }
    // Any other status concerns a single member who could not be invited, with the uid in the
    // first half of the object id; 0 names nobody, and the hook is then left out.
    const uint64_t uid = status.objectId.first();
    LOG(Log::FLT, "DVL::UI::AChat can't invite member %lu error: %u %s", uid, status.code, status.text.c_str());
    if (uid != 0)
        onInviteFailed(uid);
}

BaseChatsList* AChat::chatsListFor() const
{
    // Conference chats (kind nibble 3 of byte 7) live in the conference
    // list when the persona has one.
    // A chat of the second client belongs to no list.
    auto* persona = dynamic_cast<APersona*>(m_persona);
    // A persona that is not an APersona has no lists, so callers must expect null.
    if (!persona)
        return nullptr;
    BaseChatsList* conf = persona->confChatsList();
    // A conference chat falls back to the ordinary list when the persona keeps no conference list.
    if (conf && id().chat.kind() == 3)
        return conf;
    return persona->chatsList();
}

void AChat::requestDrop()
{
    ASSERT_ON(uiThread());
    // Changing this bit calls for a fresh sort key, as in setPriority, but the position is left
    // alone because the chat is about to leave the list.
    if (m_info->record().appFlags & 0x1) {
        m_info->uiRecord().appFlags &= ~0x1u;
        BaseChatsList::readSortKey(this);
    }
    // Set before the drop is posted; a touch that succeeds in the meantime clears it again.
    m_flags |= REMOVED;
    postDrop();
}

bool AChat::touch(uint64_t time)
{
    ASSERT_ON(uiThread());
    // A time the info does not accept leaves the REMOVED mark as it was.
    if (!m_info->touch(time, false, nullptr))
        return false;
    m_flags &= ~REMOVED;
    return true;
}

void AChat::setPriority(bool on)
{
    ASSERT_ON(uiThread());
    if (on)
        m_flags |= PRIORITY;
    else
        m_flags &= ~PRIORITY;
    // The key is read again after the flag has changed and before the move, so that the chat is
    // placed by its new priority.
    BaseChatsList::readSortKey(this);
    updatePosition();
}

} // namespace DVL::UI
