/*
 * Uploads one local file to the storage as a multipart POST and takes the new file's SID from the
 * JSON reply. start fills m_form on the caller's thread and posts prepare, which measures the body
 * and runs the loader. The form then acts as the source of the body: each time the stream has
 * written its buffers, onAllBuffersWriten takes the next piece from it. When the loader has
 * finished, onStateChanged parses the reply and ends in DONE or FAILED, after which further
 * callbacks are ignored until reset.
 */
#include "STQ7V/SCUploader.h"

#include "ASIO/ThreadCheck.h"

#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "Exception.h"
#include "JSON/Writer.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Method.h"
#include "Protocols/HTTP/MultipartParts.h"
#include "STQ7V/StorageClient.h"
#include "Utils/Buffer.h"
#include "Utils/functions.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace STQ7V {

namespace {

constexpr uint32_t kGrowthStep = 4096;
constexpr uint32_t kIOTimeoutSec = 30;
// A lifetime of 0 asks for the service's 30 days, written as a string.
constexpr const char* kZeroTTLText = "\"2592000\"";

// Only the value is escaped, so key must be a literal that needs no escaping. The value a"b under
// the key name gives "name":"a\"b". The caller puts the commas between members.
void appendMember(std::string& out, const char* key, const std::string& value)
{
    out.push_back('"');
    out.append(key);
    out.append("\":\"");
    JSON::appendEscaped(out, Utils::EString(value));
    out.push_back('"');
}

} // namespace

void SCUploader::JSONParser::onValue(const Utils::EString& text, int32_t, const Utils::EString* key)
{
    // Values without a key, such as array elements, are skipped, and so is a file_sid nested at
    // another depth.
    if (depth() != 1 || !key)
        return;
    if (*key == "file_sid")
        fileSID = text.toString();
    else if (*key == "publish_uri")
        publishURI = text.toString();
}

SCUploader::SCUploader(boost::asio::io_context& io, const StorageInfo& info)
    : HTTPLoader(io, nullptr, kGrowthStep), m_info(info)
{
    m_ioTimeout = kIOTimeoutSec;
    LOG(Log::MA1, "STQ7V::SCUploader[%p]::SCUploader()", static_cast<void*>(this));
}

SCUploader::~SCUploader() { LOG(Log::MA1, "STQ7V::SCUploader[%p]::~SCUploader()", static_cast<void*>(this)); }

