/*
 * Runs a client model on its NET and UI loops for tests and turns its state into text and counts
 * that a test can compare. The constructor fills the packet tables, then creates and initialises
 * the client on the UI thread. Later steps and the teardown go through the same thread, and each
 * call waits for its step to end. The verbose log is switched on by a static initialiser, before
 * main starts.
 */
#include "UIHarness.h"

#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatActions.h"

#include "ASIO/IOStream.h"
#include "DVL/BaseRequest.h"
#include "DVL/Client.h"
#include "DVL/Protocol.h"
#include "ZWT/BaseProtocol.h"
#include "support/ServicePeer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace uitest {

namespace {

// The high 32 bits come first and the low 32 bits follow the dot as a plain number without
// padding: (5 << 32) + 7 gives "5.7".
std::string timeText(uint64_t ts) { return std::to_string(ts >> 32) + "." + std::to_string(static_cast<uint32_t>(ts)); }

std::string textOf(const Utils::SharedString& text)
{
    // The explicit length keeps a zero byte inside the text from cutting it short.
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

// What the action was given, as the tests write it.
std::string argumentsOf(const DVL::UI::ChatAction& a)
{
    using namespace DVL::UI;
    // The first cast that succeeds decides the text, so an action class derived from another one
    // in this chain has to be tested before its base.
    if (auto* x = dynamic_cast<const SendNotificationAction*>(&a))
        return x->text() + (x->isSilent() ? " silent" : "");
    if (auto* x = dynamic_cast<const ConfigChatAction*>(&a))
        return x->mute() ? "mute=1" : "mute=0";
    if (auto* x = dynamic_cast<const MUDAction*>(&a))
        return timeText(x->messageTime()) + " " + textOf(x->text());
    if (auto* x = dynamic_cast<const PublishMessageAction*>(&a))
        return timeText(x->messageTime());
    if (auto* x = dynamic_cast<const WipeMessageAction*>(&a))
        return timeText(x->messageTime()) + (x->isScheduled() ? " scheduled" : "");
    if (auto* x = dynamic_cast<const MarkAsUnread*>(&a))
        return timeText(x->messageTime());
    if (auto* x = dynamic_cast<const MRSAction*>(&a))
        return timeText(x->time());
    if (auto* x = dynamic_cast<const RenameChatAction*>(&a))
        return x->subject();
    if (auto* x = dynamic_cast<const UpdateChatAction*>(&a))
        return x->subject() + "|" + x->info();
    if (auto* x = dynamic_cast<const JoinChatAction*>(&a))
        return std::to_string(x->uid());
    if (auto* x = dynamic_cast<const KickChatMemberAction*>(&a))
        return std::to_string(x->uid());
    if (auto* x = dynamic_cast<const ShareHistoryAction*>(&a))
        return std::to_string(x->uid());
    // State 0 gives no text, so such an action is listed with empty brackets.
    if (auto* x = dynamic_cast<const SyncCallAction*>(&a))
        return x->state() ? "state=" + std::to_string(x->state()) : std::string();
    if (auto* x = dynamic_cast<const TransferCallAction*>(&a))
        return std::to_string(x->callId());
    if (auto* x = dynamic_cast<const VoiceMessageStartAction*>(&a))
        return "mode=" + std::to_string(x->mode());
    if (auto* x = dynamic_cast<const ChatMessageAction*>(&a))
        return timeText(x->message()->id());
    // An action type without a branch above still appears in the queue listing, with its name and
    // empty brackets.
    return {};
}

} // namespace

std::vector<std::string> queuedActions(const DVL::UI::AChat& chat)
{
    std::vector<std::string> out;
    for (DVL::UI::ChatAction* action = chat.firstAction(); action; action = action->next)
        out.push_back(std::string(action->name()) + "(" + argumentsOf(*action) + ")");
    return out;
}

LiveCounts LiveCounts::now()
{
    // The values are matched to the fields by position, so this order must follow the declaration
    // in LiveCounts.
    return {DVL::UI::AClient::liveCount(), DVL::UI::NetClient::liveCount(), DVL::UI::BasePersona::liveCount(),
            DVL::BaseRequest::liveCount()};
}

DVL::UI::ClientTimings shortReconnects()
{
    // Successive losses wait 10, 15, 20, 25 and 30 ms, then stay at 30.
    DVL::UI::ClientTimings t;
    t.reconnectFirstMs = 10;
    t.reconnectStepMs = 5;
    t.reconnectMaxMs = 30;
    return t;
}

void fillPacketTables()
{
    // What the start-up registry does in the program.
    static std::once_flag once;
    // Several harnesses may be built in one process; later calls skip the registration, and a
    // concurrent one waits until the first has finished.
    std::call_once(once, [] {
        ZWT::registerPacketFactories();
        DVL::Protocol::registerProcessors();
    });
}

Harness::Harness(TestClient::ResolverFactory resolvers, TestClient::ModelFactories models)
{
    fillPacketTables();
    m_ui.run([&] {
        m_client.attach(new TestClient(m_net.io(), m_ui, std::move(resolvers), std::move(models)));
        m_client->init(0, "harness", false);
    });
}

Harness::~Harness() { close(); }

void Harness::onUI(const std::function<void(TestClient&)>& step)
{
    // The step is captured by reference, which holds because run() returns only after the closure
    // has ended.
    m_ui.run([&] { step(*m_client); });
}

void Harness::close()
{
    // The destructor calls this again after a test has closed the client itself; the empty pointer
    // makes the second call do nothing.
    if (!m_client)
        return;
    m_ui.run([&] {
        m_client->destroy();
        m_client.reset();
    });
}

void closeWhileTheServiceReadsNothing(Harness& h, support::ServicePeer& peer)
{
    peer.command(R"({"cmd":"stall"})");
    peer.command(R"({"cmd":"ping","count":3000,"pad":4000})");
    DVL::UI::NetClient* nc = h.client().netClient();
    // On a timeout the assertion returns from this function only, so the close below is skipped
    // and left to the harness's destructor.
    ASSERT_TRUE(support::waitUntil([&] {
        unsigned queued = 0;
        // The counter is read on the NET thread, and run() has filled the local before it is
        // compared.
        h.net().run([&] { queued = nc->core()->impl().transport().connection()->getOutputBytes(); });
        return queued > (1u << 20);
    }));
    h.close();
}

DVL::UI::ConnectionSettings Harness::settings(uint16_t port, const std::string& login, const std::string& token)
{
    DVL::UI::ConnectionSettings s;
    s.serviceUrl = "ws://127.0.0.1:" + std::to_string(port) + "/";
    s.loginFlag = true;
    s.login = login;
    s.accessToken = token;
    s.deviceUid = "device-1";
    s.options = 29;
    return s;
}

} // namespace uitest

#include "Log/ConsoleHandler.h"
#include "Log/Logger.h"

#include <cstdlib>

namespace {

// UI_TEST_LOG=1 shows the client model's whole log on standard error.
const bool g_verbose = [] {
    // Only the presence of the variable counts, so a value of 0 turns the log on too.
    if (std::getenv("UI_TEST_LOG") == nullptr)
        return false;
    Log::Logger::instance();
    auto* handler = new Log::ConsoleHandler("stderr");
    handler->setMask(0xFFFFFFFF);
    Log::Logger::addHandler(handler);
    return true;
}();

} // namespace
