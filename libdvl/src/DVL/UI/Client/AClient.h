#pragma once
// DVL::UI::AClient: the UI-side root of one chat client. An application
// derives from it (adding the RefObj part), creates it on its UI thread and
// drives everything through it. It owns the network bridge (NetClient),
// the main persona and the personas of additional accounts, the optional
// managers its factory hooks create, the attachment uploaders and
// downloaders, the personal invites, the assistant settings and AI
// prompts, the two chat settings, the connection settings with the
// reconnect policy, the pending access-token refreshes and two timers. It
// decides when the whole client is ready (every persona that can log in is
// ready, then a ready step queued behind the main resolver's tasks),
// reconnects after a lost connection with a growing delay, asks for a token
// refresh when the service rejects the login token, keeps the server time,
// and reports every change through its virtual slots.
//
// Life cycle: construct, init() once, connect() any number of times, then
// destroy() on the UI thread before the last reference goes: it closes the
// bridge at the two-party barrier so that no network-side code calls into
// the client afterwards.
//
// Thread: UI thread (the one that makes it), every operation (notifications
// reach it already on the UI thread); the operations that change it check
// that (ASSERT_ON). Ownership: not reference counted itself; the application
// class adds RefObj. It holds its NetClient, personas and managers by
// counted references.

#include "ASIO/ThreadCheck.h"
#include "DVL/ConnectionSettings.h"
#include "DVL/Error.h"
#include "DVL/ProgressStatus.h"
#include "STQ7V/StorageInfo.h"
#include "DVL/UI/Client/AccountAuthInfo.h"
#include "DVL/UI/Attachments/AttachmentDownloader.h"
#include "DVL/UI/Calls/ANLCache.h"
#include "DVL/UI/Calls/APhoneNumberManager.h"
#include "DVL/UI/Client/ModelFwd.h"
#include "DVL/UI/Client/UITimer.h"
#include "DVL/UI/Attachments/UploadersMap.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace DVL {
struct PersonalInviteRecord;
}

namespace ZWT::PKT {
class BasePacket;
}

namespace DVL::UI {

class APersona;
class APhoneCallManager;
class NetClient;
class Resolver;

// Delays of the client model; the defaults are the service's. Tests
// shorten them.
struct ClientTimings
{
    uint32_t reconnectFirstMs = 1500;   // after the first loss
    uint32_t reconnectStepMs = 2500;    // added per earlier consecutive loss
    uint32_t reconnectMaxMs = 60000;
    uint32_t flushFirstMs = 10000;      // first server flush-time request
    uint32_t flushPeriodMs = 45000;
    uint32_t profileRetryFirstMs = 1000; // a failed profile load, doubled per failure
    uint32_t profileRetryMaxMs = 60000;
    uint32_t meetingsRetryFirstMs = 1000; // a failed meetings load, doubled per failure
    uint32_t meetingsRetryMaxMs = 60000;
    uint32_t inviteSecondMs = 1000;      // one second of a personal invite's lifetime

    // The delay of a retry after that many earlier failures: first, doubled
    // per failure, at most max.
    static uint32_t backoffMs(uint32_t first, uint32_t max, uint32_t failures) noexcept
    {
        uint64_t delay = first;
        for (uint32_t i = 0; i < failures && delay < max; ++i)
            delay *= 2;
        return static_cast<uint32_t>(delay < max ? delay : max);
    }
};

struct PromptRecord
{
    std::string first;
    std::string second;
    friend bool operator==(const PromptRecord&, const PromptRecord&) = default;
};

class AClient
{
public:
    // State bits of flags().
    static constexpr uint32_t SESSION_READY = 0x1, CLIENT_READY = 0x2, AUTO_RECONNECT = 0x4,
                              CONNECTION_STARTED = 0x8, PROMPTS_RECEIVED = 0x10, ASSISTANT_SAVE_PENDING = 0x20,
                              PROMPTS_SAVE_PENDING = 0x40, CHAT_SETTINGS_SAVE_PENDING = 0x100,
                              SESSION_ESTABLISHED = 0x200, DEVICE_TEXT3 = 0x400;

    class ReconnectTimer : public UITimer
    {
    public:
        explicit ReconnectTimer(NetClient& netClient) : UITimer(netClient, true) {}

