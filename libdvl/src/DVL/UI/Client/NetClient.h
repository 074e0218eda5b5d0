#pragma once
// DVL::UI::NetClient: the network bridge. It joins one UI-side client
// (DVL::UI::AClient, UI thread) to one core client (DVL::Client, network
// thread). It owns the core client (whose session owns the listener), the
// resolvers of every account the client serves, the registered progress
// callbacks, the access-token collection and the user-priority manager.
//
// Every crossing between the two threads goes through its posts:
// - network to UI through AClient::postToUI; the safe posts re-check on
//   arrival that the client (and for persona posts the persona) still
//   exists and drop the call silently otherwise, and catch and log
//   exceptions;
// - UI to network as closures on the network io object, each holding a
//   counted reference to the bridge, doing nothing once it is closed.
// Closing is a rendezvous: uiClose (UI thread) and io_close (network
// thread) meet at a two-party barrier; from then on nothing calls into the
// UI client any more.
//
// Thread: as each operation's prefix says (io_ network, ui_ UI, uix_
// either); see each group below. The network-thread operations check that
// they run inside the network loop, the UI ones that they run on the thread
// of their client (ASSERT_ON). Ownership: reference counted; held by the
// AClient, by every closure that crosses threads, by requests, timers,
// personas and the listener.

#include "ASIO/ThreadCheck.h"
#include "DVL/ConnectionSettings.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Client/AccountAuthInfo.h"
#include "DVL/UI/Resolver/CloneBatch.h"
#include "Utils/TwoPartyBarrier.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "Utils/Random.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace DVL {
class Client;
class Error;
}

namespace DVL::UI {

class AClient;
class AClient2;
class AContactsList;
class AccessTokensCollection;
class AccountInfo;
class ANLCache;
class APhoneNumberManager;
class ProductsManager;
class AttachmentDownloader;
class AttachmentUploader;
class APhoneCallManager;
class AUsersList;
class BasePersona;
class CntUserPriorityManager;
class NCPlugin;
class ProductsManager;
class Resolver;
struct MessageInfo;

// One registered completion callback, keyed by its request number.
struct ProgressCall
{
    std::function<void(const ProgressStatus&)> onStatus;
    std::function<void(const MessageInfo&)> onMessage;
    uint64_t key = 0; // request number << 32 | client number
    bool withMessages = false;
};

class NetClient : public RefObj
{
public:
    using UIFn = std::function<void(NetClient&, uint32_t)>;
    using PersonaFn = std::function<void(BasePersona&)>;
    using StatusFn = std::function<void(const ProgressStatus&)>;
    using MessageFn = std::function<void(const MessageInfo&)>;

    // UI thread, inside the AClient constructor.
    NetClient(boost::asio::io_context& io, AClient& client, uint32_t flags);
    ~NetClient() override;

    // ---- close (UI half, network half)
    void uiClose();
    // With rendezvous false only when the network loop has stopped.
    void io_close(bool rendezvous = true);

    // ---- set-up and state (UI thread unless noted)
    // Replaces the main resolver by the application's (AClient::init).
    void installMainResolver(Resolver* resolver);
    void setChatCallPlugin(NCPlugin* plugin);
    NCPlugin* chatCallPlugin() const noexcept { return m_plugin.get(); }
    // Gives a plug-in up through its own release.
    struct PluginRelease
    {
        void operator()(NCPlugin* plugin) const noexcept;
    };
    void setUID(uint64_t uid);
    uint64_t myUID() const noexcept { return m_myUID.load(); }
    void setDeviceId(const std::string& deviceId); // any thread
    std::string getDeviceId() const;               // any thread
    void dump(std::ostream& out) const;
    uint32_t flags() const noexcept { return m_flags; }
    uint32_t serial() const noexcept { return m_serial; }
    const std::string& instanceId() const noexcept { return m_instanceId; }
    boost::asio::io_context& io() const noexcept { return m_io; }
    // The UI thread of the main client (0: the thread that made the bridge)
    // or of the attached second client of that number; a mark every thread
    // passes for a number no client has.
    const ASIO::OwnerThread& uiThread(uint32_t clientNumber = 0) const noexcept;
    AClient* client() const noexcept { return m_client.load(); }
    DVL::Client* core() const noexcept { return m_core.get(); }
    bool isLoggedIn() const noexcept { return m_loggedIn; }
    bool isConnected() const noexcept { return m_connected.load(); }
    bool isDisconnected() const noexcept { return m_disconnected; }
    bool isLimitedSession() const noexcept { return m_limitedSession.load(); }

