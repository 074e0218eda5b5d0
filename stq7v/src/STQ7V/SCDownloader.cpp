/*
 * Streams the body of one HTTP response into a local file, on top of HTTPLoader. A start claims
 * m_state and posts openStep, which opens the target and runs the loader; from there the loader's
 * callbacks drive the work: addHeaders fixes the Range, onResponseHeader checks the answer against
 * it, onProgress writes each piece and onStateChanged finishes the file. m_bytesInFile ties these
 * steps together, as the next Range start and as the test for deleting a failed file. Once m_state
 * is DONE or above, late progress and errors are ignored until reset or resume moves it back.
 */
#include "STQ7V/SCDownloader.h"

#include "ASIO/ThreadCheck.h"

#include "ASIO/Post.h"
#include "ASIO/TargetAddressPolicy.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/URL.h"
#include "STQ7V/StorageClient.h"
#include "Utils/functions.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace STQ7V {

namespace {

constexpr uint32_t kGrowthStep = 4096;

// The first byte position of a Content-Range value "bytes FIRST-LAST/SIZE";
// false when the value has another form.
bool rangeStart(const std::string& value, uint64_t& first)
{
    const char* p = value.c_str();
    if (std::strncmp(p, "bytes ", 6) != 0)
        return false;
    p += 6;
    if (*p < '0' || *p > '9')
        return false;
    first = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Tested before the multiplication, so that first * 10 + 9 still fits. The limit is
        // 1844674407370955160, which means the few values from 18446744073709551610 up are refused
        // although they would fit.
        if (first > (UINT64_MAX - 9) / 10)
            return false;
        first = first * 10 + static_cast<uint64_t>(*p - '0');
    }
    return *p == '-';
}

} // namespace

