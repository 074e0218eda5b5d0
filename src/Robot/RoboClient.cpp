#include "Robot/RoboClient.h"

#include "ASIO/Post.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/PersonaProfile.h"
#include "Events/Event.h"
#include "App/LiveObjects.h"
#include "Log/Log.h"
#include "App/NetThread.h"
#include "App/UIThread.h"
#include "App/Version.h"
#include "Media/WS/WSServer.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

std::string quotedList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items) {
        if (out.size() > 1)
            out += ", ";
        out += '"';
        out += item;
        out += '"';
    }
    return out + "]";
}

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

// Bit 23 of an error's code word: the service reported the error.
constexpr uint32_t kServerSideBit = 0x800000;

} // namespace

std::atomic<uint32_t> RoboClient::s_live{0};

// ---- RoboPersona

RoboPersona::RoboPersona(DVL::UI::NetClient& netClient, uint64_t account, RoboClient* client)
    : DVL::UI::APersona(netClient, account), m_client(client)
{
    LiveObjects::roboPersonas.fetch_add(1);
    LOG(Log::MA1, "RoboPersona[%p]::RoboPersona(%" PRIu64 ")", static_cast<void*>(this), account);
}

RoboPersona::~RoboPersona()
{
    LiveObjects::roboPersonas.fetch_sub(1);
    LOG(Log::MA1, "RoboPersona[%p]::~RoboPersona()", static_cast<void*>(this));
}

namespace {

// The robot's chats list: chats of the client model's own class.
class RoboChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;

    DVL::UI::AChat* createChat(DVL::UI::AChatInfo* info) override { return nullptr; }
};

} // namespace

DVL::UI::BaseChatsList* RoboPersona::createChatsList() { return new RoboChatsList(netClient()); }

// ---- RoboClient: life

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
    LOG(Log::MA1, "RoboClient[%p]::RoboClient", static_cast<void*>(this));
}

RoboClient::~RoboClient()
{
    --s_live;
    LOG(Log::MA1, "RoboClient[%p]::~RoboClient", static_cast<void*>(this));
}

void RoboClient::setPersonas(const std::vector<uint32_t>& personas)
{
    m_personas = personas;
    LOG(Log::INF, "RoboClient::setPersonas(%s)", numberList(personas).c_str());
}

bool RoboClient::acceptsPersona(uint32_t persona) const
{
    return m_personas.empty() || std::find(m_personas.begin(), m_personas.end(), persona) != m_personas.end();
}

// ---- RoboClient: hooks of the client model

DVL::UI::APersona* RoboClient::createPersona(uint64_t account)
{
    return new RoboPersona(*netClient(), account, this);
}

void RoboClient::onSessionReady()
{
    const DVL::UI::APersona* main = mainPersona();
    const DVL::UI::PersonaProfile* profile = main ? main->profile() : nullptr;
    LOG(Log::DBG, "RoboClient::onSessionReady: persona %" PRIu64 ", profile %s, default number [%s]",
        main ? main->account() : 0, profile && profile->isLoaded() ? "loaded" : "not loaded",
        profile ? profile->info().defaultNumber.c_str() : "");
    DVL::UI::AClient::onSessionReady();
}

void RoboClient::onClientReady()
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
    LOG(Log::EVT, "RoboClient : DVL Connection changed to: %i", state);
}

void RoboClient::onError(const DVL::Error& error)
{
    const bool serverSide = (error.code & kServerSideBit) != 0;
    const uint32_t code = error.code & ~kServerSideBit;
    LOG(Log::FLT, "RoboClient : ERROR: %i %i %i", serverSide ? 1 : 0, static_cast<int>(error.kind),
        static_cast<int>(code));
    RefObj::Ptr<Event> event(new ClientEvent(EventType::Error));
    event->addHeaderBool("ServerSide", serverSide);
    event->addHeaderU64("OpCode", error.kind);
    event->addHeader("OpInfo", error.detail);
    event->addHeaderU64("ErrCode", code);
    event->addHeader("ErrInfo", error.message);
    Event::post(event);
}

// ---- robot operations

void RoboClient::holdServiceReading(bool held)
{
    DVL::UI::NetClient* nc = netClient();
    if (nc && nc->core())
        nc->core()->holdReading(held);
}

void RoboClient::hangupAllCall()
{
    LOG(Log::INF, "RoboClient::hangupAllCall()");
}

void RoboClient::startCall(uint64_t persona, const std::string& number)
{
    LOG(Log::INF, "RoboClient::startCall(%" PRIu64 ", \"%s\")", persona, number.c_str());
}

void RoboClient::startMeeting(uint64_t persona)
{
    LOG(Log::INF, "RoboClient::startMeeting(%" PRIu64 ")", persona);
}

void RoboClient::joinMeeting(uint64_t persona, uint64_t owner, const std::string& did)
{
    LOG(Log::INF, "RoboClient::joinMeeting(%" PRIu64 ", %" PRIu64 ", \"%s\")", persona, owner, did.c_str());
}

void RoboClient::answerCall(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::answerCall(%u)", callId);
}