    // ---- the second client
    // Network thread: takes client2 (null detaches) as the second client
    // while the bridge has its main client, meets the caller at the
    // barrier, then lets the resolvers greet a new second client.
    void setClient2(AClient2* client2, const std::shared_ptr<Utils::TwoPartyBarrier>& barrier);
    AClient2* client2() const noexcept { return m_client2.load(); }
    // Which clients take conference chats: bit 0 the main client, bit 1
    // the second client (1 at first).
    uint32_t conferenceTargets() const noexcept { return m_confTargets.load(); }
    void setConferenceTargets(uint32_t targets) noexcept { m_confTargets.store(targets); }
    // The main client is attached and the second client has that id.
    bool hasClient2(uint32_t clientNumber) const noexcept { return client2Of(clientNumber) != nullptr; }
    // The second client of that id while hasClient2 holds, else null.
    AClient2* client2Of(uint32_t clientNumber) const noexcept;
    // Network thread: posts fn to the second client's thread, where it runs
    // only while that same second client is still attached.
    void io_post2Client2(std::function<void(AClient2&)> fn);
    // The bridges alive in the process (address order) under the registry
    // lock. fn must not keep a bridge unless it took a reference with
    // tryAddRef (one may be on its way out).
    static void forEachBridge(const std::function<void(NetClient&)>& fn);

    // ---- look-ups
    bool isAlive(uint32_t clientNumber) const noexcept;
    bool isReady(uint32_t clientNumber) const noexcept;
    bool isClientReady() const noexcept;
    bool contactsEnabled(uint32_t clientNumber) const;
    BasePersona* findPersona(uint32_t clientNumber, uint64_t account) const;
    AUsersList* findUsersList(uint32_t clientNumber, uint64_t account) const;
    AContactsList* findContactsList(uint32_t clientNumber, uint64_t account) const;
    AccountInfo* findAccountInfo(uint32_t clientNumber, uint64_t account) const;
    // The managers of the main client (0) or of the second client.
    ANLCache* getNLCache(uint32_t clientNumber) const;
    APhoneNumberManager* getPhoneNumberManager(uint32_t clientNumber) const;
    ProductsManager* getProductsManager(uint32_t clientNumber) const;
    // Network thread: the channel's resolver, else the main one; null once
    // the client has closed (an answer read while the connection says goodbye
    // finds none).
    Resolver* findResolver(uint32_t channel) const;
    Resolver* getResolver(uint64_t account);
    Resolver* assignChannel(uint64_t account, uint32_t channel);
    Resolver* mainResolver() const;
    std::vector<Resolver*> resolvers() const;
    uint64_t getChannelUID(uint32_t channel) const;

