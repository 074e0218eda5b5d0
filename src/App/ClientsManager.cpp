#include "App/ClientsManager.h"

#include "Events/AnswerLedger.h"
#include "Log/Log.h"
#include "App/NetThread.h"
#include "Robot/RoboClient.h"
#include "App/UIThread.h"

namespace {
// Option word of the robot's connection: bits 0, 2, 3 and 4.
constexpr uint32_t kConnectOptions = 29;
} // namespace

ClientsManager::ClientsManager() = default;

ClientsManager::~ClientsManager()
{
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_client.reset();
}

void ClientsManager::connect(const char* command, const std::string& sbc, const std::string& login,
                             const std::string& token, const std::vector<uint32_t>& personas)
{
    ASSERT_ON(UIThread::loop());
    if (m_givenUp.load()) {
        LOG(Log::FLT, "The connection is not made: %s", kStopped);
        RoboClient::postError(false, 0, command, 0, kStopped);
        return;
    }
    // A client that gave up (a connection refused for good) tries no more:
    // it goes, as RECONNECT's does, and the new one takes its place.
    if (m_client && (m_client->flags() & DVL::UI::AClient::AUTO_RECONNECT) == 0)
        drop();
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_client) {
        LOG(Log::WRN, "Connection already exists");
        RoboClient::postError(false, 0, "CONNECT", 0, "Connection already exists");
        return;
    }
    DVL::UI::ConnectionSettings settings;
    settings.serviceUrl = sbc;
    settings.loginFlag = true;
    settings.login = login;
    settings.accessToken = token;
    settings.options = kConnectOptions;
    const auto logConnect = [&settings] {
        // The access token is a secret: it never goes to the log.
        LOG(Log::INF, "RoboClient::connect(\"%s\", \"%s\", login flag %d, options %u, reconnect %d)",
            settings.serviceUrl.c_str(), settings.login.c_str(), settings.loginFlag ? 1 : 0, settings.options, 1);
    };
    if (!NetThread::instance()) {
        logConnect();
        LOG(Log::PNC, "No NET loop: the connection is not started");
        return;
    }
    // The holder keeps the creation reference: the client goes once the
    // holder and every call posted to it have let go.
    m_client.attach(RoboClient::create(m_timings));
    m_client->setPersonas(personas);
    logConnect();
    m_client->connect(settings, true);
    if (m_serviceHeld)
        m_client->holdServiceReading(true);
}

void ClientsManager::drop()
{
    ASSERT_ON(UIThread::loop());
    RefObj::Ptr<RoboClient> client;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        client = std::move(m_client);
    }
    // Outside the mutex: the session's end waits for the NET loop, and the
    // main thread may meanwhile ask whether calls are left (none are).
    if (client)
        client->endSession();
    // What the session's end did not answer (a look-up whose answer is out,
    // say) is answered now, before the next session's commands run.
    if (AnswerLedger* answers = AnswerLedger::instance())
        answers->settleAll(AnswerLedger::kSessionEnded);
}

void ClientsManager::giveUpCommands() noexcept
{
    if (!m_givenUp.exchange(true))
        LOG(Log::WRN, "The commands not run yet are given up: each is answered that %s", kStopped);
}

void ClientsManager::shutdown()
{
    ASSERT_ON(UIThread::loop());
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_client)
        m_client->hangupAllCall();
}

void ClientsManager::holdServiceReading(bool held)
{
    ASSERT_ON(UIThread::loop());
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_serviceHeld = held;
    if (m_client)
        m_client->holdServiceReading(held);
}

bool ClientsManager::hasActiveCalls()
{
    ASSERT_ON(m_main);
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_client && m_client->hasActiveCalls();
}

bool ClientsManager::owesMessages(Messages which) const
{
    ASSERT_ON(UIThread::loop());
    // Only this loop changes the holder: no lock is needed to read it here.
    if (!m_client)
        return false;
    return which == Messages::All ? m_client->owesMessages() : m_client->owesSentMessages();
}

void ClientsManager::run(std::function<void(RoboClient&)> step, RoboClient::Refusal refuse, Needs needs,
                         RoboClient::Wait wait)
{
    ASSERT_ON(UIThread::loop());
    // Only this loop changes the holder: no lock is needed to read it here.
    // The reference keeps the client while the step runs.
    const RefObj::Ptr<RoboClient> client = m_client;
    if (m_givenUp.load()) {
        refuse(kStopped);
        return;
    }
    if (!client) {
        LOG(Log::FLT, "Connection does not exist");
        refuse(kNotConnected);
        return;
    }
    if (needs == Needs::Client) {
        step(*client);
        return;
    }
    // The waiting step holds no reference: the client refuses what still
    // waits when it goes.
    RoboClient* target = client.get();
    client->whenLoggedIn([target, step = std::move(step)] { step(*target); }, std::move(refuse), std::move(wait),
                         needs == Needs::Message);
}