    protected:
        bool onTick() override;
    };

    class FlushTimer : public UITimer
    {
    public:
        explicit FlushTimer(NetClient& netClient) : UITimer(netClient, false) {}

    protected:
        bool onTick() override;
    };

    AClient(boost::asio::io_context& io, uint32_t flags, const std::string& name);
    AClient(const AClient&) = delete;
    AClient& operator=(const AClient&) = delete;

    // ---- life cycle
    void init(uint64_t uid, const std::string& idSource, bool rawId);
    void destroy();
    void setTimings(const ClientTimings& timings) noexcept { m_timings = timings; }
    const ClientTimings& timings() const noexcept { return m_timings; }

    // ---- connection
    void connect(const ConnectionSettings& settings, bool reconnect);
    void forceReconnect(bool hard);
    void disconnect();
    void enableDeveloperMode();
    bool isLimitedSession() const;
    bool isFullSession() const;
    void requestAccessTokenRefresh(uint64_t account);

    // ---- notifications (from the bridge, listener, tasks, personas)
    void setUID(uint64_t uid);
    void onSessionEstablished();
    void readyMainPersona();
    void onDisconnected();
    void processSessionReady();
    void onSubChannel(int32_t channel, uint64_t account, const std::string& sessionText);
    void onPersonaReadyOrDisconnected(APersona& persona);
    void onServerError(DVL::Error& error);
    void setServerTime(uint64_t time, uint64_t monotonicMs);
    uint32_t serverTime() const;
    void setClientReady();
    void processAuthTokenRefreshStarted(uint64_t account);
    void processAuthTokenRevoked(uint64_t account);
    void processAuthTokenRefreshFailed(uint64_t account);
    void processAuthTokenUpdated(uint64_t account, const std::string& accessToken, const std::string& refreshToken,
                                 uint32_t expiry);
    void setLoginStorageInfo(const STQ7V::StorageInfo& info) { m_loginStorage = info; }
    const STQ7V::StorageInfo& storageInfo() const;

    // ---- personas and chats
    APersona* mainPersona() const noexcept { return m_mainPersona.get(); }
    APersona* findPersona(uint64_t account) const;
    APersona* getPersona(uint64_t account);
    bool hasAccount(uint64_t account) const;
    std::vector<uint64_t> accountIds() const;
    BaseChatsList* findChatsList(const UserChatID& chat) const;
    AChat* findChat(const UserChatID& chat) const;
    // Creates the persona and the chat when missing; never the client-level list.
    AChat* getChat(const UserChatID& chat, bool flag);
    // Limited session only: the main persona's chat opens again.
    void reopenChat(const UserChatID& chat);
    void addAccount(const AccountAuthInfo& info);
    AccountAuthInfo getAuthInfo(uint64_t account) const;
    void removePersona(uint64_t account);
    void markPersonaRemoved(APersona& persona);

    // ---- account features
    void onMyViP(uint64_t id, bool ott);
    void onAssistantInfo(uint64_t first, uint64_t second);
    void onAssistantPrompts(std::vector<PromptRecord> prompts);
    void onChatSettings(const std::string& json);
    void onPersonalInvite(const PersonalInviteRecord& invite);
    void onPersonalInviteTimer(APersonalInvite& invite);
    void processUploaderFinished(AttachmentUploader& uploader);
    void setStatus(int32_t code, const std::string& text);
    void setStatusByName(const std::string& name, const std::string& text);
    void setStatusValue(int32_t value);
    void setGuestInfo(uint64_t a, uint64_t b, uint32_t c, const std::string& d);
    void setGuestCommand(const std::string& command);
    void clearGuestInfo();
    void sendGuestInfo();
    void sendGuestCommand();
    void updateDeviceInfo(const DeviceTexts& info);
    void flushDeviceInfo();
    void setAssistant(uint64_t id);
    void addAssistantPrompt(const std::string& first, const std::string& second);
    void editAssistantPrompt(uint32_t index, const std::string& first, const std::string& second);
    void removeAssistantPrompt(uint32_t index);
    void reorderAssistantPrompt(uint32_t from, uint32_t to);
    void trySavePrompts();
    void postOnAssistantChanged();
    void setVoiceMessageMode(uint32_t mode);
    void setSmsVoiceMessageMode(uint32_t mode);
    void trySaveChatSettings(bool notify);
    AttachmentDownloader* findAttachmentDownloader(const AMessage& message, int32_t index) const;
    AttachmentDownloader* getAttachmentDownloader(AMessage& message, int32_t index);
    // Drops the map's reference; false (and a log line) when not there.
    bool removeDownloader(AttachmentDownloader& downloader);
    APersonalInvite* findPersonalInvite(const std::string& uuid) const;
    void addPersonalInvite(APersonalInvite& invite);
    bool removePersonalInvite(APersonalInvite& invite);

