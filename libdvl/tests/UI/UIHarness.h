#pragma once
// A client model on real NET and UI loop threads, for tests: a small
// application client (TestClient) that records its slots, personas with a
// plain chats list, and helpers to run steps on either thread.

#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Chats/PersonalInvite.h"
#include "support/LoopThread.h"
#include "support/WaitUntil.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace support {
class ServicePeer;
} // namespace support

namespace uitest {

// A chat's queued actions as "Name(args)", first to last (UI thread).
std::vector<std::string> queuedActions(const DVL::UI::AChat& chat);

// An uploader filed under a key, without a message or a transfer: for the
// client's map and the routing of uploader events.
class KeyedUploader : public DVL::UI::AttachmentUploader
{
public:
    KeyedUploader(uint32_t clientNumber, uint64_t key) : AttachmentUploader(nullptr, clientNumber, nullptr)
    {
        setKey(key);
    }
    void stop() override {}

protected:
    void doStart() override {}
};

// A message of that id, outside any chat (for downloaders).
inline DVL::UI::AMessage* looseMessage(uint64_t id)
{
    DVL::UI::MessageInfo info;
    info.kind = DVL::UI::MessageInfo::MESSAGE;
    info.id = id;
    return new DVL::UI::AMessage(info);
}

// The chats list of the test personas.
class TestChatsList : public DVL::UI::AChatsList
{
public:
    using AChatsList::AChatsList;

    DVL::UI::AChat* createChat(DVL::UI::AChatInfo* info) override { return new DVL::UI::AChat(info, owner()); }
};

// The users list of the test personas: counts the user infos it applied
// (each one calls exactly one of the three hooks).
class TestUsersList : public DVL::UI::AUsersList
{
public:
    using AUsersList::AUsersList;

    std::atomic<uint32_t> infoSyncs{0};

protected:
    void onRosterUserAdded(DVL::UI::AUser*) override { ++infoSyncs; }
    void onUserChanged(DVL::UI::AUser*) override { ++infoSyncs; }
    void onTmpUserAdded(DVL::UI::AUser*) override { ++infoSyncs; }
};

class TestPersona : public DVL::UI::APersona
{
public:
    using APersona::APersona;

protected:
    DVL::UI::AUsersList* createUsersList() override { return new TestUsersList(netClient(), clientNumber()); }
    DVL::UI::BaseChatsList* createChatsList() override { return new TestChatsList(netClient()); }
};

class TestClient : public DVL::UI::AClient, public RefObj
{
public:
    using ResolverFactory = std::function<DVL::UI::Resolver*(DVL::UI::NetClient&)>;
    // The account information and products manager the client makes (none
    // when a factory is empty), and its personas (TestPersona when empty).
    struct ModelFactories
    {
        std::function<DVL::UI::AccountInfo*(DVL::UI::NetClient&)> accountInfo;
        std::function<DVL::UI::ProductsManager*(DVL::UI::NetClient&)> products;
        std::function<DVL::UI::APersona*(DVL::UI::NetClient&, uint64_t)> persona;
        std::function<DVL::UI::APhoneCallManager*(DVL::UI::NetClient&)> phoneCalls;
        std::function<DVL::UI::ANLCache*(DVL::UI::NetClient&)> nlCache;
        std::function<DVL::UI::APhoneNumberManager*(DVL::UI::NetClient&)> phoneNumbers;
    };

    TestClient(boost::asio::io_context& net, support::LoopThread& ui, ResolverFactory resolvers = nullptr,
               ModelFactories models = {})
        : AClient(net, 3, "TestClient"), m_ui(ui), m_resolvers(std::move(resolvers)), m_models(std::move(models))
    {
    }

