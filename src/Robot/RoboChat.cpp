#include "Robot/RoboChat.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/Timer.h"
#include "App/LiveObjects.h"
#include "App/Metrics.h"
#include "App/UIThread.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UserChatID.h"
#include "Events/AnswerLedger.h"
#include "Events/Event.h"
#include "Events/EventText.h"
#include "Log/Log.h"
#include "Robot/RoboClient.h"
#include "Robot/RoboMessage.h"
#include "Robot/RoboPersona.h"
#include "Utils/functions.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

using DVL::UI::AMessage;

constexpr uint64_t kPhoneKind = 1; // the top byte of a telephone-number uid

std::string_view viewOf(const Utils::SharedString& text) { return text.str().view(); }

// A meta text worth reporting: present, not empty and not the word null.
bool hasMeta(const Utils::SharedString& text) { return !text.empty() && viewOf(text) != "null"; }

std::string nameOf(const DVL::UI::AUser* user)
{
    return user && user->info() ? user->info()->profile().name : std::string();
}

// The mentions as the text of a JSON array of {"uid","offset","length"}.
std::string mentionsText(const std::vector<DVL::UI::MessageMention>& mentions)
{
    std::string out = "[";
    for (const DVL::UI::MessageMention& m : mentions) {
        if (out.size() > 1)
            out += ',';
        out += "{\"uid\":";
        EventText::appendDecimal(out, m.uid);
        out += ",\"offset\":";
        EventText::appendDecimal(out, static_cast<uint32_t>(m.offset));
        out += ",\"length\":";
        EventText::appendDecimal(out, static_cast<uint16_t>(m.length));
        out += '}';
    }
    return out + ']';
}

// Why a history page failed, as the searches it ends say it.
std::string pageFailure(uint32_t code, const std::string& text)
{
    using DVL::ProgressStatus;
    if (code == ProgressStatus::kAbortedCode)
        return RoboChat::kConnectionEnded;
    if (code == DVL::UI::MessagesHistoryChunk::kPageTimedOutCode)
        return text;
    const bool service = (code & ProgressStatus::kServerCodeMark) != 0;
    std::string why = service ? "the service refused the history page (error " : "the history page failed (error ";
    EventText::appendDecimal(why, service ? code & ~ProgressStatus::kServerCodeMark : code);
    if (!text.empty())
        why += ": " + text;
    return why + ')';
}

} // namespace

RoboChat::RoboChat(DVL::UI::AChatInfo* info, RoboPersona* persona, RoboClient* client)
    : DVL::UI::AChat(info, persona), m_client(client)
{
    LiveObjects::roboChats.fetch_add(1);
}

RoboChat::~RoboChat()
{
    // The chat answered its queued searches when it was let go, or with
    // the session.
    if (m_deadline)
        m_deadline->stop();
    if (!m_searches.empty())
        m_client->setSearching(*this, false);
    LiveObjects::roboChats.fetch_sub(1);
}

RoboPersona* RoboChat::roboPersona() const noexcept { return static_cast<RoboPersona*>(persona()); }

bool RoboChat::personaAccepted() const
{
    return m_client->acceptsPersona(static_cast<uint32_t>(persona()->account()));
}

// ---- access

bool RoboChat::isUsable() const
{
    ASSERT_ON(uiThread());
    const DVL::UI::AChatInfo::Record& record = info()->record();
    if (!isMember())
        return false;
    return (record.globalFlags & 0x2) == 0 || ((record.userFlags >> 8) & 0x3) == 1;
}

bool RoboChat::refused() const
{
    ASSERT_ON(uiThread());
    return m_undescribed || (info()->isResolved() && !isUsable());
}

void RoboChat::setContextId(uint32_t contextId) noexcept
{
    ASSERT_ON(uiThread());
    m_contextId = contextId;
    m_contextAnswer = AnswerLedger::running();
}