    // ---- diagnostics and state
    void dump(std::ostream& out) const;
    uint32_t flags() const noexcept { return m_flags; }
    bool isReady() const noexcept { return (m_flags & CLIENT_READY) != 0; }
    uint64_t uid() const noexcept { return m_uid; }
    NetClient* netClient() const noexcept { return m_netClient.get(); }
    const ConnectionSettings& settings() const noexcept { return m_settings; }
    const std::string& deviceId() const noexcept { return m_deviceId; }
    const std::string& name() const noexcept { return m_name; }
    uint32_t reconnectAttempts() const noexcept { return m_reconnectAttempts; }
    const std::set<uint64_t>& pendingTokenRefreshes() const noexcept { return m_pendingRefreshes; }
    int32_t ioActivityCount() const noexcept { return m_ioActivity; }
    void stepIOActivity(bool busy);
    uint64_t assistantFirst() const noexcept { return m_assistant.first; }
    uint64_t assistantSecond() const noexcept { return m_assistant.second; }
    const std::vector<PromptRecord>& prompts() const noexcept { return m_prompts; }
    uint32_t voiceMessageMode() const noexcept { return m_voiceMessageMode; }
    uint32_t smsVoiceMessageMode() const noexcept { return m_smsVoiceMessageMode; }
    uint64_t vipId() const noexcept { return m_vipId; }
    bool vipOtt() const noexcept { return m_vipOtt; }
    uint32_t lastDeviceFlush() const noexcept { return m_lastDeviceFlush; }
    UploadersMap& uploaders() noexcept { return m_uploaders; }
    ANLCache* nlCache() const noexcept { return m_nlCache.get(); }
    APhoneNumberManager* phoneNumberManager() const noexcept { return m_phoneNumbers.get(); }
    ProductsManager* productsManager() const noexcept { return m_products.get(); }

