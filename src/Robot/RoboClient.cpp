// The robot client's life, its hooks of the client model, the persona and
// chat look-ups and the robot timers.
#include "Robot/RoboClient.h"

#include "App/NetThread.h"
#include "App/UIThread.h"
#include "App/Version.h"
#include "ASIO/Post.h"
#include "ASIO/Timer.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UserChatID.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Media/WS/WSServer.h"
#include "Robot/RoboChat.h"
#include "Robot/RoboMessage.h"
#include "Robot/RoboNLCache.h"
#include "Robot/RoboPCM.h"
#include "Utils/functions.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Bit 23 of an error's code word: the service reported the error.
constexpr uint32_t kServerSideBit = 0x800000;
constexpr uint32_t kTickMs = 1000;

std::string numberList(const std::vector<uint32_t>& items)
{
    std::string out = "[";
    for (uint32_t item : items) {
        if (out.size() > 1)
            out += ", ";
        out += std::to_string(item);
    }
    return out + "]";
}

} // namespace

std::atomic<uint32_t> RoboClient::s_live{0};

// ---- life

DVL::UI::ClientTimings RoboClient::scaledTimings(double reconnectScale)
{
    DVL::UI::ClientTimings timings;
    const auto scaled = [reconnectScale](uint32_t ms) {
        return static_cast<uint32_t>(std::lround(static_cast<double>(ms) * reconnectScale));
    };
    timings.reconnectFirstMs = scaled(timings.reconnectFirstMs);
    timings.reconnectStepMs = scaled(timings.reconnectStepMs);
    timings.reconnectMaxMs = scaled(timings.reconnectMaxMs);
    return timings;
}

RoboClient* RoboClient::create(const DVL::UI::ClientTimings& timings)
{
    RoboClient* client = new RoboClient();
    client->setTimings(timings);
    client->init(0, "RoboClient", false);
    LOG(Log::INF, "My public device UUID [%s]", client->deviceId().c_str());
    return client;
}

RoboClient::RoboClient() : DVL::UI::AClient(NetThread::instance()->m_ioService, 3, "PELLQUIST")
{
    ++s_live;
    if (UIThread* ui = UIThread::instance()) {
        m_tick = makeRef<ASIO::Timer>(ui->m_ioService);
        // The tick does not hold the client: the destructor stops it.
        m_tick->startPeriodic(kTickMs, [this] { onTimer(); });
    }
    LOG(Log::MA1, "RoboClient[%p]::RoboClient", static_cast<void*>(this));
}

RoboClient::~RoboClient()
{
    // Released without endSession: the personas, and their chats, are
    // still there.
    refuseWaiting(true);
    answerSearches();
    failUnconfirmed();
    if (m_tick)
        m_tick->stop();
    // The calls and their legs go with the client.
    if (m_pcm)
        m_pcm->detachClient();
    --s_live;
    LOG(Log::MA1, "RoboClient[%p]::~RoboClient", static_cast<void*>(this));
    // The pending robot timers go unfired with m_timers.
}

void RoboClient::endSession()
{
    ASSERT_ON(m_thread);
    refuseWaiting(true);
    answerSearches();
    failUnconfirmed();
    if (m_pcm)
        m_pcm->endCalls();
    destroy();
}

// ---- messages owed their confirmation

void RoboClient::oweConfirmation(RoboChat& chat, RoboMessage& message)
{
    ASSERT_ON(m_thread);
    m_unconfirmed.push_back({retain(&chat), retain(&message)});
}

bool RoboClient::takeConfirmation(RoboMessage& message)
{
    ASSERT_ON(m_thread);
    if (message.answeredAtSessionEnd()) {
        LOG(Log::FLT, "RoboClient : message %lu was answered when its session ended: its report goes nowhere",
            message.serial());
        return false;
    }
    const auto found = std::find_if(m_unconfirmed.begin(), m_unconfirmed.end(),
                                    [&](const Unconfirmed& u) { return u.message.get() == &message; });
    if (found != m_unconfirmed.end())
        m_unconfirmed.erase(found);
    return true;
}

bool RoboClient::owesMessages() const
{
    ASSERT_ON(m_thread);
    return !m_unconfirmed.empty() ||
           std::any_of(m_waiting.begin(), m_waiting.end(), [](const Waiting& w) { return w.message; });
}

