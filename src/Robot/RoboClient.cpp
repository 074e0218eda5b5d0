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
#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UserChatID.h"
#include "Events/AnswerLedger.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Media/WS/WSServer.h"
#include "Robot/RoboChat.h"
#include "Robot/RoboContactsList.h"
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
    // The pending robot timers go unfired with m_timers (endSession has
    // logged them).
}

void RoboClient::endSession()
{
    ASSERT_ON(m_thread);
    refuseWaiting(true);
    answerSearches();
    failUnconfirmed();
    if (m_pcm)
        m_pcm->endCalls();
    endTimers();
    destroy();
}

// ---- messages owed their confirmation

void RoboClient::oweConfirmation(RoboChat& chat, RoboMessage& message)
{
    ASSERT_ON(m_thread);
    m_unconfirmed.emplace(message.serial(), Unconfirmed{retain(&chat), retain(&message)});
}

bool RoboClient::takeConfirmation(RoboMessage& message)
{
    ASSERT_ON(m_thread);
    if (!message.takeAnswer()) {
        LOG(Log::FLT, "RoboClient : message %lu %s: this report of it goes nowhere", message.serial(),
            message.answeredAtSessionEnd() ? "was answered when its session ended" : "has had its answer");
        return false;
    }
    m_unconfirmed.erase(message.serial());
    return true;
}

size_t RoboClient::refuseMessages(RoboChat& chat, const std::string& chatText)
{
    ASSERT_ON(m_thread);
    std::vector<RefObj::Ptr<RoboMessage>> refused;
    for (const auto& [serial, owed] : m_unconfirmed)
        if (owed.chat.get() == &chat)
            refused.push_back(owed.message);
    // The InvalidChat answers the message's command, which opened no entry
    // in the answer ledger: it pays none, whatever command runs now.
    const AnswerLedger::Running none(0);
    size_t told = 0;
    for (const RefObj::Ptr<RoboMessage>& message : refused) {
        if (chat.isSendOut(*message)) {
            LOG(Log::INF, "RoboClient : message %lu into chat %s is out: the service's answer is its answer",
                message->serial(), chatText.c_str());
            continue;
        }
        if (takeConfirmation(*message)) {
            RoboChat::postInvalid(chat.persona()->account(), chatText, message->contextId());
            ++told;
        }
        chat.withdraw(*message);
    }
    return told;
}

size_t RoboClient::chatRefused(RoboChat& chat)
{
    ASSERT_ON(m_thread);
    const size_t told = drain(&chat);
    armWaiting();
    return told;
}

bool RoboClient::owesMessages() const
{
    ASSERT_ON(m_thread);
    return !m_unconfirmed.empty() || m_waitingMessages != 0;
}

bool RoboClient::owesSentMessages() const
{
    ASSERT_ON(m_thread);
    const DVL::UI::NetClient* nc = netClient();
    if (!nc || !nc->isConnected())
        return false;
    // The chat runs a message's send action once it is open on this
    // connection, and stops it when the connection goes.
    return std::any_of(m_unconfirmed.begin(), m_unconfirmed.end(), [](const auto& owed) {
        const DVL::UI::ChatAction* action = owed.second.message->activeAction();
        return action && action->isRunning();
    });
}

void RoboClient::failUnconfirmed()
{
    std::map<uint64_t, Unconfirmed> unconfirmed;
    unconfirmed.swap(m_unconfirmed);
    if (!unconfirmed.empty())
        LOG(Log::FLT, "RoboClient : %zu messages were not confirmed by the service before the session ended",
            unconfirmed.size());
    for (auto& [serial, owed] : unconfirmed) {
        owed.chat->reportOwn(EventType::ChatMessageFailed, *owed.message, kSessionEndedUnconfirmed);
        owed.message->setAnsweredAtSessionEnd();
    }
}

// ---- commands waiting for the login, and for their data

void RoboClient::whenLoggedIn(std::function<void()> step, Refusal refuse, Wait wait, bool message)
{
    ASSERT_ON(m_thread);
    if (m_loggedIn && wait.data == Wait::Data::Login) {
        step();
        return;
    }
    const auto command = m_waiting
                             .emplace(++m_lastWaiting, Waiting{std::move(step), std::move(refuse),
                                                               std::chrono::steady_clock::now(), std::move(wait), {},
                                                               message, AnswerLedger::running()})
                             .first;
    if (message)
        ++m_waitingMessages;
    if (m_loggedIn)
        place(command);
    else
        LOG(Log::INF, "RoboClient : the command waits for the login (%zu waiting)", m_waiting.size());
    armWaiting();
}

void RoboClient::dataCame(const void* data)
{
    ASSERT_ON(m_thread);
    // Not from within the model's hook that tells it: the steps run on a
    // turn of their own.
    if (m_byData.count(data) == 0 || std::find(m_came.begin(), m_came.end(), data) != m_came.end())
        return;
    m_came.push_back(data);
    armWaiting();
}

