// Reconciling a persona's 1,000 scheduled messages: one load's answer
// applied message by message, then its end, which drops the messages the
// service no longer lists. Two lists take turns: 900 messages in both
// (every other one with a new update id each time), 100 only in one, so
// that every load adds 100, updates 450, leaves 450 untouched and removes
// 100. The removed messages' release (a later UI turn) is part of the cost.
//
// The client's network loop runs on a thread of its own, as in the
// process; the benchmark's thread stands for the UI thread.
//
// Reported: listed messages per second.
#include "QuietLog.h"
#include "Table.h"
#include "support/LoopThread.h"

#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Chats/ScheduledMessages.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kListed = 1000, kCommon = 900, kChats = 20;
constexpr uint64_t kPersona = 1001;

// The persona's chats list, empty: the chats the messages belong to are not
// open, as in a process that has not shown them.
class NoChats : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;
    DVL::UI::AChat* createChat(DVL::UI::AChatInfo*) override { return nullptr; }
};

class BenchPersona : public DVL::UI::APersona
{
public:
    using APersona::APersona;

protected:
    DVL::UI::BaseChatsList* createChatsList() override { return new NoChats(netClient()); }
};

// A client with the persona whose messages are reconciled, whose UI turns
// run when the benchmark says (posts come from the network thread too).
class QuietClient : public DVL::UI::AClient, public RefObj
{
public:
    explicit QuietClient(boost::asio::io_context& io) : AClient(io, 0, "bench") {}
    DVL::UI::APersona* createPersona(uint64_t account) override { return new BenchPersona(*netClient(), account); }
    void postToUI(std::function<void()> closure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_later.push_back(std::move(closure));
    }
    void onConnectionChanged(int) override {}
    void onError(const DVL::Error&) override {}
    // Runs what was posted so far; returns whether anything ran.
    bool runLater()
    {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            now.swap(m_later);
        }
        for (auto& closure : now)
            closure();
        return !now.empty();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_later;
};

// The answer of one load: the service's copies as the load request posts them.
std::vector<DVL::UI::MessageInfo> answer(bool second)
{
    std::vector<DVL::UI::MessageInfo> out;
    for (uint32_t i = 0; i < kListed; ++i) {
        const uint32_t n = i < kCommon ? i : i + (second ? kListed : 0);
        RefObj::Ptr<DVL::ChatMessage> core(new DVL::ChatMessage());
        core->chat = DVL::UserChatID{ZWT::ChatID(0x1000000000000000ull | (n % kChats), 7), kPersona};
        core->valueA = (uint64_t(1700000000 + n) << 32) | n;
        core->valueB = core->valueA + (second && n % 2 == 0 ? 1 : 0);
        core->senderUid = kPersona;
        core->scheduledTime = 1800000000 + (n * 7919) % 100000;
        core->text = Utils::SharedString("see you later");
        DVL::UI::MessageInfo info;
        info.chatId = core->chat;
        info.kind = DVL::UI::MessageInfo::MESSAGE;
        info.id = core->valueA;
        info.message = core;
        out.push_back(std::move(info));
    }
    return out;
}

void BM_ScheduledReconcile_Own(benchmark::State& state)
{
    // Every load sends a request that the benchmark answers itself; the
    // real ones stay pending and are aborted, each with a warning, when the
    // client and its network loop go. (In the loop nothing logs at the
    // levels the logger takes by default.)
    bench::QuietLog quiet;
    support::LoopThread net;
    RefObj::Ptr<QuietClient> client(new QuietClient(net.io()));
    // Each change a load makes is told to the message's chat, looked up in
    // the persona's list.
    client->getPersona(kPersona);
    const std::vector<DVL::UI::MessageInfo> answers[2] = {answer(false), answer(true)};
    {
        DVL::UI::ScheduledMessageManager manager(*client->netClient(), kPersona);
        manager.onReady(0); // the first load is under way
        size_t turn = 0;
        for (auto _ : state) {
            manager.onChangedEvent(); // the next load starts when this one ends
            for (const DVL::UI::MessageInfo& info : answers[turn % 2])
                manager.onLoadedMessage(info);
            manager.onLoaded();
            client->runLater();
            ++turn;
        }
        benchmark::DoNotOptimize(manager.confirmedCount());
        if (manager.confirmedCount() != kListed)
            state.SkipWithError("the list did not settle at 1,000 messages");
    }
    client->destroy();
    net.run([] {}); // the network thread's steps of the loads are done
    while (client->runLater()) {
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kListed));
}
BENCHMARK(BM_ScheduledReconcile_Own)->Unit(benchmark::kMicrosecond);

} // namespace
