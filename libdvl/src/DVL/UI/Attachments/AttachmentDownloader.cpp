/*
 * Saves message attachments by passing each file between two threads. A save call on the UI thread
 * queues file indexes and posts the first to the network thread, where startNextFile picks target
 * and source. The storage download's hooks post their reports back to the UI thread, which counts
 * bytes, takes the finished index off the queue and posts the next one, or ends the save. A local
 * copy runs on its own thread and joins the same path by reporting a finished download. Each
 * posted step holds a reference, so the object outlives the steps still queued.
 */
#include "DVL/UI/Attachments/AttachmentDownloader.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/Post.h"
#include "ASIO/TargetAddressPolicy.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/URL.h"
#include "STQ7V/StorageClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

namespace DVL::UI {

namespace {

// item() returns a reference, so an index out of range needs an object that outlives the call; its
// size is that of a default item.
const AttachmentMessage::Item kNoItem;
constexpr size_t kCopyChunk = 1 << 16;

// A free function because it runs while the base class is being constructed, before m_netClient is
// set. Without a client the storage info is a default one.
STQ7V::StorageInfo storageOf(const NetClient& netClient)
{
    const AClient* client = netClient.client();
    return client ? client->storageInfo() : STQ7V::StorageInfo();
}

} // namespace

// ---- the retry timer ---------------------------------------------------------------

uint32_t AttachmentDownloader::Timer::startRetry(AttachmentDownloader& downloader)
{
    // With the default delays, failures in a row wait 5000, 30000, 30000 ms and so on; after
    // resetCount() the next wait is 5000 ms again.
    const uint32_t delay = m_count++ == 0 ? m_firstMs : m_laterMs;
    // The downloader owns this timer, so this reference closes a cycle. It must be dropped by the
    // tick or by stopRetry(), or neither object would be freed.
    m_armedFor = retain(&downloader);
    start(delay);
    return delay;
}

void AttachmentDownloader::Timer::stopRetry()
{
    m_armedFor.reset();
    stop();
}

bool AttachmentDownloader::Timer::onTick()
{
    // Moved into a local so that the downloader stays alive through the call while the timer is
    // already free to be armed again.
    const RefObj::Ptr<AttachmentDownloader> downloader = std::move(m_armedFor);
    if (downloader)
        downloader->onRetryTimer();
    return false;
}

// ---- the downloader -------------------------------------------------------------------

AttachmentDownloader::AttachmentDownloader(NetClient& netClient, AMessage& message, int32_t index,
                                           uint32_t firstRetryMs, uint32_t laterRetryMs)
    : SCDownloader(netClient.io(), storageOf(netClient)), m_netClient(retain(&netClient)), m_message(retain(&message)),
      m_messageId(message.id()), m_index(index), m_meta(message),
      m_timer(makeRef<Timer>(netClient, firstRetryMs, laterRetryMs))
{
    LOG(Log::DBG, "DVL::UI::AttachmentDownloader[%p]::AttachmentDownloader(%lu, %i)", static_cast<void*>(this),
        m_messageId, m_index);
}

AttachmentDownloader::~AttachmentDownloader()
{
    LOG(Log::DBG, "DVL::UI::AttachmentDownloader[%p]::~AttachmentDownloader(%lu, %i)", static_cast<void*>(this),
        m_messageId, m_index);
}

std::string AttachmentDownloader::safeFileName(const std::string& name)
{
    // The name later goes to file calls as a C string, which would end at the NUL, so the whole
    // name is refused rather than cut.
    if (name.find('\0') != std::string::npos)
        return std::string();
    // Both separators count, whatever the sender's platform: "a/b\c.txt" gives "c.txt", and
    // "docs/" gives an empty name, which the caller refuses.
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base == "." || base == "..")
        return std::string();
    return base;
}