void RoboChat::postInvalid(uint64_t account, std::string_view chatText, uint32_t contextId, uint64_t answerTo)
{
    RefObj::Ptr<Event> event = RoboClient::answerEvent(EventType::InvalidChat, contextId);
    event->setAnswerTo(answerTo);
    event->setPersonaUid(account);
    event->addHeader("ChatID", chatText);
    Event::post(event);
}

void RoboChat::onResolved()
{
    ASSERT_ON(uiThread());
    DVL::UI::AChat::onResolved();
    m_usable = isUsable();
    if (!m_usable)
        refuse();
    m_client->dataCame(this);
}

void RoboChat::onNotResolved()
{
    ASSERT_ON(uiThread());
    LOG(Log::FLT, "Chat %s was not described by the service", DVL::toHexString(id().chat).c_str());
    m_undescribed = true;
    refuse();
    m_client->dataCame(this);
}

void RoboChat::onMemberAdded(DVL::UI::AMember*, uint32_t)
{
    ASSERT_ON(uiThread());
    accessChanged();
}

void RoboChat::onMemberRemoved(DVL::UI::AMember*)
{
    ASSERT_ON(uiThread());
    accessChanged();
}

void RoboChat::onInfoChanged()
{
    ASSERT_ON(uiThread());
    accessChanged();
}

void RoboChat::accessChanged()
{
    // Before the first description onResolved decides.
    if (!info()->isResolved() || isUsable() == m_usable)
        return;
    m_usable = !m_usable;
    LOG(Log::INF, "Chat %s %s by persona %lu now", DVL::toHexString(id().chat).c_str(),
        m_usable ? "may be used" : "may not be used", persona()->account());
}

bool RoboChat::tellRefused(uint32_t contextId, uint64_t answerTo, std::string_view chatText, bool waiting)
{
    ASSERT_ON(uiThread());
    const AnswerLedger* answers = AnswerLedger::instance();
    const bool owed = answers ? (answerTo != 0 ? answers->owes(answerTo) : waiting)
                              : std::find(m_refusedOn.begin(), m_refusedOn.end(), contextId) == m_refusedOn.end();
    if (!owed)
        return false;
    postInvalid(persona()->account(), chatText, contextId, answerTo);
    if (!answers)
        m_refusedOn.push_back(contextId);
    return true;
}

void RoboChat::refuse()
{
    // Each command still owed its answer about the chat is told, once, by
    // its own entry; one answered already (a search at its time-out, say)
    // is not told again.
    const std::string chat = DVL::toHexString(id().chat);
    size_t told = tellRefused(m_contextId, m_contextAnswer, chat) ? 1 : 0;
    for (const QueuedSearch& queued : m_searches)
        told += tellRefused(queued.search->contextId(), queued.search->answerTo(), chat) ? 1 : 0;
    told += m_client->refuseMessages(*this, chat);
    std::deque<QueuedSearch> searches;
    searches.swap(m_searches);
    for (QueuedSearch& queued : searches)
        queued.search->settle();
    searchesChanged();
    told += m_client->chatRefused(*this);
    LOG(Log::FLT, "Chat %s may not be used by persona %lu: %zu commands told", chat.c_str(), persona()->account(),
        told);
}

// ---- own messages

bool RoboChat::isSendOut(const AMessage& message) const
{
    ASSERT_ON(uiThread());
    const DVL::UI::ChatAction* action = message.activeAction();
    return action && action->isRunning();
}

bool RoboChat::withdraw(AMessage& message)
{
    ASSERT_ON(uiThread());
    if (!message.isPending() || isSendOut(message))
        return false;
    const RefObj::Ptr<AMessage> keep = retain(&message);
    if (DVL::UI::ChatAction* action = message.activeAction()) {
        const RefObj::Ptr<DVL::UI::ChatAction> held = retain(action);
        removeAction(action);
        // A late answer to an earlier send, and the uploader's end, find no
        // chat.
        action->detach();
        if (dynamic_cast<DVL::UI::TransactionAction*>(action))
            if (DVL::UI::AttachmentUploader* uploader =
                    netClient()->findUploader(persona()->clientNumber(), message.id())) {
                // The files go nowhere: the transfer stops, and the uploader
                // leaves the client's map.
                const RefObj::Ptr<DVL::UI::AttachmentUploader> stopped = retain(uploader);
                uploader->stop();
                uploader->abort();
            }
    }
    LOG(Log::INF, "Chat %s : message %lu withdrawn before it was sent", DVL::toHexString(id().chat).c_str(),
        message.serial());
    messages().removeMessage(message);
    return true;
}

