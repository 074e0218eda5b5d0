// An account's gate for model requests: held while the account has no
// usable channel, sent in arrival order once it has, aborted at a
// disconnection (those that need no channel survive one while suspended),
// and a request that must carry the channel aborted when there is none.
// One table of scripts, each run on the NET thread of a client model.

#include "UIHarness.h"

#include "DVL/UI/Client/ClientRequestsManager.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "ZWT/PKT/CommandPackets.h"
#include "Log/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using DVL::UI::ClientRequestsManager;
using DVL::UI::DVLRequest;
using Journal = std::vector<std::string>;

// Records what happens to it instead of going to the service. A sent
// request stays alive (the test holds it) so that a late cancel can name it.
class Recorded : public DVLRequest
{
public:
    using Live = std::map<std::string, Recorded*>;

    Recorded(DVL::UI::NetClient& nc, const std::string& id, Journal& journal, Live& live)
        : DVLRequest("Recorded", nc, new ZWT::PKT::ObjectInfo(2, 7, ZWT::ChatID(), 0, 0)), m_id(id),
          m_journal(journal), m_live(live)
    {
        if (id[0] == 'b')
            setChannelRequired();
        m_live[id] = this;
    }
    ~Recorded() override { m_live.erase(m_id); }
    void sendOnChannel(uint32_t channel) override
    {
        m_journal.push_back("sent " + m_id + "@" + std::to_string(channel));
        sent = true;
    }
    void onError(const DVL::ProgressStatus& status) override
    {
        m_journal.push_back("aborted " + m_id + " (" + status.text + ")");
    }
    bool sent = false;

private:
    const std::string m_id;
    Journal& m_journal;
    Live& m_live;
};

struct Script
{
    const char* name;
    // Steps: "+u1" adds u1, "+b1" a request bound to the channel, "ready N",
    // "suspend", "resume", "disconnect", "cancel X".
    std::vector<std::string> steps;
    Journal expected;
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

std::vector<Script> scripts()
{
    return {
        {"BeforeAnyChannel", {"+u1", "+b1", "ready 4"}, {"aborted b1 (Command aborted)", "sent u1@4"}},
        {"ReadySendsAtOnce", {"ready 2", "+u1", "+b1"}, {"sent u1@2", "sent b1@2"}},
        {"SuspendedUntilResumed",
         {"ready 2", "suspend", "+u1", "+b2", "resume"},
         {"sent u1@2", "sent b2@2"}},
        {"ResumedWithoutChannelWaitsForOne", {"suspend", "+u1", "resume", "ready 5"}, {"sent u1@5"}},
        {"ReadyClearsTheSuspension", {"ready 1", "suspend", "+u1", "ready 3", "+u2"}, {"sent u1@3", "sent u2@3"}},
        {"DisconnectionAbortsTheHeld",
         {"+u1", "+u2", "disconnect", "ready 1"},
         {"aborted u1 (Command aborted)", "aborted u2 (Command aborted)"}},
        {"DisconnectionWhileSuspendedKeepsTheUnbound",
         {"ready 1", "suspend", "+u1", "+b1", "+u2", "disconnect", "ready 2"},
         {"aborted b1 (Command aborted)", "sent u1@2", "sent u2@2"}},
        {"CancelTakesOnlyAHeldRequest",
         {"ready 1", "+u1", "suspend", "+u2", "cancel u2", "cancel u1", "resume"},
         {"sent u1@1", "aborted u2 (Command aborted)"}},
    };
}

class ClientRequests : public ::testing::TestWithParam<Script>
{
protected:
    uitest::Harness h;
};

TEST_P(ClientRequests, Script)
{
    const Script& script = GetParam();
    support::LogCapture log(Log::WRN);
    const Journal journal = h.net().run([&] {
        Journal out;
        Recorded::Live live; // requests not yet freed, by id
        std::vector<std::unique_ptr<Recorded>> sent;
        {
            ClientRequestsManager manager;
            for (const std::string& step : script.steps) {
                std::istringstream in(step);
                std::string verb, arg;
                in >> verb >> arg;
                if (verb[0] == '+')
                    manager.add(new Recorded(*h.client().netClient(), verb.substr(1), out, live));
                else if (verb == "ready")
                    manager.onChannelReady(std::stoi(arg));
                else if (verb == "suspend")
                    manager.onChannelSuspended();
                else if (verb == "resume")
                    manager.onChannelResumed();
                else if (verb == "disconnect")
                    manager.onClientDisconnected(1001);
                else if (verb == "cancel")
                    manager.cancel(live.at(arg));
                // A sent request belongs to the test from then on.
                for (auto& entry : live) {
                    auto* request = entry.second;
                    if (request->sent && std::none_of(sent.begin(), sent.end(),
                                                      [&](const auto& s) { return s.get() == request; }))
                        sent.emplace_back(request);
                }
            }
            EXPECT_EQ(manager.held(), 0u);
        }
        sent.clear();
        EXPECT_TRUE(live.empty());
        return out;
    });
    EXPECT_EQ(journal, script.expected);
    // A cancel of a request already sent only warns.
    EXPECT_EQ(log.matching("not found for cancel").size(),
              std::string(script.name) == "CancelTakesOnlyAHeldRequest" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientRequests, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