    DVL::UI::APersona* createPersona(uint64_t account) override
    {
        return m_models.persona ? m_models.persona(*netClient(), account) : new TestPersona(*netClient(), account);
    }
    DVL::UI::Resolver* createResolver(DVL::UI::NetClient& nc) override
    {
        return m_resolvers ? m_resolvers(nc) : AClient::createResolver(nc);
    }
    DVL::UI::AccountInfo* createAccountInfo() override
    {
        return m_models.accountInfo ? m_models.accountInfo(*netClient()) : nullptr;
    }
    DVL::UI::ProductsManager* createProductsManager() override
    {
        return m_models.products ? m_models.products(*netClient()) : nullptr;
    }
    DVL::UI::APhoneCallManager* createPhoneCallManager() override
    {
        return m_models.phoneCalls ? m_models.phoneCalls(*netClient()) : nullptr;
    }
    DVL::UI::ANLCache* createNLCache() override { return m_models.nlCache ? m_models.nlCache(*netClient()) : nullptr; }
    DVL::UI::APhoneNumberManager* createPhoneNumberManager() override
    {
        return m_models.phoneNumbers ? m_models.phoneNumbers(*netClient()) : nullptr;
    }
    void postToUI(std::function<void()> closure) override
    {
        ++posts;
        m_ui.post(std::move(closure));
    }
    void onConnectionChanged(int state) override { lastState = state; }
    void onError(const DVL::Error& error) override { ++errors; }
    void onClientReady() override { ++readyCount; }
    void onSubscriptionUpdated(uint64_t subscription, uint64_t version) override { lastSubscription = subscription; }
    void onWalletChanged() override { note("wallet"); }
    void onDeviceListChanged(uint64_t account) override { note("devices " + std::to_string(account)); }
    void onPersonalInviteAdded(DVL::UI::APersonalInvite& invite) override { note("invite+ " + invite.uuid()); }
    void onPersonalInviteStatus(DVL::UI::APersonalInvite& invite, uint32_t status) override
    {
        note("invite " + invite.uuid() + " " + std::to_string(status));
    }
    // What reached the model, in order (any thread).
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(what);
    }
    std::vector<std::string> notesNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }
    void onPersonaStateChanged(DVL::UI::APersona& persona) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // What had happened when the profile came: was the SYNC done?
        profileLoads.push_back(std::to_string(persona.account()) + (persona.syncDone() ? ":after-sync" : ":before-sync"));
    }

    // Uploader and downloader hooks, as "hook:value" (UI thread).
    void onUploadStarted(DVL::UI::AttachmentUploader&, uint64_t value) override { hook("started", value); }
    void onUploaderReady(DVL::UI::AttachmentUploader&, uint64_t value) override { hook("ready", value); }
    void onUploadProgress(DVL::UI::AttachmentUploader&, uint64_t progress) override { hook("progress", progress); }
    void onUploadFailed(DVL::UI::AttachmentUploader&, uint32_t code, int32_t, const std::string&) override
    {
        hook("failed", code);
    }
    void onUploaderFinished(DVL::UI::AttachmentUploader&) override { hook("finished", 0); }
    void onDownloadProgress(DVL::UI::AttachmentDownloader&, uint64_t progress) override { hook("dprogress", progress); }
    void onDownloadFailed(DVL::UI::AttachmentDownloader&, uint32_t code, int32_t, const std::string&) override
    {
        hook("dfailed", code);
    }
    void onDownloaderFinished(DVL::UI::AttachmentDownloader&) override { hook("dfinished", 0); }
    void hook(const char* name, uint64_t value) { hooks.push_back(name + (":" + std::to_string(value))); }
    std::vector<std::string> hooks;

    std::atomic<int> lastState{-1};
    std::atomic<int> errors{0};
    std::atomic<int> readyCount{0};
    std::atomic<uint64_t> lastSubscription{0};
    // Closures posted to the UI loop so far.
    std::atomic<uint64_t> posts{0};
    std::mutex mutex;
    std::vector<std::string> profileLoads;
    std::vector<std::string> notes;

private:
    support::LoopThread& m_ui;
    ResolverFactory m_resolvers;
    ModelFactories m_models;
};

// The live objects of the client model, to check that a test leaves none.
struct LiveCounts
{
    uint32_t clients, netClients, personas, requests;
    static LiveCounts now();
    bool operator==(const LiveCounts&) const = default;
};

// Reconnects after 10 ms, then 5 ms more per loss, at most 30 ms.
DVL::UI::ClientTimings shortReconnects();

// Fills the packet tables once, as the start-up registry does.
void fillPacketTables();

// NET and UI loops and one client on them. Declared in this order so that
// the client is gone before the loops stop.
class Harness
{
public:
    explicit Harness(TestClient::ResolverFactory resolvers = nullptr, TestClient::ModelFactories models = {});
    ~Harness();

    TestClient& client() { return *m_client; }
    support::LoopThread& net() { return m_net; }
    support::LoopThread& ui() { return m_ui; }
    // Runs the step on the UI thread and waits for it.
    void onUI(const std::function<void(TestClient&)>& step);
    // Lets everything queued on the UI thread so far run.
    void drainUI() { m_ui.run([] {}); }
    // destroy() on the UI thread, then the last release there.
    void close();

    static DVL::UI::ConnectionSettings settings(uint16_t port, const std::string& login = "alice",
                                                const std::string& token = "t1");

private:
    support::LoopThread m_net{"NET"};
    support::LoopThread m_ui{"UI"};
    RefObj::Ptr<TestClient> m_client;
};

// Closes the client while the stand-in reads nothing: it stops reading and
// floods the client with pings that each ask for an echo (some 12 MB: far
// more than the sockets between take, less than the send queue's limit)
// until a megabyte of echoes waits to go out. The Bye waits behind them, so
// the connection stays and what the stand-in sends meanwhile is still read;
// {"cmd":"stall","on":false} lets it end.
void closeWhileTheServiceReadsNothing(Harness& h, support::ServicePeer& peer);

} // namespace uitest
