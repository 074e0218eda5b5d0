// A chat's message store at scale, on the UI loop of a client that is not
// connected (nothing leaves for the network), with the chat holding 1,000,
// 10,000 and 100,000 loaded messages:
// - one live message: a message of another member placed at the newest end
//   and an own message made pending and approved with its server time;
//   goal: at 100,000 at most 1.5x what it costs at 1,000 (no step linear in
//   the messages held);
// - a 100-message page of older history merged at the oldest end, beside
//   the decode of the same page's packets in the same run; goal: at most
//   twice the decode;
// - the memory the store takes per held message (heap bytes), beside the
//   length of the message's text; what it takes beyond the text is a row of
//   the table with a ceiling of 512 bytes (the message object, its share of
//   a segment and of the text's block).
// Each timed batch's messages are taken out again untimed, so the chat
// holds the same number throughout; the chat keeps them all (no bound on
// the messages held: the program's chats have one, RobotChatBench).

#include "PacketDecoder.h"
#include "BenchModel.h"
#include "Table.h"

#include "DVL/Messages.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/ProgressStatus.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/PKT/Packets.h"
#include "support/LoopThread.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace DVL::UI;

constexpr uint64_t kOwn = 1001;
constexpr uint64_t kPeer = 2002;
constexpr uint64_t kBase = uint64_t{1700000000} << 32;
constexpr uint32_t kLiveBatch = 500;
constexpr uint32_t kPage = 100;
const std::string kText = "a message of the chat, of a typical length for a few words";
const ZWT::ChatID kRoom(0x1000000000000001ull, 77);

using BenchClient = bench::ChatsClient;

// A message of the service, as the tasks hand it over (both times alike).
MessageInfo received(uint64_t ts)
{
    RefObj::Ptr<DVL::ChatMessage> core(new DVL::ChatMessage);
    core->chat = DVL::UserChatID{kRoom, kOwn};
    core->senderUid = kPeer;
    core->valueA = core->valueB = ts;
    core->text.assign(kText.data(), static_cast<int32_t>(kText.size()));
    MessageInfo info;
    info.kind = MessageInfo::MESSAGE;
    info.id = ts;
    info.message = core;
    return info;
}

// A client on its own loops and one chat of its persona that holds count
// messages from kBase + 1,000,000 down; removed messages are let go at once.
class Model
{
public:
    explicit Model(uint32_t count)
    {
        ChatMessagesManager::setReleaseScheduler([](NetClient&, uint32_t, std::function<void()> release) { release(); });
        m_ui.run([&] {
            m_client.attach(new BenchClient(m_net.io(), m_ui));
            m_client->init(0, "bench", false);
            APersona* persona = m_client->getPersona(kOwn);
            RefObj::Ptr<AChatInfo> info(new AChatInfo(DVL::UserChatID{kRoom, kOwn}, 2));
            m_chat.attach(new AChat(info.get(), persona));
            // The store at scale: it holds what it is given.
            m_chat->messages().setHeldLimit(0);
            MessagesHistoryChunk& main = m_chat->messages().view().mainChunk();
            const size_t before = mallinfo2().uordblks;
            for (uint32_t i = 0; i < count; ++i)
                main.placeMessage(received(kTop - i), true);
            if (count != 0)
                m_bytesPerMessage = static_cast<double>(mallinfo2().uordblks - before) / count;
        });
    }
    ~Model()
    {
        m_ui.run([&] {
            m_chat.reset();
            m_client->destroy();
            m_client.reset();
        });
        ChatMessagesManager::setReleaseScheduler(nullptr);
    }

    template <class Step>
    auto onUI(Step&& step)
    {
        return m_ui.run([&] { return step(*m_chat); });
    }