const AttachmentMessage::Item& AttachmentDownloader::item(uint32_t index) const
{
    if (index < kQuotedBase)
        return index < m_meta.items.size() ? m_meta.items[index] : kNoItem;
    // Index 1000002 gives 2, the third file of the quoted message.
    const uint32_t quoted = index - kQuotedBase;
    return quoted < m_meta.quotedItems.size() ? m_meta.quotedItems[quoted] : kNoItem;
}

bool AttachmentDownloader::refuse(const char*, const std::string& target)
{
    // Final states are refused as well as running ones, since nothing sets the state back to IDLE:
    // one downloader serves one save.
    if (m_saveState == IDLE)
        return false;
    LOG(Log::PNC, "Attachmet [%s] downloader already in state %i", target.c_str(), static_cast<int>(m_saveState));
    return true;
}

void AttachmentDownloader::saveAS(const std::string& path, uint32_t index, bool copy)
{
    LOG(Log::INF, "DVL::UI::AttachmentDownloader[%p]::saveAS(%s, %u), path: [%s]", static_cast<void*>(this),
        path.c_str(), index, item(index).localPath.c_str());
    if (refuse("saveAS", path))
        return;
    // A non-empty path here is what makes startNextFile() use it as the target instead of the
    // folder and the file's own name.
    m_saveAsPath = path;
    m_pending.push_back(index);
    // An item without a local path yields an empty copy source, which startDownload() treats as a
    // plain download.
    startDownload(copy ? item(index).localPath : std::string());
}

void AttachmentDownloader::saveTo(const std::string& directory, uint32_t index)
{
    LOG(Log::INF, "DVL::UI::AttachmentDownloader[%p]::saveTo(%s, %u) ...", static_cast<void*>(this),
        directory.c_str(), index);
    if (refuse("saveTo", directory))
        return;
    m_directory = directory;
    m_pending.push_back(index);
    startDownload(std::string());
}

void AttachmentDownloader::saveAllTo(const std::string& directory)
{
    LOG(Log::INF, "DVL::UI::AttachmentDownloader[%p]::saveAllTo(%s) ...", static_cast<void*>(this),
        directory.c_str());
    if (refuse("saveAllTo", directory))
        return;
    m_directory = directory;
    // Only the message's own files are queued; a quoted file has to be asked for by its index.
    for (uint32_t i = 0; i < m_meta.items.size(); ++i)
        m_pending.push_back(i);
    startDownload(std::string());
}

void AttachmentDownloader::startDownload(const std::string& copySource)
{
    ASSERT_ON(m_netClient->uiThread());
    uint64_t total = 0;
    for (const uint32_t index : m_pending)
        total += item(index).size;
    m_totalBytes = total;
    setSaveState(RUNNING);
    // Switched on once for each save and off once when it finishes, fails or is cancelled. A retry
    // wait leaves it on, so a new way to end a save needs its own switch-off.
    m_netClient->ioActivity(true);
    // Only saveAllTo() can get here with an empty queue, and the finish is then reported before
    // that call returns.
    if (m_pending.empty()) {
        // Nothing to fetch (an attachment without files of its own).
        setSaveState(FINISHED);
        m_netClient->ioActivity(false);
        m_netClient->notifyDownloaderFinished(*this);
        return;
    }
    if (!copySource.empty()) {
        tryCopyFile(m_saveAsPath, copySource);
        return;
    }
    // Read here and captured by value, because the queue is changed on the UI thread; m_fileIndex
    // is written only in steps on the network thread.
    const uint32_t index = m_pending.front();
    ASIO::postTo(m_netClient->io(), retain(this), [index](AttachmentDownloader& d) {
        d.m_fileIndex = index;
        d.startNextFile();
    });
}

bool AttachmentDownloader::allowedPublishURI(const std::string& uri) const
{
    try {
        const Protocols::HTTP::URL url(uri);
        const Protocols::HTTP::URL storage(storageInfo().url);
        // Plain http passes only while local targets are allowed; otherwise the scheme has to be
        // https.
        const bool tests = ASIO::TargetAddressPolicy::localTargetsAllowed();
        const bool https = Protocols::HTTP::equalsNoCase(url.scheme(), "https");
        const bool http = Protocols::HTTP::equalsNoCase(url.scheme(), "http");
        return (https || (tests && http)) &&
               Protocols::HTTP::equalsNoCase(url.host(), storage.host().toString().c_str());
    } catch (const std::exception&) {
        // A URI or storage URL that does not parse counts as not allowed, so the exception never
        // leaves the network step.
        return false;
    }
}

