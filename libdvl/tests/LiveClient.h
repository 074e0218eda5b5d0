#pragma once
// A DVL::Client on a NET loop thread of its own, recording what its
// listener hears, for tests against real peers (the service stand-in,
// openssl s_server, tinyproxy).

#include "SessionHarness.h"

#include "DVL/Client.h"
#include "support/LoopThread.h"
#include "support/WaitUntil.h"

#include <memory>
#include <string>

namespace dvltest {

class LiveClient
{
public:
    explicit LiveClient(const std::string& version = "");
    ~LiveClient();

    DVL::Client& client() { return *m_client; }
    Calls& calls() { return *m_calls; }
    support::LoopThread& loop() { return m_loop; }

    // Settings of login name "alice" with the given token.
    static DVL::UI::ConnectionSettings settings(const std::string& url, const std::string& token = "tok-alice");
    // The state the listener was told last (0 before any).
    uint32_t state() const;
    // Waits for a listener line starting with prefix; false at the deadline.
    bool waitFor(const std::string& prefix, size_t count = 1);
    // Closes, waits for state 0, and drops the facade.
    void shutdown();

private:
    std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
    support::LoopThread m_loop;
    RefObj::Ptr<DVL::Client> m_client;
};

} // namespace dvltest