    // ---- network to UI
    void io_safePost2UI1(UIFn fn);
    void io_safePost2UI(bool secondClient, UIFn fn);
    void io_safePost2UIAll(UIFn fn);
    void uix_safePost2UI(uint32_t clientNumber, UIFn fn);
    void ui_safePost2Persona(BasePersona& persona, PersonaFn fn);
    void postUI(uint32_t clientNumber, std::function<void()> fn);
    void io_postIOBusy();
    void io_postIOIdle();
    void io_postServerError(DVL::Error& error);
    // Network thread: hands an info's clone to the main client, where
    // applyToUI runs while the client is alive; gathered while a clone
    // batch is open (CloneBatchScope), else posted at once.
    void io_postClone(RefObj::Ptr<AObjectInfo> copy, uint64_t owner);
    void io_openCloneBatch() noexcept { m_cloneBatch.open(); }
    void io_closeCloneBatch();
    // Posts the gathered clones now, when the calling thread has the batch
    // open; every other post to a UI client does this first.
    void io_flushClones();
    void io_setServerTime(uint64_t time, uint64_t monotonicMs);
    void io_connectionChanged(uint32_t state);
    // The connection is closing on the message request of that number: its
    // abort, with the loss, says so (ProgressStatus::closedOn).
    void io_closedOnMessage(uint32_t number) noexcept { m_closedOn = number; }
    void ui_connectionChanged(uint32_t state);
    void ioActivity(bool busy);

    // ---- UI to network
    void postIO(std::function<void()> step);
    void connect(const ConnectionSettings& settings);
    void setPhoneCallManager(APhoneCallManager* manager);
    void removePersona(uint64_t account);
    void resolveUser(uint64_t owner, uint64_t uid);
    void resolveChat(const UserChatID& chat, bool onDemand);
    void setChatFavorite(const UserChatID& chat, bool add);
    void updateUserSharedKey(uint64_t owner, uint64_t uid, uint64_t key);
    void forceTokenRefresh(uint64_t account);
    void setAccountTokens(const AccountAuthInfo& info);
    uint32_t addProgressCall(uint32_t clientNumber, StatusFn onStatus);
    uint32_t addProgressCallWithMessages(uint32_t clientNumber, StatusFn onStatus, MessageFn onMessage);
    // Forgets a registration whose request is sent again under a new number
    // (nothing when it has ended meanwhile); its callbacks are destroyed on
    // the UI thread of its client.
    void dropProgressCall(uint32_t number);
    // The caller has given up the request of that number: the core forgets
    // it (and drops what the service still sends for it), the part of its
    // answer that waits in a resolver's queue is dropped there, and its
    // registration goes as dropProgressCall's does.
    void giveUpRequest(uint32_t number);

    // ---- network thread
    std::unique_ptr<ProgressCall> takeProgressCall(uint32_t number);
    // Hands a taken registration to the UI thread of its client, where step
    // (when given) runs on it; the closure alone holds it, so its callbacks
    // and what they hold end on that thread.
    void io_postToOwner(std::unique_ptr<ProgressCall> call, std::function<void(ProgressCall&)> step);
    ProgressCall* findProgressCall(uint32_t number);
    size_t pendingProgressCalls() const noexcept { return m_progress.size(); }
    void io_onPersonaReady(uint64_t account);
    void io_suspendClientRequests();
    void io_chatDropped(const UserChatID& chat);
    void io_chatClosed(const UserChatID& chat);
    // The service removed the chat and the UI accepted it: the info takes
    // the confirmed removal. Only while the core client exists.
    void io_confirmChatRemoved(const UserChatID& chat);
    // The chat's UI copy and history are fetched again. Only while the core
    // client exists.
    void io_refreshChat(const UserChatID& chat);
    CntUserPriorityManager& userPriority() const noexcept { return *m_userPriority; }

    // ---- active chats (network thread, in closures the chats post)
    // The main client's current chat: resolved again at every session.
    void updateChatInfo(const UserChatID& chat);
    // The chat leaves its on-demand state; its UI is synced when it was in it.
    void touchChat(const UserChatID& chat);
    // The second client's current chat, synced to it at once.
    void syncC2ActiveChat(const UserChatID& chat);
    void clearC2ActiveChat(const UserChatID& chat);
    const UserChatID& activeChat() const noexcept { return m_activeChat; }
    const UserChatID& c2ActiveChat() const noexcept { return m_c2ActiveChat; }