void AttachmentDownloader::startNextFile()
{
    ASSERT_ON(m_netClient->io());
    const AttachmentMessage::Item& file = item(m_fileIndex);
    reset();
    setTotalSize(file.size);
    if (!m_saveAsPath.empty()) {
        m_target = m_saveAsPath;
    } else {
        const std::string name = safeFileName(file.name);
        if (name.empty()) {
            LOG(Log::PNC, "DVL::UI::AttachmentDownloader[%p] refuse file name of file %u", static_cast<void*>(this),
                m_fileIndex);
            // Goes through the same hook as a failed download. As the kind is not NETWORK_ERROR,
            // the save ends as FAILED without a retry, and files still queued behind this one are
            // not fetched.
            onDownloadError(STQ7V::FILE_ERROR, EINVAL, "Refused file name");
            return;
        }
        m_target = m_directory + "/" + name;
    }
    if (!file.publishURI.empty()) {
        if (!allowedPublishURI(file.publishURI)) {
            LOG(Log::PNC, "DVL::UI::AttachmentDownloader[%p] refuse publish URI of file %u: not https on the "
                          "storage host",
                static_cast<void*>(this), m_fileIndex);
            onDownloadError(STQ7V::LOADER_ERROR, EACCES, "Refused publish URI");
            return;
        }
        // The log gets the URI only up to its query or fragment, so parameters that may grant
        // access stay out of it.
        LOG(Log::EVT, "DVL::UI::AttachmentDownloader[%p] try save file [%s] from URL [%s]", static_cast<void*>(this),
            m_target.c_str(), file.publishURI.substr(0, file.publishURI.find_first_of("?#")).c_str());
        startByURL(m_target, file.publishURI);
    } else {
        LOG(Log::EVT, "DVL::UI::AttachmentDownloader[%p] try save file [%s] by SID [%s]", static_cast<void*>(this),
            m_target.c_str(), file.sid.c_str());
        start(m_target, file.sid);
    }
    if (m_netClient->client2())
        io_sendStatusToC2(RUNNING);
}

// ---- copying a local file --------------------------------------------------------------

void AttachmentDownloader::tryCopyFile(const std::string& target, const std::string& source)
{
    // The thread is detached and nobody joins it, so this reference is what keeps the object alive
    // until the copy ends.
    RefObj::Ptr<AttachmentDownloader> self = retain(this);
    const uint32_t index = m_pending.front();
    std::thread([self, target, source, index] { self->copyFile(target, source, index); }).detach();
}