bool RoboClient::waitsForChat(const RoboChat& chat) const
{
    if (m_draining == &chat)
        return false;
    const auto queue = m_byData.find(&chat);
    return queue != m_byData.end() && !queue->second.empty();
}

std::chrono::steady_clock::time_point RoboClient::commandTime() const
{
    ASSERT_ON(m_thread);
    return m_commandTime.value_or(std::chrono::steady_clock::now());
}

RoboClient::Turn RoboClient::turnOf(Waiting& command)
{
    Wait& wait = command.wait;
    switch (wait.data) {
    case Wait::Data::Login:
        return Turn::Run;
    case Wait::Data::Contacts: {
        // A persona that does not exist is the step's to answer.
        DVL::UI::APersona* persona = wait.persona == 0 ? mainPersona() : findPersona(wait.persona);
        auto* contacts = persona ? dynamic_cast<RoboContactsList*>(persona->contactsList()) : nullptr;
        command.data = contacts;
        return !contacts || contacts->loaded() ? Turn::Run : Turn::Wait;
    }
    case Wait::Data::Chat:
        if (!command.chat) {
            // A persona that does not exist, or a chat argument that is no
            // chat id, is the step's to answer, as it would have at once.
            DVL::UI::APersona* persona = wait.persona == 0 ? mainPersona() : findPersona(wait.persona);
            ZWT::ChatID id;
            if (!persona || !DVL::readChatID(Utils::EString(wait.chat), id) || id.isZero())
                return Turn::Run;
            // So is a chat described already that no command waits for: the
            // step's look-ups answer as they would have at once
            // (FORWARD-MESSAGE each of its chats the persona may not use).
            DVL::UI::BaseChatsList* list = persona->chatsList();
            const auto* known = list ? dynamic_cast<const RoboChat*>(list->findOrCreateChat(id, false)) : nullptr;
            if (known && known->info()->isResolved() && !waitsForChat(*known))
                return Turn::Run;
            // Named as running the command would name it: a chat that is not
            // described yet is asked for.
            RoboChat* chat = lookupPersonaChat(wait.persona, wait.chat, wait.contextId);
            if (!chat)
                return Turn::Answered;
            command.chat = retain(chat);
            command.data = chat;
        }
        if (command.chat->refused()) {
            // Its InvalidChat is the answer, unless the chat gave it already;
            // a command with no answer of its own has had none while it waited.
            return command.chat->tellRefused(wait.contextId, command.answer, wait.chat, true) ? Turn::Told
                                                                                              : Turn::Answered;
        }
        return command.chat->info()->isResolved() ? Turn::Run : Turn::Wait;
    }
    return Turn::Run;
}

void RoboClient::place(WaitingList::iterator command)
{
    // The look-ups of turnOf and the step answer as the command's.
    const AnswerLedger::Running running(command->second.answer);
    const Turn turn = turnOf(command->second);
    const auto queue = command->second.data ? m_byData.find(command->second.data) : m_byData.end();
    if (turn == Turn::Answered || turn == Turn::Told || (turn == Turn::Run && queue == m_byData.end())) {
        take(command, turn);
        return;
    }
    // Its data has not come, or commands before it wait for the same data.
    m_byData[command->second.data].push_back(command->first);
}

RoboClient::Waiting RoboClient::remove(WaitingList::iterator command)
{
    Waiting taken = std::move(command->second);
    m_waiting.erase(command);
    if (taken.message)
        --m_waitingMessages;
    return taken;
}

void RoboClient::take(WaitingList::iterator command, Turn turn)
{
    Waiting taken = remove(command);
    if (turn != Turn::Run)
        return;
    const AnswerLedger::Running running(taken.answer);
    m_commandTime = taken.given;
    taken.step();
    m_commandTime.reset();
}

size_t RoboClient::drain(const void* data)
{
    size_t ran = 0;
    size_t told = 0;
    const void* const outer = std::exchange(m_draining, data);
    for (auto queue = m_byData.find(data); queue != m_byData.end(); queue = m_byData.find(data)) {
        if (queue->second.empty()) {
            m_byData.erase(queue);
            break;
        }
        const auto command = m_waiting.find(queue->second.front());
        if (command == m_waiting.end()) {
            queue->second.pop_front();
            continue;
        }
        const AnswerLedger::Running running(command->second.answer);
        const Turn turn = turnOf(command->second);
        if (turn == Turn::Wait)
            break;
        queue->second.pop_front();
        take(command, turn);
        ++ran;
        told += turn == Turn::Told ? 1 : 0;
    }
    if (ran > 1)
        LOG(Log::INF, "RoboClient : %zu commands that waited for their data are done, %zu wait on", ran,
            m_waiting.size());
    m_draining = outer;
    return told;
}

