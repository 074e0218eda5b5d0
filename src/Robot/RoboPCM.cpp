/*
 * Connects the client model's phone calls to the robot's events. A call enters the map through
 * startCall or onNewcall, both by way of addCall, and is announced only once it is stored there.
 * From then on state changes are handed to its RoboCall, until onCallClosed takes it out again.
 * The flag that other threads read is a snapshot, which refreshActive renews after state changes,
 * hangups and closings.
 */
#include "Robot/RoboPCM.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Robot/RoboCall.h"
#include "Robot/RoboClient.h"
#include "Robot/RoboVoIP.h"
#include "ZWT/ChatID.h"

#include <boost/asio/io_context.hpp>

RoboPCM::RoboPCM(DVL::UI::NetClient& netClient, RoboClient* client, boost::asio::io_context& ui)
    : DVL::UI::APhoneCallManager(netClient), m_client(client), m_ui(ui)
{
    LOG(Log::MA1, "RoboPCM[%p]::RoboPCM()", static_cast<void*>(this));
}

RoboPCM::~RoboPCM()
{
    // A RoboCall looks at the map as it is destroyed, so the calls must go while m_calls is still
    // a live member, not during its own destruction.
    dropCalls();
    LOG(Log::MA1, "RoboPCM[%p]::~RoboPCM()", static_cast<void*>(this));
}

RoboCall* RoboPCM::findCall(uint32_t callId) const
{
    ASSERT_ON(m_ui);
    const auto it = m_calls.find(callId);
    if (it != m_calls.end())
        return it->second.get();
    // A state change of a call that onNewcall turned down ends here too, so this message does not
    // always mean a wrong id in a robot command.
    LOG(Log::FLT, "Couldn't find call ID %u", callId);
    return nullptr;
}

bool RoboPCM::addCall(DVL::UI::PhoneCall& call)
{
    ASSERT_ON(m_ui);
    const uint32_t id = call.localNumber();
    // Checked before emplace, because make_unique would otherwise build a second RoboCall for a
    // taken id just to destroy it. The stored call stays as it is.
    if (m_calls.count(id) != 0) {
        LOG(Log::WRN, "Could not place new call #%u, alredy exists", id);
        return false;
    }
    m_calls.emplace(id, std::make_unique<RoboCall>(*this, call));
    return true;
}

void RoboPCM::startCall(const DVL::UI::OutCallRequest& request)
{
    ASSERT_ON(m_ui);
    DVL::UI::PhoneCall* call = startOutCall(request, 0, std::string());
    if (!call || !addCall(*call))
        return;
    // addCall has just stored the call under this number, so at() finds it. The mark is set before
    // CallOutgoing is posted.
    m_calls.at(call->localNumber())->markPlaced();
    postNewCall(EventType::CallOutgoing, *call, false);
}

void RoboPCM::hangupAll()
{
    ASSERT_ON(m_ui);
    // hangup must not take entries out of m_calls while this loop runs: erasing the current one
    // would invalidate the loop's iterator.
    for (auto& [id, call] : m_calls)
        call->hangup();
    refreshActive();
}

void RoboPCM::endCalls()
{
    ASSERT_ON(m_ui);
    for (auto& [id, call] : m_calls)
        call->onSessionEnded();
}

bool RoboPCM::hasActiveCalls() const
{
    ASSERT_ON(m_ui);
    for (const auto& [id, call] : m_calls)
        if (call->isActive())
            return true;
    return false;
}

void RoboPCM::refreshActive()
{
    // hasActiveCalls walks the map, which belongs to the UI thread, so other threads get this
    // atomic copy instead.
    m_active.store(hasActiveCalls());
}

void RoboPCM::detachClient()
{
    ASSERT_ON(m_ui);
    // With a null client onNewcall turns new calls down, and with the map emptied, reports about
    // the old calls find no RoboCall.
    m_client = nullptr;
    dropCalls();
    refreshActive();
}

void RoboPCM::dropCalls()
{
    // A call stops its leg as it goes, and looks at the map then: it must
    // find it whole.
    std::map<uint32_t, std::unique_ptr<RoboCall>> calls;
    calls.swap(m_calls);
    calls.clear();
}