    // Live clients of the process, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // ---- slots, in this order
    virtual void onInitialized() {}
    virtual APersona* createPersona(uint64_t account) = 0;
    virtual BaseChatsList* createConfChatsList(NetClient& netClient) { return nullptr; }
    virtual ANLCache* createNLCache() { return nullptr; }
    virtual APhoneCallManager* createPhoneCallManager() { return nullptr; }
    virtual APhoneNumberManager* createPhoneNumberManager() { return nullptr; }
    virtual AccountInfo* createAccountInfo() { return nullptr; }
    virtual ProductsManager* createProductsManager() { return nullptr; }
    virtual void onUIDChanged(uint64_t uid) {}
    virtual void onSessionReady() {}
    virtual void onClientReady() {}
    virtual void onLimitedSessionReady() {}
    virtual void onAuthTokenRefreshStarted(uint64_t account) {}
    virtual void onAuthTokenRevoked(uint64_t account) {}
    virtual void onAuthTokenUpdated(uint64_t account) {}
    virtual AttachmentDownloader* createAttachmentDownloader(AMessage& message, int32_t index);
    virtual APersonalInvite* createPersonalInvite(const PersonalInviteRecord& invite, int flag);
    virtual void onIOChanged(bool active);
    virtual void onPersonaAdded(APersona& persona) {}
    virtual void onPersonaStateChanged(APersona& persona) {}
    virtual void onPersonaRemoved(APersona& persona) {}
    virtual void onPersonaRestored(APersona& persona) {}
    virtual void onSubscriptionUpdated(uint64_t subscription, uint64_t version) {}
    virtual void onWalletChanged() {}
    virtual void onDeviceListChanged(uint64_t value) {}
    virtual void onUploadStarted(AttachmentUploader& uploader, uint64_t value) {}
    virtual void onUploaderReady(AttachmentUploader& uploader, uint64_t value) {}
    virtual void onUploadProgress(AttachmentUploader& uploader, uint64_t progress) {}
    virtual void onUploadFailed(AttachmentUploader& uploader, uint32_t a, int32_t b, const std::string& text);
    virtual void onUploaderFinished(AttachmentUploader& uploader);
    virtual void onDownloadProgress(AttachmentDownloader& downloader, uint64_t progress) {}
    virtual void onDownloadFailed(AttachmentDownloader& downloader, uint32_t a, int32_t b, const std::string& text);
    virtual void onDownloaderFinished(AttachmentDownloader& downloader);
    virtual void onAssistantChanged();
    virtual void onChatSettingsChanged();
    virtual void onPersonalInviteAdded(APersonalInvite& invite) {}
    virtual void onPersonalInviteStatus(APersonalInvite& invite, uint32_t status) {}
    virtual Resolver* createResolver(NetClient& netClient);
    virtual ~AClient();
    // Runs the closure on the UI thread, in the order of posting.
    virtual void postToUI(std::function<void()> closure) = 0;
    virtual void safePostToUI(std::function<void()> closure) { postToUI(std::move(closure)); }
    virtual void onConnectionChanged(int state) = 0;
    virtual void onError(const DVL::Error& error) = 0;

private:
    // The own status, for the main persona's users list.
    void setSelfStatus(RefObj::Ptr<ContactStatus> status);
    void startConnect();
    bool anyLoginBlocked() const;
    void sendReadyStep();
    void onFlushTick();
    void onFlushStatus(const ProgressStatus& status);
    void forEachPersona(const std::function<void(APersona&)>& fn);
    void unlinkInvite(APersonalInvite& invite);
    void sendSave(ZWT::PKT::BasePacket* packet, uint32_t pendingBit, const char* savedText);

    std::string m_deviceId;
    uint64_t m_uid = 0;
    uint64_t m_serverTime;
    uint64_t m_serverTimeBaseMs;
    // Atomic: the network thread reads DEVICE_TEXT3 (message receipts).
    std::atomic<uint32_t> m_flags{0};
    const ASIO::OwnerThread m_uiThread; // the thread that made the client
    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<APersona> m_mainPersona;
    RefObj::Ptr<BaseChatsList> m_confChatsList;
    RefObj::Ptr<ANLCache> m_nlCache;
    RefObj::Ptr<APhoneNumberManager> m_phoneNumbers;
    RefObj::Ptr<ProductsManager> m_products;
    UploadersMap m_uploaders;
    std::map<std::pair<uint64_t, int32_t>, RefObj::Ptr<AttachmentDownloader>> m_downloaders;
    std::map<uint64_t, RefObj::Ptr<APersona>> m_personas;
    int32_t m_ioActivity = 0;
    uint32_t m_readySequence = 0;
    RefObj::Ptr<ReconnectTimer> m_reconnectTimer;
    RefObj::Ptr<FlushTimer> m_flushTimer;
    uint32_t m_reconnectAttempts = 0;
    ConnectionSettings m_settings;
    std::map<std::string, APersonalInvite*> m_invitesByUuid;
    APersonalInvite* m_invitesHead = nullptr;
    APersonalInvite* m_invitesTail = nullptr;
    uint64_t m_guestA = 0, m_guestB = 0;
    uint32_t m_guestC = 0;
    std::string m_guestD;
    std::string m_guestCommand;
    uint64_t m_vipId = 0;
    bool m_vipOtt = false;
    uint32_t m_lastDeviceFlush = 0;
    // Accounts whose token refresh runs; only they wait for it.
    std::set<uint64_t> m_pendingRefreshes;
    std::pair<uint64_t, uint64_t> m_assistant{0, 0};
    std::vector<PromptRecord> m_prompts;
    uint32_t m_voiceMessageMode = 1;
    uint32_t m_smsVoiceMessageMode = 2;
    const std::string m_name;
    STQ7V::StorageInfo m_defaultStorage;
    STQ7V::StorageInfo m_loginStorage;
    ClientTimings m_timings;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
