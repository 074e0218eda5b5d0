/*
 * Runs a DVL::Client on its own loop thread and lets a test follow it through the recorded
 * listener lines, from which state() and waitFor() get their answers; shutdown() must close first,
 * then drop the facade, then wait for the listener's release on the loop.
 */
#include "LiveClient.h"

namespace dvltest {

LiveClient::LiveClient(const std::string& version)
{
    registerTables();
    m_client = RefObj::Ptr<DVL::Client>(new DVL::Client(m_loop.io(), new RecordingListener(m_calls), version));
}

LiveClient::~LiveClient()
{
    shutdown();
}

DVL::UI::ConnectionSettings LiveClient::settings(const std::string& url, const std::string& token)
{
    DVL::UI::ConnectionSettings s;
    s.serviceUrl = url;
    s.loginFlag = true;
    s.login = "alice";
    s.accessToken = token;
    s.options = 29;
    return s;
}

uint32_t LiveClient::state() const
{
    const std::vector<std::string> states = m_calls->starting("state(");
    // Skips the 6 characters of "state("; stoul stops at the closing bracket.
    return states.empty() ? 0 : static_cast<uint32_t>(std::stoul(states.back().substr(6)));
}

bool LiveClient::waitFor(const std::string& prefix, size_t count)
{
    return support::waitUntil([&] { return m_calls->count(prefix) >= count; });
}

void LiveClient::shutdown()
{
    // Makes a second call harmless, as when the destructor follows an explicit shutdown.
    if (!m_client)
        return;
    m_client->close();
    support::waitUntil([&] { return state() == 0; });
    m_client.reset();
    support::waitUntil([&] {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        return m_calls->released;
    });
}

} // namespace dvltest