void RoboClient::armWaiting()
{
    if (m_waiting.empty()) {
        m_came.clear();
        if (m_loginWait)
            m_loginWait->stop();
        m_waitArmed.reset();
        return;
    }
    const auto limit = std::chrono::milliseconds(DVL::UI::MessagesHistoryChunk::pageTimeoutMs());
    const bool now = !m_came.empty() && m_loggedIn;
    const auto due = now ? std::chrono::steady_clock::now() : m_waiting.begin()->second.given + limit;
    if (!now && m_waitArmed == due)
        return;
    m_waitArmed = due;
    // The timer does not hold the client: the destructor stops it.
    UIThread::armAt(m_loginWait, due, [this] {
        m_waitArmed.reset();
        onLoginWait();
    });
}

void RoboClient::onLoginWait()
{
    refuseWaiting(false);
    std::vector<const void*> came;
    came.swap(m_came);
    for (const void* data : came)
        drain(data);
    armWaiting();
}

std::string RoboClient::whyUnrun(const Waiting& command, bool ended) const
{
    const std::string within = "within " + Utils::waitText(DVL::UI::MessagesHistoryChunk::pageTimeoutMs());
    if (!m_loggedIn || command.wait.data == Wait::Data::Login)
        return ended ? kSessionEndedBeforeLogin : "the robot did not log in " + within;
    if (command.wait.data == Wait::Data::Contacts)
        return ended ? "the session ended before the contacts were loaded" : "the contacts were not loaded " + within;
    return ended ? "the session ended before the chat was described" : "the chat was not described " + within;
}

void RoboClient::refuseWaiting(bool all)
{
    const auto limit = std::chrono::milliseconds(DVL::UI::MessagesHistoryChunk::pageTimeoutMs());
    const auto now = std::chrono::steady_clock::now();
    // The commands came in order: those whose time is up come first, and
    // each is the first of its data's queue.
    while (!m_waiting.empty() && (all || m_waiting.begin()->second.given + limit <= now)) {
        const auto command = m_waiting.begin();
        if (const auto queue = m_byData.find(command->second.data); queue != m_byData.end()) {
            std::deque<uint64_t>& ids = queue->second;
            if (const auto at = std::find(ids.begin(), ids.end(), command->first); at != ids.end())
                ids.erase(at);
            if (ids.empty())
                m_byData.erase(queue);
        }
        Waiting taken = remove(command);
        // A command answered already (its chat refused) is not told again.
        if (const AnswerLedger* answers = AnswerLedger::instance(); answers && taken.answer != 0 &&
                                                                      !answers->owes(taken.answer))
            continue;
        const std::string why = whyUnrun(taken, all);
        LOG(Log::FLT, "RoboClient : a command that waited is not run : %s", why.c_str());
        const AnswerLedger::Running running(taken.answer);
        taken.refuse(why);
    }
    armWaiting();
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
    const bool first = !m_loggedIn;
    if (first && !m_waiting.empty())
        LOG(Log::INF, "RoboClient : logged in, %zu commands waited", m_waiting.size());
    m_loggedIn = true;
    reportConnected();
    if (first) {
        // The commands given before the login, in their order.
        std::vector<uint64_t> given;
        for (const auto& [id, command] : m_waiting)
            given.push_back(id);
        for (uint64_t id : given)
            if (const auto command = m_waiting.find(id); command != m_waiting.end())
                place(command);
        armWaiting();
    }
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

namespace {

// The robot's own refusal of the service's certificate, as the error's
// detail tells it ("<stream>[<address>] - certificate verification failed
// for [<host>]."): the reason without the stream's address, for an Error
// that names CONNECT; empty for any other error.
std::string certificateRefusal(const std::string& detail)
{
    static constexpr std::string_view kFailed = "certificate verification failed for [";
    const size_t at = detail.find(kFailed);
    if (at == std::string::npos)
        return {};
    std::string reason = detail.substr(at);
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return "the service's certificate was refused: " + reason;
}

} // namespace

void RoboClient::onError(const DVL::Error& error)
{
    ASSERT_ON(m_thread);
    // Only the service's own errors carry its code with the server mark: a
    // failure here may have that bit set too (-1 for one a protocol or the
    // TLS layer raised).
    const bool serverSide = error.type == DVL::Error::SERVER_ERROR && (error.code & kServerSideBit) != 0;
    const uint32_t code = serverSide ? error.code & ~kServerSideBit : error.code;
    LOG(Log::FLT, "RoboClient : ERROR: %i %i %i", serverSide ? 1 : 0, static_cast<int>(error.kind),
        static_cast<int>(code));
    if (const std::string refusal = serverSide ? std::string() : certificateRefusal(error.detail); !refusal.empty()) {
        postError(false, 0, "CONNECT", 0, refusal);
        return;
    }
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

void RoboClient::endTimers()
{
    for (uint32_t id : m_timers.ids())
        LOG(Log::WRN, "RoboClient : timer %u ends unfired: its session ended", id);
    m_timers.clear();
}