void RoboClient::hangupCall(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::hangupCall(%u)", callId);
}

void RoboClient::playFile(uint32_t callId, const std::vector<std::string>& files)
{
    LOG(Log::INF, "RoboClient::playFile(%u, %s)", callId, quotedList(files).c_str());
}

void RoboClient::playCtl(uint32_t callId, const std::string& command, const std::string& param)
{
    LOG(Log::INF, "RoboClient::playCtl(%u, \"%s\", \"%s\")", callId, command.c_str(), param.c_str());
}

void RoboClient::recordFile(uint32_t callId, const std::string& file, const std::string& options)
{
    LOG(Log::INF, "RoboClient::recordFile(%u, \"%s\", \"%s\")", callId, file.c_str(), options.c_str());
}

void RoboClient::listenAudio(uint32_t callId, uint32_t samples, const std::string& format)
{
    LOG(Log::INF, "RoboClient::listenAudio(%u, %u, \"%s\")", callId, samples, format.c_str());
}

void RoboClient::listenDTMF(uint32_t callId)
{
    LOG(Log::INF, "RoboClient::listenDTMF(%u)", callId);
}

void RoboClient::mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format,
                            uint32_t rate)
{
    LOG(Log::INF, "RoboClient::mediaProxy(%u, \"%s\", %u, %u, %u)", callId, command.c_str(), samples, format, rate);
}

void RoboClient::sendDTMF(uint32_t callId, const std::string& digits)
{
    LOG(Log::INF, "RoboClient::sendDTMF(%u, \"%s\")", callId, digits.c_str());
}

void RoboClient::sendRT(uint32_t callId, const std::string& command)
{
    LOG(Log::INF, "RoboClient::sendRT(%u, \"%s\")", callId, command.c_str());
}

void RoboClient::sendMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& json)
{
    LOG(Log::INF, "RoboClient::sendMessage(%" PRIu64 ", \"%s\", %u, \"%s\")", persona, chat.c_str(), contextId,
        json.c_str());
}

void RoboClient::forwardMessage(uint64_t persona, uint64_t msgId, const std::string& fromChat,
                                const std::string& toChat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::forwardMessage(%" PRIu64 ", %" PRIu64 ", \"%s\", \"%s\", %u)", persona, msgId,
        fromChat.c_str(), toChat.c_str(), contextId);
}

void RoboClient::getMessageStatus(uint64_t persona, uint64_t msgOID, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getMessageStatus(%" PRIu64 ", %" PRIu64 ", \"%s\", %u)", persona, msgOID,
        chat.c_str(), contextId);
}

void RoboClient::deleteMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::deleteMessage(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(), msgId,
        contextId);
}

void RoboClient::wipeMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::wipeMessage(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(), msgId,
        contextId);
}

void RoboClient::typingIndicator(uint64_t persona, const std::string& chat, uint32_t timeout, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::typingIndicator(%" PRIu64 ", \"%s\", %u, %u)", persona, chat.c_str(), timeout,
        contextId);
}

void RoboClient::openChat(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::openChat(%" PRIu64 ", \"%s\", %u)", persona, chat.c_str(), contextId);
}

void RoboClient::getChatTitle(uint64_t persona, const std::string& chat, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getChatTitle(%" PRIu64 ", \"%s\", %u)", persona, chat.c_str(), contextId);
}

void RoboClient::getHistoryItem(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getHistoryItem(%" PRIu64 ", \"%s\", %" PRIu64 ", %u)", persona, chat.c_str(),
        origMsg, contextId);
}

void RoboClient::getHistoryBulk(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId,
                                uint32_t limit)
{
    LOG(Log::INF, "RoboClient::getHistoryBulk(%" PRIu64 ", \"%s\", %" PRIu64 ", %u, %u)", persona, chat.c_str(),
        origMsg, contextId, limit);
}

void RoboClient::getContact(uint64_t persona, uint64_t uid, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::getContact(%" PRIu64 ", %" PRIu64 ", %u)", persona, uid, contextId);
}

void RoboClient::meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId)
{
    LOG(Log::INF, "RoboClient::meetingInvite(%" PRIu64 ", \"%s\", %" PRIu64 ")", persona, action.c_str(), meetingId);
}

void RoboClient::lookupPhoneNumber(const std::string& number, uint32_t contextId)
{
    LOG(Log::INF, "RoboClient::lookupPhoneNumber(\"%s\", %u)", number.c_str(), contextId);
}

void RoboClient::createTimer(uint32_t id, uint32_t callId, const std::string& chatId, uint32_t interval)
{
    LOG(Log::INF, "RoboClient::createTimer(%u, %u, \"%s\", %u)", id, callId, chatId.c_str(), interval);
}

void RoboClient::deleteTimer(uint32_t id)
{
    LOG(Log::INF, "RoboClient::deleteTimer(%u)", id);
}

void RoboClient::delay(uint32_t callId, uint32_t milliseconds)
{
    LOG(Log::INF, "RoboClient::delay(%u, %u)", callId, milliseconds);
}