void RoboClient::failUnconfirmed()
{
    std::vector<Unconfirmed> unconfirmed;
    unconfirmed.swap(m_unconfirmed);
    if (!unconfirmed.empty())
        LOG(Log::FLT, "RoboClient : %zu messages were not confirmed by the service before the session ended",
            unconfirmed.size());
    for (Unconfirmed& owed : unconfirmed) {
        owed.chat->reportOwn(EventType::ChatMessageFailed, *owed.message, kSessionEndedUnconfirmed);
        owed.message->setAnsweredAtSessionEnd();
    }
}

// ---- commands waiting for the login

void RoboClient::whenLoggedIn(std::function<void()> step, Refusal refuse, bool message)
{
    ASSERT_ON(m_thread);
    if (m_loggedIn) {
        step();
        return;
    }
    m_waiting.push_back({std::move(step), std::move(refuse), std::chrono::steady_clock::now(), message});
    LOG(Log::INF, "RoboClient : the command waits for the login (%zu waiting)", m_waiting.size());
    if (m_waiting.size() == 1)
        refuseWaiting(false); // times its deadline
}

std::chrono::steady_clock::time_point RoboClient::commandTime() const
{
    ASSERT_ON(m_thread);
    return m_commandTime.value_or(std::chrono::steady_clock::now());
}

void RoboClient::runWaiting()
{
    std::deque<Waiting> waiting;
    waiting.swap(m_waiting);
    if (m_loginWait)
        m_loginWait->stop();
    if (!waiting.empty())
        LOG(Log::INF, "RoboClient : logged in, running the %zu commands that waited", waiting.size());
    struct Reset
    {
        std::optional<std::chrono::steady_clock::time_point>& time;
        ~Reset() { time.reset(); }
    } reset{m_commandTime};
    for (Waiting& command : waiting) {
        m_commandTime = command.given;
        command.step();
    }
}

void RoboClient::refuseWaiting(bool all)
{
    const uint32_t waitMs = DVL::UI::MessagesHistoryChunk::pageTimeoutMs();
    const auto limit = std::chrono::milliseconds(waitMs);
    const auto now = std::chrono::steady_clock::now();
    const std::string why = all ? kSessionEndedBeforeLogin : "the robot did not log in within " + Utils::waitText(waitMs);
    while (!m_waiting.empty() && (all || m_waiting.front().given + limit <= now)) {
        Waiting command = std::move(m_waiting.front());
        m_waiting.pop_front();
        LOG(Log::FLT, "RoboClient : a command that waited for the login is not run : %s", why.c_str());
        command.refuse(why);
    }
    if (m_waiting.empty()) {
        if (m_loginWait)
            m_loginWait->stop();
        return;
    }
    // The timer does not hold the client: the destructor stops it.
    UIThread::armAt(m_loginWait, m_waiting.front().given + limit, [this] { refuseWaiting(false); });
}

void RoboClient::answerSearches()
{
    // Each chat takes itself out of the list as it answers.
    const std::vector<RoboChat*> searching = m_searching;
    for (RoboChat* chat : searching)
        chat->sessionEnded();
}

void RoboClient::setSearching(RoboChat& chat, bool searching)
{
    ASSERT_ON(m_thread);
    const auto found = std::find(m_searching.begin(), m_searching.end(), &chat);
    if (searching && found == m_searching.end())
        m_searching.push_back(&chat);
    else if (!searching && found != m_searching.end())
        m_searching.erase(found);
}

void RoboClient::setPersonas(const std::vector<uint32_t>& personas)
{
    ASSERT_ON(m_thread);
    m_personas = personas;
    LOG(Log::INF, "RoboClient::setPersonas(%s)", numberList(personas).c_str());
}

bool RoboClient::acceptsPersona(uint32_t persona) const
{
    ASSERT_ON(m_thread);
    return m_personas.empty() || std::find(m_personas.begin(), m_personas.end(), persona) != m_personas.end();
}

void RoboClient::holdServiceReading(bool held)
{
    ASSERT_ON(m_thread);
    DVL::UI::NetClient* nc = netClient();
    if (nc && nc->core())
        nc->core()->holdReading(held);
}

// ---- hooks of the client model