    // ---- attachments (UI thread): each picks its client by the uploader's
    // or downloader's client number. No second client lives in this library
    // yet, so only number 0 has a target.
    void addUploader(AttachmentUploader& uploader);
    AttachmentUploader* findUploader(uint32_t clientNumber, uint64_t key) const;
    void remapUploader(uint32_t clientNumber, uint64_t newKey, uint64_t oldKey);
    void notifyUploadStarted(AttachmentUploader& uploader, uint64_t value);
    void notifyUploaderReady(AttachmentUploader& uploader, uint64_t value);
    void notifyUploadProgress(AttachmentUploader& uploader, uint64_t progress);
    void notifyUploadFailed(AttachmentUploader& uploader, uint32_t code, int32_t detail, const std::string& text);
    void notifyUploaderFinished(AttachmentUploader& uploader);
    void notifyDownloadProgress(AttachmentDownloader& downloader, uint64_t progress);
    void notifyDownloadFailed(AttachmentDownloader& downloader, uint32_t code, int32_t detail, const std::string& text);
    void notifyDownloaderFinished(AttachmentDownloader& downloader);
    void removeDownloader(AttachmentDownloader& downloader);

    // ---- either thread
    // Server seconds now, derived from the last server time received.
    uint32_t getServerTime() const;
    // The same without taking the lock, for a caller that holds off writers.
    uint32_t getServerTimeUnlocked() const;
    void makeUUID(std::string& out);
    std::string makeUUIDBuffer();

    // Live bridges of the process, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

private:
    uint32_t registerProgress(uint32_t clientNumber, StatusFn onStatus, MessageFn onMessage, bool withMessages);
    // The network step of dropProgressCall and giveUpRequest.
    void postDrop(uint32_t number, bool givenUp);
    void io_abortProgressCalls();
    void io_loginAccepted();
    Resolver* appendResolver(uint64_t account, int32_t channel);
    // The persona of the client number, without a log when missing.
    BasePersona* personaOf(uint32_t clientNumber, uint64_t account) const;
    // The UI client of an uploader's or downloader's number, or null.
    AClient* attachmentTarget(uint32_t clientNumber) const;

    const uint32_t m_serial;
    const uint32_t m_flags;
    const ASIO::OwnerThread m_uiThread;
    Utils::TwoPartyBarrier m_closeBarrier;
    boost::asio::io_context& m_io;
    CloneBatch m_cloneBatch;
    Utils::Random m_random;
    bool m_loggedIn = false;
    std::atomic<bool> m_connected{false};
    bool m_disconnected = true;
    std::atomic<bool> m_limitedSession{false};
    std::atomic<uint64_t> m_myUID{0};
    std::vector<RefObj::Ptr<Resolver>> m_resolvers; // [0] is the main account's
    RefObj::Ptr<DVL::Client> m_core;
    std::atomic<AClient*> m_client;
    std::atomic<AClient2*> m_client2{nullptr};
    std::atomic<uint32_t> m_confTargets{1};
    std::unique_ptr<NCPlugin, PluginRelease> m_plugin;
    std::string m_instanceId;
    UserChatID m_activeChat;
    UserChatID m_c2ActiveChat;
    std::map<uint32_t, std::unique_ptr<ProgressCall>> m_progress;
    uint32_t m_closedOn = 0; // network thread, until the next abort of the calls
    RefObj::Ptr<CntUserPriorityManager> m_userPriority;
    std::unique_ptr<AccessTokensCollection> m_tokens;
    mutable std::mutex m_timeMutex;
    uint64_t m_serverSeconds = 0; // guarded by m_timeMutex
    uint64_t m_syncMs = 0;        // monotonic ms at the last server time
    uint32_t serverTimeOf(uint64_t seconds, uint64_t syncMs) const;
    mutable std::mutex m_deviceMutex;
    std::string m_deviceId;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