void RoboPCM::onNewcall(DVL::UI::PhoneCall& call)
{
    ASSERT_ON(m_ui);
    const DVL::UI::PhoneCallInfo& info = call.info();
    LOG(Log::DBG, ">>>>> RoboPCM::onNewcall #%u : %d, %d", call.localNumber(), static_cast<int>(call.highestStatus()),
        call.has(DVL::UI::PhoneCall::chatCall) ? 1 : 0);
    LOG(Log::DBG, "LocalUID:  %lu", info.LocalUID);
    LOG(Log::DBG, "RemoteUID: %lu", info.RemoteUID);
    if (!m_client || !m_client->acceptsPersona(static_cast<uint32_t>(info.LocalUID)))
        return;
    if (!addCall(call))
        return;
    postNewCall(EventType::CallIncoming, call, true);
}

void RoboPCM::onCallStateChanged(DVL::UI::PhoneCall& call, bool infoChanged)
{
    ASSERT_ON(m_ui);
    const DVL::UI::PhoneCallInfo& info = call.info();
    LOG(Log::DBG, ">>>>> RoboPCM::onCallStateChanged #%u : %d : %d : %d", call.localNumber(),
        static_cast<int>(call.highestStatus()), infoChanged ? 1 : 0, call.has(DVL::UI::PhoneCall::mediaActive) ? 1 : 0);
    LOG(Log::DBG, "LocalUID:    %lu", info.LocalUID);
    LOG(Log::DBG, "LocalNumber  %s", info.LocalNumber.c_str());
    LOG(Log::DBG, "RemoteUID:   %lu", info.RemoteUID);
    LOG(Log::DBG, "RemoteNumber %s", info.RemoteNumber.c_str());
    LOG(Log::DBG, "IsChatCall   %d", call.has(DVL::UI::PhoneCall::chatCall) ? 1 : 0);
    if (RoboCall* robo = findCall(call.localNumber()))
        robo->onStateChanged(call, infoChanged);
    refreshActive();
}

void RoboPCM::onCallClosed(DVL::UI::PhoneCall& call)
{
    ASSERT_ON(m_ui);
    LOG(Log::DBG, ">>>>> RoboPCM::onCallClosed #%u", call.localNumber());
    const auto it = m_calls.find(call.localNumber());
    if (it == m_calls.end())
        return;
    // The call leaves the map before its end is reported, so that nothing
    // the event sets off finds it half closed.
    const std::unique_ptr<RoboCall> closed = std::move(it->second);
    // The local pointer keeps the RoboCall alive to the end of the function, while refreshActive
    // already counts the calls without it.
    m_calls.erase(it);
    closed->onClosed();
    refreshActive();
}

void RoboPCM::postNewCall(uint32_t type, DVL::UI::PhoneCall& call, bool incoming) const
{
    const DVL::UI::PhoneCallInfo& info = call.info();
    RefObj::Ptr<Event> event = makeRef<CallEvent>(type, call.localNumber());
    event->setPersonaUid(info.LocalUID);
    event->addHeaderU64("LocalUID", info.LocalUID);
    event->addHeader("LocalNumber", info.LocalNumber);
    if (incoming) {
        const DVL::UI::APersona* persona = m_client ? m_client->findPersona(info.LocalUID) : nullptr;
        const DVL::UI::AUser* me = persona ? persona->me() : nullptr;
        // LocalName is sent for each incoming call; it is empty when the client, the persona, its
        // user or that user's info is not there.
        event->addHeader("LocalName", me && me->info() ? me->info()->profile().name : std::string());
    }
    event->addHeaderU64("RemoteUID", info.RemoteUID);
    event->addHeader("RemoteNumber", info.RemoteNumber);
    event->addHeader("RemoteName", info.RemoteName);
    const ZWT::ChatID chat = ZWT::ChatID::privateChat(info.LocalUID, info.RemoteUID);
    event->addHeaderChatId("PrivateChatID", chat.bytes());
    // The header is left out rather than sent as false, and CallOutgoing does not carry it even
    // for a chat call.
    if (incoming && call.has(DVL::UI::PhoneCall::chatCall))
        event->addHeaderBool("ChatCall", true);
    Event::post(event);
}