DVL::UI::APersona* RoboClient::createPersona(uint64_t account)
{
    ASSERT_ON(m_thread);
    return new RoboPersona(*netClient(), account, this);
}

DVL::UI::APhoneCallManager* RoboClient::createPhoneCallManager()
{
    ASSERT_ON(m_thread);
    UIThread* ui = UIThread::instance();
    if (!ui)
        return nullptr;
    m_pcm = makeRef<RoboPCM>(*netClient(), this, ui->m_ioService);
    m_pcm->addRef(); // the caller's
    return m_pcm.get();
}

DVL::UI::ANLCache* RoboClient::createNLCache()
{
    ASSERT_ON(m_thread);
    UIThread* ui = UIThread::instance();
    return new RoboNLCache(*netClient(), ui ? &ui->m_ioService : nullptr);
}

void RoboClient::onSessionReady()
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "RoboClient::onSessionReady");
    DVL::UI::AClient::onSessionReady();
    const DVL::UI::APersona* main = mainPersona();
    const DVL::UI::AUser* me = main ? main->me() : nullptr;
    LOG(Log::DBG, ">>>>> ME: %p, UID: %lu", static_cast<const void*>(me), me ? me->uid() : 0);
    LOG(Log::DBG, "profile: %s", me && me->info() ? me->info()->profile().name.c_str() : "");
}

void RoboClient::onClientReady()
{
    ASSERT_ON(m_thread);
    m_loggedIn = true;
    reportConnected();
    runWaiting();
}

void RoboClient::reportConnected()
{
    // The media proxy's port is part of the event: without a listening
    // proxy there is nothing to report.
    const WSServer* proxy = WSServer::instance();
    const uint16_t port = proxy ? proxy->port() : 0;
    if (port == 0) {
        LOG(Log::FLT, "RoboClient : media proxy not listening, no Connected event");
        return;
    }
    RefObj::Ptr<Event> event(new ClientEvent(EventType::Connected));
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d", PellquistVersion::kMajor, PellquistVersion::kMinor);
    event->addHeader("Pellquist", version);
    event->addHeaderU64("WSPort", port);
    Event::post(event);
}

void RoboClient::postToUI(std::function<void()> closure)
{
    if (UIThread* ui = UIThread::instance())
        ASIO::postTo(ui->m_ioService, std::move(closure));
    else
        LOG(Log::PNC, "RoboClient : no UI loop, closure dropped");
}

void RoboClient::onConnectionChanged(int state)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : DVL Connection changed to: %i", state);
}

void RoboClient::onError(const DVL::Error& error)
{
    ASSERT_ON(m_thread);
    const bool serverSide = (error.code & kServerSideBit) != 0;
    const uint32_t code = error.code & ~kServerSideBit;
    LOG(Log::FLT, "RoboClient : ERROR: %i %i %i", serverSide ? 1 : 0, static_cast<int>(error.kind),
        static_cast<int>(code));
    postError(serverSide, error.kind, error.detail, code, error.message);
}

// ---- failure events

void RoboClient::postError(bool serverSide, uint32_t opCode, std::string_view opInfo, uint32_t errCode,
                           std::string_view errInfo)
{
    RefObj::Ptr<Event> event(new ClientEvent(EventType::Error));
    event->addHeaderBool("ServerSide", serverSide);
    event->addHeaderU64("OpCode", opCode);
    event->addHeader("OpInfo", opInfo);
    event->addHeaderU64("ErrCode", errCode);
    event->addHeader("ErrInfo", errInfo);
    Event::post(event);
}

void RoboClient::postCallRefused(std::string_view why)
{
    RefObj::Ptr<Event> event = makeRef<ClientEvent>(EventType::CallFailed);
    event->addHeader("Error", why);
    Event::post(event);
}

namespace {

// A chat as a command gave it, as every chat event spells a chat id: 32
// hexadecimal digits in upper case; anything else as it is.
std::string chatText(const std::string& chat)
{
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string id = chat;
    if (id.size() == 2 * ZWT::ChatID::Size && std::all_of(id.begin(), id.end(), isHex))
        std::transform(id.begin(), id.end(), id.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    return id;
}

} // namespace

void RoboClient::postMessageRefused(uint32_t contextId, const std::string& chat, std::string_view why)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(EventType::ChatMessageFailed, contextId);
    event->addHeader("ChatID", chatText(chat));
    event->addHeader("Error", why);
    Event::post(event);
}

