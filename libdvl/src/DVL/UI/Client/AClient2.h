#pragma once
// DVL::UI::AClient2: a second UI-side client beside the main AClient on one
// NetClient. It shares the bridge's session, resolvers and network thread
// but runs on an executor of its own (postToUI), has its own client number
// (drawn from a process-wide counter starting at 1) and its own personas
// (C2Persona), and keeps a narrow model: one active private or group chat,
// the conference chats of each persona, and the managers its factories
// make. The bridge reaches it only through posts guarded by
// NetClient::hasClient2, so a step for a detached client does nothing.
//
// init() and destroy() attach and detach it: a rendezvous with the network
// thread at a two-party barrier. They block the calling thread until the
// network thread has taken the step, so they refuse (Exception, nothing
// changed) to run on the network thread itself or while the network loop
// is stopped, and give up after attachTimeout when the loop does not come.
//
// Thread: the client's own executor for everything (init and destroy
// included). Ownership: the application creates, init()s, destroy()s and
// deletes it; it holds the bridge, its personas, the active chat and its
// managers.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Attachments/UploadersMap.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace DVL::UI {

class AChat;
class AChatInfo;
class AccountInfo;
class ANLCache;
class APhoneNumberManager;
class AttachmentUploader;
class C2Persona;
class NetClient;
class ProductsManager;

class AClient2
{
public:
    // A download: the message id and the attachment's index.
    struct DownloadKey
    {
        uint64_t messageId = 0;
        int32_t index = 0;
        friend bool operator<(const DownloadKey& a, const DownloadKey& b) noexcept
        {
            return a.messageId < b.messageId || (a.messageId == b.messageId && a.index < b.index);
        }
    };
    struct DownloadRecord
    {
        uint64_t first = 0;
        uint64_t second = 0;
        uint32_t status = 0;
    };
    // What an uploader of this client reported.
    enum class UploaderEvent { Started, ReadyForData, Progress, Failed, Finished };

    static constexpr std::chrono::milliseconds kDefaultAttachTimeout{30000};

    explicit AClient2(NetClient* netClient);
    AClient2(const AClient2&) = delete;
    AClient2& operator=(const AClient2&) = delete;

    // ---- life cycle (this client's thread)
    void init();
    void destroy();
    // How long init and destroy wait for the network thread.
    void setAttachTimeout(std::chrono::milliseconds timeout) noexcept { m_attachTimeout = timeout; }

    uint32_t id() const noexcept { return m_id; }
    // This client's thread: the one that made it.
    const ASIO::OwnerThread& thread() const noexcept { return m_thread; }
    bool isReady() const noexcept { return m_ready.load(); }
    NetClient& netClient() const noexcept { return *m_netClient; }
    C2Persona* mainPersona() const noexcept { return m_mainPersona.get(); }
    ANLCache* nlCache() const noexcept { return m_nlCache.get(); }
    APhoneNumberManager* phoneNumberManager() const noexcept { return m_phoneNumbers.get(); }
    ProductsManager* productsManager() const noexcept { return m_products.get(); }
    AChat* activeChat() const noexcept { return m_activeChat.get(); }
    UploadersMap& uploaders() noexcept { return m_uploaders; }

    // ---- personas
    C2Persona* findPersona(uint64_t account) const;
    C2Persona* getPersona(uint64_t account);
    std::vector<C2Persona*> personas() const;
    void onUIDChanged(uint64_t account);

    // ---- sessions and channels (the resolvers' steps)
    void onPersonaChannel(uint64_t account, int32_t channel);
    void onChannelReady(uint64_t account, int32_t channel);
    void onLimitedSessionReady();

    // ---- chats
    AChat* openChat(const UserChatID& chat);
    void closeActiveChat();
    AChat* findChat(const UserChatID& chat) const;
    AChat* getConfChat(const UserChatID& chat);
    void onConfChatInfo(AChatInfo* info);

    // ---- uploads and downloads
    void onUploaderFinished(AttachmentUploader& uploader);
    void onDownloaderProgress(const DownloadKey& key, uint64_t first, uint64_t second);
    void onDownloaderFailed(const DownloadKey& key);
    void onDownloaderStatus(const DownloadKey& key, uint32_t status, uint64_t value);
    const DownloadRecord* findDownloadRecord(uint64_t messageId, int32_t index) const;

    // ---- hooks and factories
    virtual void onClientReady() {}
    virtual void onDisconnected();
    virtual C2Persona* createPersona(uint64_t account);
    virtual ANLCache* createNLCache() { return nullptr; }
    virtual APhoneNumberManager* createPhoneNumberManager() { return nullptr; }
    virtual ProductsManager* createProductsManager() { return nullptr; }
    virtual AccountInfo* createAccountInfo(uint64_t account, uint32_t clientNumber) { return nullptr; }
    virtual AChat* createChat(AChatInfo* info, C2Persona* persona);
    virtual void onUploaderEvent(AttachmentUploader& uploader, UploaderEvent event, uint64_t value) {}
    virtual void onDownloaderChanged(const DownloadKey& key) {}
    virtual void onDownloaderFinished(const DownloadKey& key) {}
    virtual ~AClient2();
    // Runs fn later on this client's thread.
    virtual void postToUI(std::function<void()> fn) = 0;
    virtual void safePostToUI(std::function<void()> fn) { postToUI(std::move(fn)); }

private:
    // Meets the network thread while it attaches (client2 = this) or
    // detaches (null); raises Exception when that cannot happen.
    void rendezvous(AClient2* client2, const char* what);
    void assignChannel(C2Persona& persona, int32_t channel);
    bool allPersonasReady() const;
    void notifyReady();
    DownloadRecord& downloadRecord(const DownloadKey& key) { return m_downloads[key]; }

    const uint32_t m_id;
    const ASIO::OwnerThread m_thread;
    std::atomic<bool> m_ready{false};
    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<C2Persona> m_mainPersona;
    RefObj::Ptr<ANLCache> m_nlCache;
    RefObj::Ptr<APhoneNumberManager> m_phoneNumbers;
    RefObj::Ptr<ProductsManager> m_products;
    std::map<uint64_t, RefObj::Ptr<C2Persona>> m_personas;
    RefObj::Ptr<AChat> m_activeChat;
    std::map<DownloadKey, DownloadRecord> m_downloads;
    UploadersMap m_uploaders;
    std::chrono::milliseconds m_attachTimeout = kDefaultAttachTimeout;

    static std::atomic<uint32_t> s_nextId;
};

} // namespace DVL::UI
