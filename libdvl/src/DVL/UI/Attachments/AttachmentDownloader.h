#pragma once
// DVL::UI::AttachmentDownloader: saves the attached files of one message to
// local disk, one after another: one file under a given path (saveAS), one
// file into a folder (saveTo), or every file of the message into a folder
// (saveAllTo). A file is fetched from its publish URI, else from the
// storage service by its file SID; a file this machine sent may be copied
// from where it was sent from instead. A network failure is retried after
// 5 s (30 s after a retry that did not get to load), resuming where the file
// stopped; cancel stops a save and deletes the file being fetched.
//
// The meta comes from another user's message, so it is checked before use:
// a file name becomes its base name (no folder part, never "." or ".."),
// a publish URI is used only over https on the storage service's host
// (which it then reaches as SID downloads do, on a private address too),
// and a SID only as a plain name (STQ7V::SCDownloader).
//
// Index: below 1000000 a file of the message; from 1000000 on a file of the
// message it quotes (index - 1000000).
//
// States (saveState): 0 idle, 1 waiting for a retry, 2 running, 3 finished,
// 4 failed, 5 cancelled; 3 to 5 are final.
//
// Thread: the save operations, cancel and every report on the UI thread;
// the storage download and the start of each file on the network thread;
// a copy of a local file on a short-lived thread of its own, which posts
// its end to the network thread and checks for a cancel around the copy.
// Ownership: reference counted; the client's downloader map, posted steps,
// the copy thread and an armed retry timer hold references.

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Client/UITimer.h"
#include "STQ7V/SCDownloader.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace DVL::UI {

class AMessage;
class NetClient;

class AttachmentDownloader : public STQ7V::SCDownloader
{
public:
    enum State : uint32_t { IDLE = 0, WAITING = 1, RUNNING = 2, FINISHED = 3, FAILED = 4, CANCELLED = 5 };
    static constexpr uint32_t kQuotedBase = 1000000;
    static constexpr uint32_t kFirstRetryMs = 5000;
    static constexpr uint32_t kLaterRetryMs = 30000;

    // The retry wait: 5000 ms, then 30000 ms until a load begins again.
    class Timer : public UITimer
    {
    public:
        Timer(NetClient& netClient, uint32_t firstMs, uint32_t laterMs)
            : UITimer(netClient, true), m_firstMs(firstMs), m_laterMs(laterMs)
        {
        }
        // Arms the wait for downloader (held until the tick or a stop) and
        // returns its delay.
        uint32_t startRetry(AttachmentDownloader& downloader);
        void stopRetry();
        void resetCount() noexcept { m_count = 0; }
        uint32_t count() const noexcept { return m_count; }

    protected:
        bool onTick() override;

    private:
        RefObj::Ptr<AttachmentDownloader> m_armedFor;
        uint32_t m_count = 0;
        const uint32_t m_firstMs;
        const uint32_t m_laterMs;
    };

    // The client's storage configuration is taken now (the server's, else
    // the preset one), and so is the message's meta. The retry delays are
    // the service's unless tests pass others.
    AttachmentDownloader(NetClient& netClient, AMessage& message, int32_t index, uint32_t firstRetryMs = kFirstRetryMs,
                         uint32_t laterRetryMs = kLaterRetryMs);
    ~AttachmentDownloader() override;

    void saveAS(const std::string& path, uint32_t index, bool copy);
    void saveTo(const std::string& directory, uint32_t index);
    void saveAllTo(const std::string& directory);
    // Stops a waiting or running save; its file is deleted.
    void cancel();
    // cancel, then the client drops the downloader from its map.
    void cancelAndRemove();

    uint32_t saveState() const noexcept { return m_saveState; }
    uint64_t messageId() const noexcept { return m_messageId; }
    int32_t index() const noexcept { return m_index; }
    uint64_t totalBytes() const noexcept { return m_totalBytes.load(); }
    uint64_t completedBytes() const noexcept { return m_completedBytes.load(); }
    uint64_t currentBytes() const noexcept { return m_currentBytes.load(); }
    // The delay of the last retry wait (0: none yet).
    uint32_t lastRetryDelay() const noexcept { return m_lastRetryDelay; }
    const AttachmentMessage& meta() const noexcept { return m_meta; }

    // The last component of a file name from a message, or "" when nothing
    // usable is left (empty, ".", "..", a NUL byte).
    static std::string safeFileName(const std::string& name);

protected:
    void onDownloadError(unsigned kind, int code, const std::string& text) override;
    void onDownloadStateChanged(uint32_t previous) override;
    void onDownloadProgress(uint64_t bytesInFile) override;

private:
    const AttachmentMessage::Item& item(uint32_t index) const;
    bool refuse(const char* operation, const std::string& target);
    void startDownload(const std::string& copySource);
    void startNextFile();
    // Whether a publish URI may be fetched: https on the storage host.
    bool allowedPublishURI(const std::string& uri) const;
    void tryCopyFile(const std::string& target, const std::string& source);
    // On the copy thread.
    void copyFile(const std::string& target, const std::string& source, uint32_t index);
    void ui_onDownloadProgress(uint64_t bytes);
    void ui_onDownloadStateChanged(uint32_t state, uint32_t previous);
    void ui_onDownloadError(unsigned kind, int code, const std::string& text);
    void onRetryTimer();
    void setSaveState(uint32_t state) noexcept { m_saveState = state; }
    void postStatusToC2(uint32_t status);
    void io_sendStatusToC2(uint32_t status);
    void postUI(std::function<void(AttachmentDownloader&)> step);

    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<AMessage> m_message;
    const uint64_t m_messageId;
    const int32_t m_index;
    AttachmentMessage m_meta;
    std::string m_directory;
    std::string m_saveAsPath;
    std::deque<uint32_t> m_pending; // UI thread; the network thread reads the front
    std::atomic<uint32_t> m_saveState{IDLE};
    std::atomic<bool> m_cancelled{false};
    RefObj::Ptr<Timer> m_timer;
    uint32_t m_lastRetryDelay = 0;
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<uint64_t> m_completedBytes{0};
    std::atomic<uint64_t> m_currentBytes{0};
    // The file the network thread works on (index and target), for the
    // steps that follow it.
    uint32_t m_fileIndex = 0;
    std::string m_target;
};

} // namespace DVL::UI