void RoboClient::postAnswerRefused(uint32_t type, uint32_t contextId, const std::string& chat, std::string_view why)
{
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(type, contextId);
    switch (type) {
    case EventType::ChatMessageStatus:
        event->addHeaderBool("Found", false);
        break;
    case EventType::ChatHistoryItem:
        event->addHeader("Status", "not-found");
        event->addHeaderU64("HistID", contextId);
        break;
    case EventType::ContactItem:
        event->addHeader("Status", "not-found");
        break;
    default:
        break;
    }
    if (!chat.empty())
        event->addHeader("ChatID", chatText(chat));
    event->addHeader("Error", why);
    if (type == EventType::ChatHistoryBulk)
        event->setBody("[]");
    else if (type == EventType::ChatTitle)
        event->setBody("");
    Event::post(event);
}

// ---- look-ups

RefObj::Ptr<Event> RoboClient::answerEvent(uint32_t type, uint32_t contextId)
{
    if (contextId != 0)
        return makeRef<ChannelEvent>(type, contextId);
    return makeRef<ClientEvent>(type);
}

RoboPersona* RoboClient::lookupPersona(uint64_t persona, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    DVL::UI::APersona* found = persona == 0 ? mainPersona() : findPersona(persona);
    if (auto* robo = dynamic_cast<RoboPersona*>(found))
        return robo;
    LOG(Log::FLT, "Couldn't find persona %lu", persona);
    RefObj::Ptr<Event> event = answerEvent(EventType::InvalidPersona, contextId);
    event->addHeaderU64("PersonaUID", persona);
    Event::post(event);
    return nullptr;
}

RoboChat* RoboClient::lookupChat(RoboPersona& persona, const std::string& chat, uint32_t contextId)
{
    ASSERT_ON(m_thread);
    ZWT::ChatID id;
    DVL::readChatID(Utils::EString(chat), id); // a typo is answered below
    LOG(Log::DBG, "Chat ID: %c:%lX:%lX from [%s]", id.isGroup() ? 'G' : 'P', id.first(), id.second(), chat.c_str());
    RoboChat* found = nullptr;
    if (!id.isZero())
        if (DVL::UI::BaseChatsList* list = persona.chatsList())
            found = dynamic_cast<RoboChat*>(list->findOrCreateChat(id, false));
    if (found) {
        found->setContextId(contextId);
        // A chat the service has not described yet is taken on trust; its
        // resolution checks it again.
        if (!found->info()->isResolved() || found->isUsable())
            return found;
    }
    LOG(Log::FLT, "Invalid chat %s for persona %lu", chat.c_str(), persona.account());
    RoboChat::postInvalid(persona.account(), chat, contextId);
    return nullptr;
}

RoboChat* RoboClient::findChat(uint64_t persona, const ZWT::ChatID& chat)
{
    ASSERT_ON(m_thread);
    DVL::UI::APersona* found = findPersona(persona);
    DVL::UI::BaseChatsList* list = found ? found->chatsList() : nullptr;
    return list ? dynamic_cast<RoboChat*>(list->findOrCreateChat(chat, false)) : nullptr;
}

// ---- robot timers

void RoboClient::createTimer(uint32_t id, uint32_t callId, const std::string& chatId, uint32_t interval)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : createTimer : id=%u, callId=%u, chatId=%s, interval=%u", id, callId,
        chatId.c_str(), interval);
    ZWT::ChatID chat;
    if (!chatId.empty() && (!DVL::readChatID(Utils::EString(chatId), chat) || chat.isZero())) {
        LOG(Log::FLT, "Invalid chat %s for timer %u", chatId.c_str(), id);
        RoboChat::postInvalid(0, chatId, 0);
        return;
    }
    m_timers.add(id, callId, chat, interval);
}

void RoboClient::deleteTimer(uint32_t id)
{
    ASSERT_ON(m_thread);
    LOG(Log::EVT, "RoboClient : deleteTimer : id=%u", id);
    m_timers.remove(id);
}

void RoboClient::onTimer()
{
    ASSERT_ON(m_thread);
    m_timers.tick();
}