// ---- events of messages

void RoboChat::addMessageHeaders(Event& event, const AMessage& message) const
{
    ASSERT_ON(uiThread());
    const DVL::UI::AChatInfo::Record& record = info()->record();
    event.addHeaderU64("MsgID", message.id());
    event.addHeaderU64("MsgOID", message.serial());
    // A chat event names its chat already, as its kind's id: once is enough
    // (a reader that keeps one value of a repeated key loses nothing).
    if (event.kind() != Event::KindChat)
        event.addHeaderChatId("ChatID", id().chat.bytes());
    event.addHeaderU64("ChatType", record.type);
    event.addHeader("ChatTitle", profile().title);
    event.addHeaderBool("Pending", message.isPending());
    event.addHeader("MDSCode", viewOf(message.deliveryCode()));
    const uint64_t sender = message.senderUid();
    if (record.type == 1 && (peerUid() >> 56) == kPhoneKind) {
        std::string number;
        DVL::appendUID(sender, number);
        event.addHeaderU64("FromUID", 0);
        event.addHeader("FromName", number);
        event.addHeader("FromNumber", number);
    } else {
        event.addHeaderU64("FromUID", sender);
        DVL::UI::AUsersList* users = persona()->usersList();
        if (DVL::UI::AUser* user = users ? users->findOrCreateUser(sender, DVL::UI::AUsersList::Existing) : nullptr) {
            event.addHeader("FromName", nameOf(user));
            event.addHeader("FromNumber", "");
        }
    }
    const uint64_t account = persona()->account();
    event.addHeaderU64("PersonaUID", account);
    event.addHeader("PersonaName", nameOf(persona()->me()));
    event.addHeader("PersonaNumber", "");
    if (hasMeta(message.meta())) {
        event.addHeaderU64("MetaType", message.metaType());
        event.addHeader("Meta", viewOf(message.meta()));
    }
    if (hasMeta(message.appMeta()))
        event.addHeader("AppMeta", viewOf(message.appMeta()));
    if (!message.altText().empty())
        event.addHeader("AltText", viewOf(message.altText()));
    const auto& mentions = message.mentions();
    if (!mentions.empty()) {
        event.addHeader("Mentions", mentionsText(mentions));
        for (const DVL::UI::MessageMention& m : mentions)
            if (m.uid == account) {
                event.addHeaderBool("Tagged", true);
                break;
            }
    }
}

void RoboChat::reportMessage(uint32_t type, const AMessage& message, const std::string& why) const
{
    RefObj::Ptr<Event> event = makeRef<ChatEvent>(type, id().chat.bytes());
    if (type == EventType::ChatMessage || type == EventType::ChatMessageChanged)
        event->setPersonaUid(persona()->account());
    addMessageHeaders(*event, message);
    if (!why.empty())
        event->addHeader("Error", why);
    event->setBody(viewOf(message.text()));
    Event::post(event);
}

void RoboChat::reportOwn(uint32_t type, AMessage& message, const std::string& why)
{
    auto* own = dynamic_cast<RoboMessage*>(&message);
    if (own && !m_client->takeConfirmation(*own))
        return;
    if (!own || !own->takeWait()) {
        reportMessage(type, message, why);
        return;
    }
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(type, own->contextId());
    addMessageHeaders(*event, message);
    if (!why.empty())
        event->addHeader("Error", why);
    event->setBody(viewOf(message.text()));
    Event::post(event);
}

void RoboChat::reportTitle() const
{
    ASSERT_ON(uiThread());
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ChatTitle, m_contextId);
    event->addHeaderChatId("ChatID", id().chat.bytes());
    event->setBody(profile().title);
    Event::post(event);
}