    static constexpr uint64_t kTop = kBase + 1000000;
    // Heap bytes that placing the held messages took, per message.
    double bytesPerMessage() const noexcept { return m_bytesPerMessage; }

private:
    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<BenchClient> m_client;
    RefObj::Ptr<AChat> m_chat;
    double m_bytesPerMessage = 0;
};

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One live message: another member's, then an own one sent and approved.
// Per iteration a batch; the batch's messages go again untimed.
void liveMessages(benchmark::State& state, uint32_t held)
{
    Model model(held);
    uint64_t ts = Model::kTop;
    for (auto _ : state) {
        std::vector<MessageInfo> batch;
        for (uint32_t i = 0; i < kLiveBatch; ++i)
            batch.push_back(received(++ts));
        const double elapsed = model.onUI([&](AChat& chat) {
            ChatMessagesManager& store = chat.messages();
            MessageInfo own;
            own.chat = &chat;
            own.kind = MessageInfo::MESSAGE;
            own.sender = kOwn;
            own.text = kText;
            const auto start = std::chrono::steady_clock::now();
            for (const MessageInfo& info : batch) {
                store.receiveMessage(info, false, false);
                AMessage* mine = store.addOutgoingMessage(own, false);
                store.approveMessage(*mine, ++ts);
            }
            const double spent = seconds(start);
            while (store.newest()->id() > Model::kTop)
                store.removeMessage(*store.newest());
            return spent;
        });
        state.SetIterationTime(elapsed);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLiveBatch);
}

void BM_LiveMessage_Held1k(benchmark::State& state) { liveMessages(state, 1000); }
BENCHMARK(BM_LiveMessage_Held1k)->UseManualTime();

void BM_LiveMessage_Own(benchmark::State& state)
{
    liveMessages(state, static_cast<uint32_t>(state.range(0)));
    bench::goal(state, "Held1k", 1.5);
}
BENCHMARK(BM_LiveMessage_Own)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime();

// A page of kPage older messages as the service sends it under a request.
std::vector<std::string> pageBytes()
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < kPage; ++i) {
        ZWT::ChatMessageInfo info;
        info.valueA = info.valueB = kBase + i;
        info.text = kText;
        info.firstPartyUid = kPeer;
        ZWT::PKT::ChatMessage p(kRoom, 3, info);
        p.setFlags(ZWT::PKT::FLAG_REPLY);
        p.setRequestId(1);
        out.emplace_back(p.data(), p.size());
    }
    return out;
}

void BM_PageMerge_Decode(benchmark::State& state)
{
    const std::vector<std::string> page = pageBytes();
    bench::Decoder decoder;
    for (auto _ : state)
        for (const std::string& bytes : page) {
            ZWT::PKT::PacketPtr p = decoder.read(bytes);
            ZWT::ChatMessageInfo info;
            info.readPacket(static_cast<const ZWT::PKT::AMessage&>(*p));
            benchmark::DoNotOptimize(info.text.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}
BENCHMARK(BM_PageMerge_Decode);

// The page merged at the oldest end of the main chunk (its messages, then
// its status), taken out again untimed.
void BM_PageMerge_Own(benchmark::State& state)
{
    Model model(static_cast<uint32_t>(state.range(0)));
    DVL::ProgressStatus done;
    done.status = DVL::ProgressStatus::SUCCESS;
    done.value = kPage;
    done.time = kBase;
    for (auto _ : state) {
        std::vector<MessageInfo> page;
        for (uint32_t i = 0; i < kPage; ++i)
            page.push_back(received(kBase + kPage - i));
        const double elapsed = model.onUI([&](AChat& chat) {
            MessagesHistoryChunk& main = chat.messages().view().mainChunk();
            main.back().quantity = kPage;
            const uint32_t number = main.back().page; // asked for, not sent: page 0
            const auto start = std::chrono::steady_clock::now();
            for (const MessageInfo& info : page)
                main.onPageMessage(-1, info, number);
            main.onPageStatus(-1, done, number);
            const double spent = seconds(start);
            chat.messages().clearHistory(kBase + kPage);
            return spent;
        });
        state.SetIterationTime(elapsed);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPage);
    bench::goal(state, "Decode", 2.0);
}
BENCHMARK(BM_PageMerge_Own)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime();

// Heap bytes per held message beside the bytes of its text.
void BM_HeldMessageMemory(benchmark::State& state)
{
    const auto held = static_cast<uint32_t>(state.range(0));
    double perMessage = 0;
    for (auto _ : state) {
        Model model(held);
        perMessage = model.bytesPerMessage();
    }
    state.counters["bytes/message"] = perMessage;
    state.counters["text bytes/message"] = static_cast<double>(kText.size());
    state.counters["bytes beyond the text/message"] = perMessage - static_cast<double>(kText.size());
    bench::atMost(state, "bytes beyond the text/message", 512);
}
BENCHMARK(BM_HeldMessageMemory)->Arg(1000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