void AttachmentDownloader::copyFile(const std::string& target, const std::string& source, uint32_t index)
{
    struct stat info{};
    bool copied = false;
    // Only a regular file is copied; a folder or a pipe, like a missing source, leaves copied
    // false and the file is downloaded instead.
    if (!m_cancelled && ::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        LOG(Log::DBG, "Copy file [%s] => [%s]", source.c_str(), target.c_str());
        ::unlink(target.c_str());
        FILE* in = std::fopen(source.c_str(), "rb");
        FILE* out = in ? std::fopen(target.c_str(), "wb") : nullptr;
        // Taken at once, since later library calls may overwrite errno.
        int error = errno;
        if (in && out) {
            std::vector<char> chunk(kCopyChunk);
            copied = true;
            for (;;) {
                if (m_cancelled) {
                    copied = false;
                    break;
                }
                const size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
                if (n == 0) {
                    // Zero bytes means either the end of the file or a read error, and ferror()
                    // tells them apart. An empty source ends here in the first round as a good
                    // copy.
                    copied = !std::ferror(in);
                    error = errno;
                    break;
                }
                if (std::fwrite(chunk.data(), 1, n, out) != n) {
                    copied = false;
                    error = errno;
                    break;
                }
            }
        }
        // Buffered data may be written only at the close, so a full disk can show up here and
        // turns the copy into a failure. An earlier error is kept.
        if (out && std::fclose(out) != 0 && copied) {
            copied = false;
            error = errno;
        }
        if (in)
            std::fclose(in);
        if (copied)
            LOG(Log::DBG, "done");
        else if (!m_cancelled)
            LOG(Log::FLT, "Failed copy file [%s] => [%s]: %i %s", source.c_str(), target.c_str(), error,
                std::strerror(error));
    }
    // A cancel during the copy: nothing of it stays.
    if (m_cancelled) {
        ::unlink(target.c_str());
        return;
    }
    // The end goes to the network thread, where the storage download's
    // state lives.
    ASIO::postTo(m_netClient->io(), retain(this), [copied, index](AttachmentDownloader& d) {
        // A cancel can come after the copy thread's last check; its own network step then deletes
        // the target.
        if (d.m_cancelled)
            return;
        d.m_fileIndex = index;
        if (!copied) {
            // A failed copy is not reported as an error: the same file is fetched from storage
            // instead.
            d.startNextFile();
            return;
        }
        // Presents the copy as a download that went from LOADING to DONE. The hook reads DONE as
        // the current state, and the UI step then moves on as after a real download.
        d.storeState(LOADING);
        d.storeState(DONE);
        d.onDownloadStateChanged(LOADING);
    });
}

// ---- the storage download's hooks (network thread) ----------------------------------

void AttachmentDownloader::postUI(std::function<void(AttachmentDownloader&)> step)
{
    // Without a client the step is dropped, not kept for later.
    if (!m_netClient->client())
        return;
    RefObj::Ptr<AttachmentDownloader> self = retain(this);
    m_netClient->io_safePost2UI1([self, step = std::move(step)](NetClient&, uint32_t) { step(*self); });
}

void AttachmentDownloader::onDownloadError(unsigned kind, int code, const std::string& text)
{
    postUI([kind, code, text](AttachmentDownloader& d) { d.ui_onDownloadError(kind, code, text); });
}

void AttachmentDownloader::onDownloadStateChanged(uint32_t previous)
{
    // Read now, on the network thread, because the state may have moved on by the time the UI step
    // runs.
    const uint32_t state = downloadState();
    postUI([state, previous](AttachmentDownloader& d) { d.ui_onDownloadStateChanged(state, previous); });
}

void AttachmentDownloader::onDownloadProgress(uint64_t bytesInFile)
{
    postUI([bytesInFile](AttachmentDownloader& d) { d.ui_onDownloadProgress(bytesInFile); });
    if (m_netClient->client2()) {
        const DVL::UI::AClient2::DownloadKey key{m_messageId, m_index};
        const uint64_t total = m_totalBytes;
        // With 300 bytes in finished files and 50 in this one, 350 is reported.
        const uint64_t done = m_completedBytes + bytesInFile;
        m_netClient->io_post2Client2([key, total, done](AClient2& c2) { c2.onDownloaderProgress(key, total, done); });
    }
}

// ---- UI steps -------------------------------------------------------------------------

void AttachmentDownloader::ui_onDownloadProgress(uint64_t bytes)
{
    if (m_saveState == CANCELLED)
        return;
    m_currentBytes = bytes;
    m_netClient->notifyDownloadProgress(*this, m_completedBytes + m_currentBytes);
}