void SCUploader::start(const std::string& path, const std::string& fileName)
{
    // Raises before m_form is touched, since the loop may be sending from it for a start already
    // under way.
    uint32_t idle = IDLE;
    if (!m_state.compare_exchange_strong(idle, STARTED))
        Exception::raise("SCUploader[%p] already started", static_cast<void*>(this));
    LOG(Log::DBG, "SC start file uploading [%s] [%s]", path.c_str(), fileName.c_str());
    auto* part = m_form.addFilePart("data", Utils::EString(path), Utils::EString(fileName),
                                    Utils::EString(Protocols::HTTP::MultipartFormData::DefaultContentType));
    // Read back from the part, so the JSON and the form give the file the same name.
    m_fileName = part->fileName();
    std::string json = "{";
    appendMember(json, "name", m_fileName);
    json.push_back(',');
    appendMember(json, "container_sid", m_info.containerSid);
    json.append(",\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":");
    // A ttl of 3600 is written as the number 3600, while 0 becomes the quoted string "2592000",
    // which is 30 * 86400 seconds.
    if (m_info.ttl == 0)
        json.append(kZeroTTLText);
    else
        json.append(std::to_string(m_info.ttl));
    json.push_back('}');
    LOG(Log::DBG, "SCUploader JSON: [%s]", json.c_str());
    m_form.addStringPart(Utils::EString(json), "file_object", "application/json; charset=utf-8");
    // Authorisation that is already set is kept.
    if (!plugin())
        setPlugin(m_info.createHTTPAuth(), true);
    ASIO::postTo(m_io, retain(this), [](SCUploader& u) { u.prepare(); });
}

void SCUploader::reset()
{
    m_state = IDLE;
    m_form.clear();
    m_fileName.clear();
    m_contentLength = 0;
    m_bytesSent = 0;
    m_reply.fileSID.clear();
    m_reply.publishURI.clear();
    // The qualified name matters: a plain u.reset() would be virtual, come back to this method and
    // post itself again without end.
    ASIO::postTo(m_io, retain(this), [](SCUploader& u) { u.HTTPLoader::reset(); });
}

void SCUploader::prepare()
{
    ASSERT_ON(m_io);
    if (m_state >= DONE)
        return;
    setUploadState(PREPARING);
    // The hook may have moved the state on, in which case the upload must not continue; the same
    // holds after SENDING below.
    if (m_state != PREPARING)
        return;
    // A negative length means failure; otherwise it is the size of the whole form, which
    // buildRequest announces before any of the body is read for sending.
    m_contentLength = m_form.prepare();
    if (m_contentLength < 0) {
        const int error = errno;
        // Without an errno the file was no regular file; its part says so.
        failUpload(FILE_ERROR, error,
                   error || !m_form.stopPart() ? std::strerror(error) : m_form.stopPart()->errorText());
        return;
    }
    m_method = Protocols::HTTP::Method::POST;
    m_contentType.clear();
    m_form.contentType(m_contentType);
    setUploadState(SENDING);
    if (m_state != SENDING)
        return;
    // An exception from setURL or run, such as for a malformed storage URL, becomes a failed
    // upload and does not escape into the loop.
    try {
        setURL(m_info.url + "/files");
        run();
    } catch (const std::exception& e) {
        failUpload(LOADER_ERROR, 0, e.what());
    }
}

void SCUploader::buildRequest(std::string& out, int64_t)
{
    ASSERT_ON(m_io);
    // The length passed in is ignored: the body comes from the form piece by piece, so only
    // prepare's figure is right.
    HTTPLoader::buildRequest(out, m_contentLength);
}

void SCUploader::onAllBuffersWriten(ASIO::IOStream* s)
{
    ASSERT_ON(m_io);
    if (m_state >= DONE || state() != REQUEST_SENT)
        return;
    // One piece per call: the next is fetched only after the stream has written the last, so a
    // large file is not queued in memory at once.
    if (Utils::Buffer* piece = m_form.nextBuffer()) {
        // Counted before the piece is handed to the stream. The sum covers the pieces of the form,
        // so it runs towards m_contentLength and not towards the file's size.
        m_bytesSent += piece->size();
        s->sendBuffer(piece);
        onUploadProgress(m_bytesSent);
        return;
    }
    // No piece although a part is named as the stopping point: the body broke off before the
    // announced length.
    if (m_form.stopPart()) {
        const int error = errno;
        failUpload(FILE_ERROR, error, error ? std::strerror(error) : m_form.stopPart()->errorText());
    }
    // Otherwise the body is complete: the reply follows.
}

void SCUploader::onStateChanged()
{
    ASSERT_ON(m_io);
    if (state() != FINISHED || m_state >= DONE)
        return;
    const Utils::Buffer& body = m_readBuffer;
    LOG(Log::DBG, "JSON allocation response: %.*s", static_cast<int>(body.size()), body.data());
    try {
        parseReply();
    } catch (const std::exception& e) {
        // A reply without a usable SID fails the upload even though the transfer itself went
        // through.
        failUpload(HTTP_ERROR, 0, e.what());
        return;
    }
    setUploadState(DONE);
}

void SCUploader::parseReply()
{
    m_reply.setDepth(1);
    // Emptied first, so a SID from an earlier reply cannot pass for this one.
    m_reply.fileSID.clear();
    JSON::Parser parser(&m_reply, nullptr, true);
    (void)parser.parse(Utils::EString(m_readBuffer.data(), static_cast<int32_t>(m_readBuffer.size())));
    // The result of parse is dropped above; what counts is whether a SID was found.
    if (m_reply.fileSID.empty())
        Exception::raise("File SID not found in server response");
}

void SCUploader::onError(uint32_t type, int32_t code, const std::string& text)
{
    ASSERT_ON(m_io);
    if (m_state >= DONE)
        return;
    failUpload(errorKindOf(type), code, text);
}

void SCUploader::failUpload(unsigned kind, int code, const std::string& text)
{
    if (m_state >= DONE)
        return;
    // The hook runs before the state turns to FAILED, so it still sees the phase that failed.
    onUploadError(kind, code, text);
    setUploadState(FAILED);
}

void SCUploader::setUploadState(uint32_t state)
{
    const uint32_t previous = m_state.exchange(state);
    if (previous == state)
        return;
    onUploadStateChanged(previous);
    // Read again because the hook may have called reset, and then the loader is not closed here.
    if (m_state == FAILED)
        close();
}

} // namespace STQ7V