void RoboChat::reportUploadFailed(AMessage& message, const std::string& text) const
{
    ASSERT_ON(uiThread());
    auto* own = dynamic_cast<RoboMessage*>(&message);
    // The upload's failure is the message's answer.
    if (own && !m_client->takeConfirmation(*own))
        return;
    const uint32_t contextId = own ? own->contextId() : m_contextId;
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ChatMessageFailed, contextId);
    addMessageHeaders(*event, message);
    event->addHeader("Error", text);
    event->setBody(viewOf(message.text()));
    Event::post(event);
}

DVL::UI::AMessage* RoboChat::sendFor(DVL::UI::SendMessageRequest& request, uint32_t contextId, bool wait)
{
    ASSERT_ON(uiThread());
    m_sender = Sender{contextId, wait};
    m_made = nullptr;
    DVL::UI::AMessage* message = sendMessage(request);
    m_sender.reset();
    // A message the chat did not take is answered by the command instead.
    if (!message && m_made)
        m_client->takeConfirmation(*m_made);
    m_made = nullptr;
    return message;
}

DVL::UI::AMessage* RoboChat::createMessage(const DVL::UI::MessageInfo& info)
{
    ASSERT_ON(uiThread());
    auto* message = new RoboMessage(info);
    // The message sendFor composes: it is made before anything can confirm
    // it (an attachment may fail while it is prepared).
    if (m_sender && info.request) {
        message->setSender(m_sender->contextId, m_sender->wait);
        m_sender.reset();
        m_made = message;
        m_client->oweConfirmation(*this, *message);
    }
    return message;
}

void RoboChat::onNewMessage(AMessage* message, bool fromHistory)
{
    ASSERT_ON(uiThread());
    const uint64_t owner = persona()->account();
    LOG(Log::DBG, "RoboChat[%p]::onNewMessage : %s : owner %lu", static_cast<void*>(this),
        fromHistory ? "HISTORY" : "NEW", owner);
    if (fromHistory || !personaAccepted())
        return;
    reportMessage(EventType::ChatMessage, *message);
    Metrics::messageReceived();
}

void RoboChat::onMessageSent(AMessage* message, uint64_t, bool)
{
    ASSERT_ON(uiThread());
    reportOwn(EventType::ChatMessageSent, *message);
}

void RoboChat::onMessageSentFailed(AMessage* message, const std::string& reason)
{
    ASSERT_ON(uiThread());
    reportOwn(EventType::ChatMessageFailed, *message, reason);
}

void RoboChat::onMessageChanged(AMessage* message, bool changed)
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "RoboChat[%p]::onMessageChanged : owner %lu", static_cast<void*>(this), persona()->account());
    if (changed && personaAccepted())
        reportMessage(EventType::ChatMessageChanged, *message);
}

// ---- history searches

DVL::UI::AMessage* RoboChat::referenceMessage(uint64_t id)
{
    ASSERT_ON(uiThread());
    return id == 0 ? messages().newest() : messages().findMessage(id);
}

bool RoboChat::canLoadMore() const { return messages().view().mainChunk().back().haveMore(); }

void RoboChat::loadMore()
{
    if (!messages().isLoading())
        messages().loadHistory(kHistoryStep);
}

void RoboChat::startSearch(RefObj::Ptr<ChatSearch> search)
{
    ASSERT_ON(uiThread());
    if (!m_searches.empty()) {
        queueSearch(std::move(search));
        return;
    }
    if (search->answer(*this))
        return;
    if (!canLoadMore()) {
        search->finish(*this, {});
        return;
    }
    loadMore();
    queueSearch(std::move(search));
}

uint32_t RoboChat::pageInFlight() const
{
    const DVL::UI::MessagesHistoryChunk::LoadingState& back = messages().view().mainChunk().back();
    return back.pending() ? back.page : 0;
}