void AttachmentDownloader::ui_onDownloadStateChanged(uint32_t state, uint32_t)
{
    ASSERT_ON(m_netClient->uiThread());
    // Steps posted before a cancel still arrive after it; this check keeps them from changing the
    // final state.
    if (m_saveState == CANCELLED)
        return;
    if (state == DONE) {
        // Moves the file's bytes into the finished sum and zeroes them, so they are not counted
        // twice: 100 finished and 40 current become 140 and 0. A copied file reports no progress
        // and adds nothing.
        m_completedBytes += m_currentBytes.exchange(0);
        if (!m_pending.empty())
            m_pending.pop_front();
        if (m_pending.empty()) {
            setSaveState(FINISHED);
            m_netClient->ioActivity(false);
            m_netClient->notifyDownloaderFinished(*this);
        } else {
            const uint32_t index = m_pending.front();
            ASIO::postTo(m_netClient->io(), retain(this), [index](AttachmentDownloader& d) {
                d.m_fileIndex = index;
                d.startNextFile();
            });
        }
        postStatusToC2(m_saveState);
    } else if (state == LOADING) {
        // Data is flowing again, so the next network failure starts from the short delay.
        m_timer->resetCount();
    }
}

void AttachmentDownloader::ui_onDownloadError(unsigned kind, int code, const std::string& text)
{
    ASSERT_ON(m_netClient->uiThread());
    if (m_saveState == CANCELLED)
        return;
    LOG(Log::FLT, "DVL::UI::AttachmentDownloader[%p] [%s] error %u, %i: %s", static_cast<void*>(this),
        path().c_str(), kind, code, text.c_str());
    // Only network errors are retried, with no limit on their number; any other kind is final.
    if (kind == STQ7V::NETWORK_ERROR) {
        setSaveState(WAITING);
        m_lastRetryDelay = m_timer->startRetry(*this);
    } else {
        setSaveState(FAILED);
        m_netClient->ioActivity(false);
    }
    // Called for a retry wait too, so a listener has to look at saveState() to tell a pause from
    // the end.
    m_netClient->notifyDownloadFailed(*this, kind, code, text);
    postStatusToC2(m_saveState);
}

void AttachmentDownloader::onRetryTimer()
{
    if (m_saveState != WAITING)
        return;
    setSaveState(RUNNING);
    // Continues the current file; startNextFile() would call reset() first.
    resume();
}

void AttachmentDownloader::cancel()
{
    ASSERT_ON(m_netClient->uiThread());
    if (m_saveState == WAITING || m_saveState == RUNNING) {
        setSaveState(CANCELLED);
        // The copy thread polls this flag between chunks, while the UI steps go by m_saveState, so
        // a cancel has to set both.
        m_cancelled = true;
        m_netClient->ioActivity(false);
        postClose();
        // Closing and deleting happen on the network thread, in this order, because that is where
        // the file is written.
        ASIO::postTo(m_netClient->io(), retain(this), [](AttachmentDownloader& d) {
            d.closeFile();
            // A copy never hands its target to the storage download, so path() can be empty and
            // the saveAS path names the file.
            const std::string& target = d.path().empty() ? d.m_saveAsPath : d.path();
            if (!target.empty())
                ::unlink(target.c_str());
            if (d.m_netClient->client2())
                d.io_sendStatusToC2(CANCELLED);
        });
    }
    m_timer->stopRetry();
}

void AttachmentDownloader::cancelAndRemove()
{
    // Removal may drop the map's reference, which could be the last one, while this method is
    // still running.
    RefObj::Ptr<AttachmentDownloader> self = retain(this);
    cancel();
    m_netClient->removeDownloader(*this);
}

// ---- the second client -------------------------------------------------------------------

void AttachmentDownloader::postStatusToC2(uint32_t status)
{
    if (!m_netClient->client2())
        return;
    ASIO::postTo(m_netClient->io(), retain(this), [status](AttachmentDownloader& d) { d.io_sendStatusToC2(status); });
}

void AttachmentDownloader::io_sendStatusToC2(uint32_t status)
{
    const DVL::UI::AClient2::DownloadKey key{m_messageId, m_index};
    const uint64_t total = m_totalBytes;
    m_netClient->io_post2Client2([key, status, total](AClient2& c2) { c2.onDownloaderStatus(key, status, total); });
}

} // namespace DVL::UI
