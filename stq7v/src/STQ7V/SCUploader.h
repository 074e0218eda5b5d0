#pragma once
// STQ7V::SCUploader: sends one local file to the storage service as a
// multipart POST to <url>/files and learns the file's storage id (file SID)
// and publish URI from the JSON reply.
//
// The body has two parts: "data" with the file's bytes (application/
// octet-stream) and "file_object" with a JSON text naming the file, the
// container and its lifetime. The file is streamed from disk one piece per
// drained output queue, never held whole.
//
//   class Upload : public STQ7V::SCUploader { ... onUploadStateChanged ... };
//   RefObj::Ptr<Upload> u(new Upload(net.io(), storageInfo));
//   u->start("/tmp/photo.jpg", "photo.jpg");    // any thread
//   ... state 200: u->fileSID(), u->publishURI()
//
// States (uploadState): 0 idle, 1 started, 2 preparing, 3 sending, 200 done,
// 500 failed; 200 and 500 are final and later failures are ignored. Every
// failure reaches onUploadError once (kinds of StorageClient.h), then the
// state 500 closes the loader.
//
// Upload URLs carry no credentials here (the authorisation plug-in does);
// the loader logs URLs without their query all the same.
//
// Thread: start and reset from any thread; everything else, the hooks
// included, on the loop of the io_context given at construction.
// Ownership: reference counted; every posted step holds a reference.

#include "ASIO/HTTPLoader.h"
#include "JSON/Parser.h"
#include "Protocols/HTTP/MultipartFormData.h"
#include "STQ7V/StorageInfo.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace STQ7V {

class SCUploader : public ASIO::HTTPLoader
{
public:
    enum UploadState : uint32_t {
        IDLE = 0,
        STARTED = 1,
        PREPARING = 2,
        SENDING = 3,
        DONE = 200,
        FAILED = 500,
    };

    SCUploader(boost::asio::io_context& io, const StorageInfo& info);
    ~SCUploader() override;

    // Starts the upload of the file at path under fileName (empty: the last
    // component of path). Raises Exception "SCUploader[%p] already started"
    // unless the state is 0. Thread: any.
    void start(const std::string& path, const std::string& fileName);
    void start(const std::string& path) { start(path, std::string()); }
    // Back to state 0 for another start; the loader's own reset is posted.
    void reset() override;

    uint32_t uploadState() const noexcept { return m_state.load(); }
    // Valid in state 200.
    const std::string& fileSID() const noexcept { return m_reply.fileSID; }
    const std::string& publishURI() const noexcept { return m_reply.publishURI; }
    // The name of the file part (empty before a start).
    const std::string& fileName() const noexcept { return m_fileName; }
    // The multipart body's whole length (after preparing) and what of it has
    // been handed to the connection.
    int64_t contentLength() const noexcept { return m_contentLength; }
    uint64_t bytesSent() const noexcept { return m_bytesSent; }
    const StorageInfo& storageInfo() const noexcept { return m_info; }

protected:
    // Hooks, on the loop thread.
    virtual void onUploadError(unsigned kind, int code, const std::string& text) {}
    // The new state is uploadState().
    virtual void onUploadStateChanged(uint32_t previous) {}
    virtual void onUploadProgress(uint64_t bytesSent) {}

    void buildRequest(std::string& out, int64_t bodyLength) override;
    void onStateChanged() override;
    void onError(uint32_t type, int32_t code, const std::string& text) override;
    void onAllBuffersWriten(ASIO::IOStream* s) override;

private:
    // Keeps "file_sid" and "publish_uri" of the reply's top-level object.
    class JSONParser : public JSON::Parser::Listener
    {
    public:
        void release() override {}
        void onValue(const Utils::EString& text, int32_t type, const Utils::EString* key) override;

        std::string fileSID;
        std::string publishURI;
    };

    void prepare();
    void setUploadState(uint32_t state);
    void parseReply();
    // The error hook, then state 500.
    void failUpload(unsigned kind, int code, const std::string& text);

    std::atomic<uint32_t> m_state{IDLE};
    const StorageInfo m_info;
    Protocols::HTTP::MultipartFormData m_form;
    std::string m_fileName;
    int64_t m_contentLength = 0;
    uint64_t m_bytesSent = 0;
    JSONParser m_reply;
};

} // namespace STQ7V
