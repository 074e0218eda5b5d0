#pragma once
// STQ7V::SCDownloader: fetches one file into a local file, either a stored
// file by its file SID (<url>/files/<SID>/data, with the storage
// authorisation) or any file by a full URL (no authorisation). The body is
// written to the file as it arrives; an interrupted transfer resumes with a
// Range request from the end of the file.
//
//   class Fetch : public STQ7V::SCDownloader { ... onDownloadStateChanged ... };
//   RefObj::Ptr<Fetch> f(new Fetch(net.io(), storageInfo));
//   f->setTotalSize(size);                        // optional
//   f->start("/tmp/a.bin", sid);                  // or startByURL
//   ... a network failure: f->resume();
//
// States (downloadState): 0 idle, 1 started, 2 opening the target, 3
// loading, 200 done, 500 failed. Every failure reaches onDownloadError once
// (kinds of StorageClient.h) and closes the loader; a failed file with no
// byte in it is deleted, a partial one stays for resume(). A file already at
// the target (not appended to) stays as it is until the first body byte
// arrives, which replaces it: a refused or failed start leaves it alone.
//
// What a peer sends is checked before it lands in the file:
// - a file SID must be a name of letters, digits, '.', '_' and '-' (not
//   only dots), so that it cannot change the request's path;
// - a download by URL goes only to public addresses (no loopback,
//   link-local or private address; ASIO::TargetAddressPolicy), unless it
//   names the storage host (the host of StorageInfo::url), which it reaches
//   as SID downloads do; a redirect to another host is held to public
//   addresses again;
// - a resumed request accepts 206 only when its Content-Range starts where
//   the file ends; a 200 (the server ignored the Range) truncates the file
//   and takes the whole body from the start.
//
// Thread: start, startByURL and resume from any thread (this system calls
// them on the loop); everything else, the hooks included, on the loop of
// the io_context given at construction.
// Ownership: reference counted; every posted step holds a reference. The
// destructor closes the file.

#include "ASIO/HTTPLoader.h"
#include "STQ7V/StorageInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace STQ7V {

class SCDownloader : public ASIO::HTTPLoader
{
public:
    enum DownloadState : uint32_t {
        IDLE = 0,
        STARTED = 1,
        OPENING = 2,
        LOADING = 3,
        DONE = 200,
        FAILED = 500,
    };
    // Read buffer of the body.
    static constexpr uint32_t kBodyBuffer = 32768;

    SCDownloader(boost::asio::io_context& io, const StorageInfo& info);
    ~SCDownloader() override;

    // The stored file with that SID into path. Raises Exception
    // "SCDownloader[%p] already started" unless the state is 0; a SID that
    // is no plain name fails the download (kind 0) instead of being sent.
    void start(const std::string& path, const std::string& fileSID);
    // The resource at url into path, without authorisation. A malformed URL
    // fails the download (kind 0).
    void startByURL(const std::string& path, const std::string& url);
    // Continues where the file ends (any state).
    void resume();
    // Closes the file, forgets path, sizes and the append flag, and resets
    // the loader, for the next start. Loop thread.
    void reset() override;

    // Set before a start: the size at which the file is complete (0: not
    // known), and whether the first open appends to an existing file.
    void setTotalSize(uint64_t size) noexcept { m_totalSize = size; }
    void setAppendOnStart(bool on) noexcept { m_appendOnStart = on; }

    uint32_t downloadState() const noexcept { return m_state.load(); }
    const std::string& path() const noexcept { return m_path; }
    uint64_t totalSize() const noexcept { return m_totalSize; }
    uint64_t bytesInFile() const noexcept { return m_bytesInFile; }
    const StorageInfo& storageInfo() const noexcept { return m_info; }

    // Whether the text may stand as a file SID in a request path.
    static bool isPlainSID(const std::string& sid) noexcept;

protected:
    // Hooks, on the loop thread.
    virtual void onDownloadError(unsigned kind, int code, const std::string& text) {}
    // The new state is downloadState().
    virtual void onDownloadStateChanged(uint32_t previous) {}
    virtual void onDownloadProgress(uint64_t bytesInFile) {}

    // For subclasses that take over a state change made elsewhere (a copy of
    // a local file): stores the state without closing anything.
    void storeState(uint32_t state) noexcept { m_state = state; }
    // Closes the target file (when open).
    void closeFile() noexcept;
    void setState(uint32_t state);

    void connect(Protocols::IProtocol* upper) override;
    void addHeaders(std::string& out) override;
    void prepareBodyBuffer() override;
    bool onResponseHeader(const char* bytes, uint32_t length) override;
    void onHeaderLine(const Utils::EString& name, const Utils::EString& value) override;
    void onProgress(uint32_t count) override;
    void onStateChanged() override;
    void onError(uint32_t type, int32_t code, const std::string& text) override;

private:
    // Everything is set before the open step is posted.
    void begin(const std::string& path, const std::string& url, bool withAuth, const std::string& refusal);
    void openStep();
    // Opens the target (appending when asked); false when nothing is to be
    // fetched (a failure, or the file is already complete).
    bool openFile(bool append);
    // Opens the target for writing without truncating it; a file that was
    // there stays foreign until claimFile.
    bool openTarget();
    // The body begins: a foreign file at the target is emptied for it.
    // False (the download failed) when it cannot be.
    bool claimFile();
    bool writeBody(uint32_t count);
    // The body of a 200 to a Range request replaces what the file held.
    bool restartFile();
    void failDownload(unsigned kind, int code, const std::string& text);
    // Whether the URL names the host of the storage URL.
    bool onStorageHost(const Protocols::HTTP::URL& url) const;

    std::atomic<uint32_t> m_state{IDLE};
    const StorageInfo m_info;
    std::string m_path;
    std::string m_refusal; // why the request cannot be sent, when not empty
    FILE* m_file = nullptr;
    bool m_opened = false; // the target was opened since the start
    bool m_foreign = false; // the open file holds what was at the target before
    bool m_appendOnStart = false;
    bool m_byURL = false; // started by startByURL: a URL from outside
    uint64_t m_totalSize = 0;
    uint64_t m_bytesInFile = 0;
    uint64_t m_rangeFrom = 0;     // the Range start of the request, 0: none
    std::string m_contentRange;   // of the current response
};

} // namespace STQ7V