bool SCDownloader::isPlainSID(const std::string& sid) noexcept
{
    // Names such as "." and ".." consist of allowed characters and would pass the loop below, yet
    // they are path steps; "a..b" is accepted.
    if (sid.empty() || sid.find_first_not_of('.') == std::string::npos)
        return false;
    for (const char c : sid) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

SCDownloader::SCDownloader(boost::asio::io_context& io, const StorageInfo& info)
    : HTTPLoader(io, nullptr, kGrowthStep), m_info(info)
{
    m_streamBody = true;
    m_traceBodyReads = false;
    LOG(Log::MA1, "STQ7V::SCDownloader[%p]::SCDownloader()", static_cast<void*>(this));
}

SCDownloader::~SCDownloader()
{
    closeFile();
    LOG(Log::MA1, "STQ7V::SCDownloader[%p]::~SCDownloader()", static_cast<void*>(this));
}

void SCDownloader::start(const std::string& path, const std::string& fileSID)
{
    // The refusal travels through begin with an empty URL, so it reaches onDownloadError on the
    // loop like other failures, and not the caller of start.
    if (!isPlainSID(fileSID)) {
        begin(path, std::string(), true, "File SID refused: not a plain name");
        return;
    }
    begin(path, m_info.url + "/files/" + fileSID + "/data", true, std::string());
}

void SCDownloader::startByURL(const std::string& path, const std::string& url)
{
    begin(path, url, false, std::string());
}

void SCDownloader::begin(const std::string& path, const std::string& url, bool withAuth, const std::string& refusal)
{
    // Of two concurrent starts only one can move IDLE to STARTED; the other raises before it has
    // touched a member. DONE and FAILED are not IDLE either, so a further start needs reset first.
    uint32_t idle = IDLE;
    if (!m_state.compare_exchange_strong(idle, STARTED))
        Exception::raise("SCDownloader[%p] already started", static_cast<void*>(this));
    m_path = path;
    m_refusal = refusal;
    m_opened = false;
    m_foreign = false;
    setPlugin(withAuth ? m_info.createHTTPAuth() : nullptr, true);
    m_byURL = !withAuth;
    if (!url.empty()) {
        try {
            setURL(url);
        } catch (const std::exception&) {
            // Not the exception's text: it shows the URL's query.
            m_refusal = "Malformed URL";
        }
    }
    ASIO::postTo(m_io, retain(this), [](SCDownloader& d) { d.openStep(); });
}

void SCDownloader::openStep()
{
    ASSERT_ON(m_io);
    if (m_state >= DONE)
        return;
    setState(OPENING);
    if (!m_refusal.empty()) {
        failDownload(LOADER_ERROR, 0, m_refusal);
        return;
    }
    // The hook called by setState may have changed the state, for example through storeState or
    // reset, so it is read again before the file is opened, and once more below before the request
    // is run.
    if (m_state != OPENING || !openFile(m_appendOnStart))
        return;
    setState(LOADING);
    if (m_state == LOADING)
        run();
}

void SCDownloader::resume()
{
    ASIO::postTo(m_io, retain(this), [](SCDownloader& d) {
        // openFile(true) reopens the file at its end and so sets m_bytesInFile, from which
        // addHeaders takes the Range. It also returns false when the file is already complete, and
        // then no request is sent.
        if (!d.m_refusal.empty() || !d.url() || !d.openFile(true))
            return;
        // Leaves FAILED before the restart; otherwise onProgress and onStateChanged would ignore
        // the new response.
        d.setState(LOADING);
        if (d.downloadState() == LOADING)
            d.restart(true);
    });
}

void SCDownloader::reset()
{
    ASSERT_ON(m_io);
    closeFile();
    // Stored directly and not through setState, so no hook is called for a reset.
    m_state = IDLE;
    m_path.clear();
    m_refusal.clear();
    m_totalSize = m_bytesInFile = m_rangeFrom = 0;
    m_appendOnStart = false;
    m_foreign = false;
    m_byURL = false;
    m_publicTargetsOnly = false;
    HTTPLoader::reset();
}

bool SCDownloader::onStorageHost(const Protocols::HTTP::URL& url) const
{
    try {
        const Protocols::HTTP::URL storage(m_info.url);
        return Protocols::HTTP::equalsNoCase(url.host(), storage.host().toString().c_str());
    } catch (const std::exception&) {
        return false; // no storage URL: no host is the storage's
    }
}

void SCDownloader::connect(Protocols::IProtocol* upper)
{
    ASSERT_ON(m_io);
    // A URL from a message may name any host: only public addresses, unless
    // it names the storage host, which SID downloads reach wherever it is.
    // Decided for every connection: a redirect away from the storage host
    // is held to public addresses again.
    m_publicTargetsOnly = m_byURL && !onStorageHost(*url());
    HTTPLoader::connect(upper);
}

bool SCDownloader::openFile(bool append)
{
    // A foreign file is none of this download's: nothing to append to.
    if (!m_file && append && !m_foreign) {
        // Mode "ab" creates a missing file, so appending to nothing starts at 0. With 1000 bytes
        // already there, m_bytesInFile becomes 1000 and the next request asks for "bytes=1000-".
        m_file = std::fopen(m_path.c_str(), "ab");
        if (m_file) {
            m_bytesInFile = static_cast<uint64_t>(std::ftell(m_file));
            m_opened = true;
        }
    }
    // Reached for a plain start, for a foreign file, and when the append open failed. A file still
    // open from before skips both branches and keeps its count.
    if (!m_file) {
        if (!openTarget()) {
            const int error = errno;
            failDownload(FILE_ERROR, error, std::strerror(error));
            return false;
        }
        m_bytesInFile = 0;
        m_opened = true;
    }
    if (m_bytesInFile == 0)
        return true;
    onDownloadProgress(m_bytesInFile);
    // With a total of 1000 and 1000 bytes in the file there is nothing left to ask for: the
    // download ends as DONE without a request.
    if (m_totalSize != 0 && m_totalSize == m_bytesInFile) {
        closeFile();
        setState(DONE);
        return false;
    }
    return true;
}

bool SCDownloader::openTarget()
{
    // Not truncated here: until the body begins, the download may still be
    // refused (the target's address, the status) or fail.
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool existed = false;
    // O_EXCL makes the open itself tell a new file from an old one; a separate check beforehand
    // would leave a gap in which another process could create it.
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        existed = true;
    }
    if (fd < 0)
        return false;
    // Unlike fopen, fdopen with "wb" does not truncate, so the old content survives this call.
    m_file = ::fdopen(fd, "wb");
    if (!m_file) {
        // close may overwrite errno, which openFile reads for its error report.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_foreign = existed;
    return true;
}

bool SCDownloader::claimFile()
{
    if (!m_foreign)
        return true;
    // Runs before the first fwrite, so the stream still stands at 0 and the body begins at the
    // start of the emptied file.
    if (m_file && ::ftruncate(fileno(m_file), 0) == 0) {
        // From here on the file belongs to this download: it is not emptied again, and
        // failDownload may delete it if it stays empty.
        m_foreign = false;
        return true;
    }
    // Without an open file no system call has failed, so errno would be a leftover; EBADF stands
    // in for it.
    const int error = m_file ? errno : EBADF;
    failDownload(WRITE_ERROR, error, std::strerror(error));
    return false;
}

void SCDownloader::closeFile() noexcept
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void SCDownloader::addHeaders(std::string& out)
{
    ASSERT_ON(m_io);
    // Remembered apart from m_bytesInFile, which grows with the body, so that the response can be
    // checked against what was asked.
    m_rangeFrom = m_bytesInFile;
    // A Content-Range left from an earlier response must not vouch for this one.
    m_contentRange.clear();
    if (m_rangeFrom != 0)
        Utils::appendFormat(out, "Range: bytes=%" PRIu64 "-\r\n", m_rangeFrom);
    HTTPLoader::addHeaders(out);
}

void SCDownloader::prepareBodyBuffer()
{
    ASSERT_ON(m_io);
    if (m_readBuffer.capacity() < kBodyBuffer)
        m_readBuffer.reserve(kBodyBuffer);
}

void SCDownloader::onHeaderLine(const Utils::EString& name, const Utils::EString& value)
{
    ASSERT_ON(m_io);
    HTTPLoader::onHeaderLine(name, value);
    if (Protocols::HTTP::equalsNoCase(name, "content-range"))
        m_contentRange = value.toString();
}

bool SCDownloader::onResponseHeader(const char* bytes, uint32_t length)
{
    ASSERT_ON(m_io);
    if (!HTTPLoader::onResponseHeader(bytes, length))
        return false;
    // Without a Range there is no offset to check, so the base class's verdict stands.
    if (m_rangeFrom == 0)
        return true;
    const uint32_t status = m_responseHdr->status();
    if (status == 200) {
        LOG(Log::WRN, "SCDownloader[%p] the server sent the whole file for a range from %" PRIu64
                      ": [%s] starts again",
            static_cast<void*>(this), m_rangeFrom, m_path.c_str());
        if (!restartFile())
            Exception::raise("Can't truncate [%s] for the whole file", m_path.c_str());
        return true;
    }
    uint64_t first = 0;
    // After asking from 1000, a 206 with "bytes 1000-4999/5000" passes; one starting at 900, or
    // without the header, raises, because its bytes would land at the wrong place in the file.
    // rangeStart must come before the comparison, as it fills first.
    if (status != 206 || !rangeStart(m_contentRange, first) || first != m_rangeFrom)
        Exception::raise("Range from %" PRIu64 " answered with status %u, Content-Range [%.64s]", m_rangeFrom, status,
                         m_contentRange.c_str());
    return true;
}

bool SCDownloader::restartFile()
{
    if (!m_file)
        return false;
    // Bytes still in the stdio buffer would otherwise be written out after the truncation.
    std::fflush(m_file);
    if (ftruncate(fileno(m_file), 0) != 0)
        return false;
    // ftruncate does not move the file position; writing on from the old one would leave a hole of
    // zeros at the front.
    std::rewind(m_file);
    m_bytesInFile = 0;
    m_rangeFrom = 0;
    // Zero lets onStateChanged take the size from the new response.
    m_totalSize = 0;
    return true;
}

void SCDownloader::onProgress(uint32_t count)
{
    ASSERT_ON(m_io);
    if (m_state >= DONE)
        return;
    if (writeBody(count))
        onDownloadProgress(m_bytesInFile);
}

bool SCDownloader::writeBody(uint32_t count)
{
    if (count == 0)
        return true;
    // The piece is dropped from the buffer on failure too, as on the other paths: onStateChanged
    // writes whatever m_readBuffer still holds at FINISHED.
    if (!claimFile()) {
        m_readBuffer.lshift(count);
        return false;
    }
    const bool written = m_file && std::fwrite(m_readBuffer.data(), 1, count, m_file) == count;
    // Saved before lshift, which could change errno.
    const int error = errno;
    m_readBuffer.lshift(count);
    if (!written) {
        failDownload(WRITE_ERROR, error, std::strerror(error));
        return false;
    }
    m_bytesInFile += count;
    return true;
}

void SCDownloader::onStateChanged()
{
    ASSERT_ON(m_io);
    if (m_state >= DONE)
        return;
    if (state() == READING_BODY) {
        if (m_totalSize == 0) {
            // For a resumed transfer the content length covers only the rest: 1000 bytes in the
            // file and 4000 to come make 5000.
            m_totalSize = m_bytesInFile + m_responseHdr->contentLength();
            LOG(Log::DBG, "SCDownloader set file size as %" PRIu64, m_totalSize);
        }
    } else if (state() == FINISHED) {
        // An empty body replaces a foreign file all the same.
        if (!writeBody(m_readBuffer.size()) || !claimFile())
            return;
        // fwrite may only have filled the stdio buffer, and closeFile drops the result of fclose,
        // so a full disk has to show here, before DONE is reported.
        if (m_file && std::fflush(m_file) != 0) {
            const int error = errno;
            failDownload(WRITE_ERROR, error, std::strerror(error));
            return;
        }
        // Closed before the state changes, so a hook that reacts to DONE finds the complete file
        // on disk.
        closeFile();
        setState(DONE);
    }
}

void SCDownloader::onError(uint32_t type, int32_t code, const std::string& text)
{
    ASSERT_ON(m_io);
    // A refused target is no network failure: trying again changes nothing.
    if (text == ASIO::TargetAddressPolicy::kRefusedText) {
        failDownload(LOADER_ERROR, ASIO::TargetAddressPolicy::kRefusedCode, text);
        return;
    }
    failDownload(errorKindOf(type), code, text);
}

void SCDownloader::failDownload(unsigned kind, int code, const std::string& text)
{
    // The first failure wins; later ones are neither reported nor allowed to turn DONE into
    // FAILED.
    if (m_state >= DONE)
        return;
    closeFile();
    // Only a file this download made or emptied for its body: a start
    // refused or failed before the body leaves whatever was at the path.
    if (m_bytesInFile == 0 && m_opened && !m_foreign) {
        LOG(Log::DBG, "SCDownloader remove empty file [%s]", m_path.c_str());
        ::unlink(m_path.c_str());
    }
    // Called before the state changes, so downloadState() still tells the hook in which phase the
    // download failed.
    onDownloadError(kind, code, text);
    setState(FAILED);
}

void SCDownloader::setState(uint32_t state)
{
    const uint32_t previous = m_state.exchange(state);
    if (previous == state)
        return;
    onDownloadStateChanged(previous);
    // Read again because the hook may have called reset; the loader is closed only if the state is
    // still FAILED.
    if (m_state == FAILED)
        close();
}

} // namespace STQ7V