void RoboChat::queueSearch(RefObj::Ptr<ChatSearch> search)
{
    const auto wait = std::chrono::milliseconds(DVL::UI::MessagesHistoryChunk::pageTimeoutMs());
    const auto deadline = search->given() + wait;
    m_searches.push_back({std::move(search), deadline, pageInFlight()});
    if (m_searches.size() == 1)
        searchesChanged();
}

void RoboChat::onHistoryLoaded(uint32_t count)
{
    ASSERT_ON(uiThread());
    LOG(Log::DBG, "RoboChat[%p]::onHistoryLoaded %u", static_cast<void*>(this), count);
    while (!m_searches.empty() && m_searches.front().search->answer(*this))
        m_searches.pop_front();
    if (m_searches.empty())
        searchesChanged();
    else if (canLoadMore())
        loadMore();
    else
        finishSearches();
}

void RoboChat::onHistoryLoadFailed(uint32_t code, const std::string& text)
{
    ASSERT_ON(uiThread());
    LOG(Log::FLT, "Chat %s history loading failed : %u : %s", DVL::toHexString(id().chat).c_str(), code,
        text.c_str());
    finishSearches(pageFailure(code, text));
}

void RoboChat::letGo(const std::string& why)
{
    ASSERT_ON(uiThread());
    if (m_searches.empty())
        return;
    LOG(Log::FLT, "Chat %s answers %zu history searches : %s", DVL::toHexString(id().chat).c_str(), m_searches.size(),
        why.c_str());
    finishSearches(why);
}

void RoboChat::sessionEnded()
{
    // With no page out, none was lost with the connection.
    letGo(pageInFlight() != 0 ? kConnectionEnded : kSessionEnded);
}

void RoboChat::finishSearches(const std::string& why)
{
    // Each gets a last try, then its not-found answer.
    std::deque<QueuedSearch> searches;
    searches.swap(m_searches);
    for (QueuedSearch& queued : searches)
        queued.search->finish(*this, why);
    searchesChanged();
}

void RoboChat::expireSearches()
{
    ASSERT_ON(uiThread());
    const auto now = std::chrono::steady_clock::now();
    const uint32_t waitMs = DVL::UI::MessagesHistoryChunk::pageTimeoutMs();
    // A search due while the page it began with is still out: that page went
    // out when the search began, so its own time-out is due as well, but it
    // runs on the network thread and reaches this loop later. The page is
    // given up now, as its time-out would, which answers every search
    // waiting for it: a command given after these answers asks for the page
    // again instead of waiting for the one they were told has failed.
    if (const uint32_t out = pageInFlight(); out != 0) {
        const bool dueOnIt = std::any_of(m_searches.begin(), m_searches.end(), [&](const QueuedSearch& queued) {
            return queued.deadline <= now && queued.page == out;
        });
        if (dueOnIt)
            messages().view().mainChunk().onPageTimeout(-1, out, waitMs);
    }
    std::deque<QueuedSearch> due;
    while (!m_searches.empty() && m_searches.front().deadline <= now) {
        due.push_back(std::move(m_searches.front()));
        m_searches.pop_front();
    }
    // What is still due did not wait for the page out now (that one was
    // given up above): logged in, pages came but not enough, or the page
    // failed and none went out since; else the robot was not logged in.
    const bool loggedIn = (m_client->flags() & DVL::UI::AClient::SESSION_ESTABLISHED) != 0;
    const std::string why = loggedIn ? "the history was not loaded within " + Utils::waitText(waitMs)
                                     : "the service was not reachable within " + Utils::waitText(waitMs);
    for (QueuedSearch& queued : due) {
        LOG(Log::FLT, "Chat %s history search : %s", DVL::toHexString(id().chat).c_str(), why.c_str());
        queued.search->finish(*this, why);
    }
    searchesChanged();
}

void RoboChat::searchesChanged()
{
    m_client->setSearching(*this, !m_searches.empty());
    if (m_searches.empty()) {
        if (m_deadline)
            m_deadline->stop();
        return;
    }
    // The timer does not hold the chat: the destructor stops it.
    UIThread::armAt(m_deadline, m_searches.front().deadline, [this] { expireSearches(); });
}
