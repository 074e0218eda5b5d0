#pragma once
// ASIO::BaseHTTPLoader: loads one URL over HTTP/1.1 on its own connection.
//
// It opens a TCP connection (with TLS for https and wss, through an HTTP
// proxy when one is set), sends one request with an in-memory body, parses
// the response header, follows 301 and 302 redirects, and reads a body sized
// by Content-Length, sent in chunks, or ended by the connection's end. It is
// the protocol attached to the stream it opened and a reference-counted
// object. Users subclass it, set the request fields, call setURL and run, and
// act in their hooks (onStateChanged on 102 finished and 101 failed,
// onProgress for a streamed body).
//
//   class Fetch : public ASIO::BaseHTTPLoader { ... onStateChanged() ... };
//   RefObj::Ptr<Fetch> f(new Fetch(io));
//   f->setURL("https://example.org/a?b=c");
//   f->run();
//   ...
//   f->postClose();   // before dropping the reference of a load in progress
//
// Limits (a hostile or broken server cannot make the loader grow without
// bound): a response header larger than kMaxHeaderSize fails the load, and so
// does a body held in memory beyond maxBodySize() (Content-Length is checked
// before any storage is reserved; chunked and close-delimited bodies as they
// grow). A streamed body (m_streamBody) is consumed by the subclass and is
// limited only in what stays unconsumed in the read buffer; its reads grow
// from the growth step up to 256 KiB while the server keeps them full.
//
// Redirects never leave TLS: a redirect from https (or wss) to a plain
// scheme fails the load. When a redirect changes scheme, host or port,
// onOriginChanged() lets a subclass drop what belongs to the first server
// (HTTPLoader drops its authorisation plug-in).
//
// Log lines show URLs as scheme, host, port and path only: the query string
// may carry a signature or a token and never reaches the log.
//
// Errors: setup errors raise Exception to the caller (setURL, setProxy, run);
// everything that goes wrong during the load reaches the subclass once,
// through onError (type 1 network, 2 server), followed by state 101.
//
// Thread: the loop of the io_context runs all work; run and postClose from
// any thread. The request fields, setURL, setProxy and (HTTPLoader)
// setPlugin belong before run or after reset (nothing guards them). A final
// state is reported only after the loader let go of its connection, so once
// onStateChanged has seen it (onError comes before, and the loop still runs
// the loader after it) another thread may reset the loader and run it
// again; a reset during a load belongs on the loop.
// Ownership: reference counted. The creator holds one reference; run and
// postClose hold one while their step is queued, and the stream holds one
// while the loader is its protocol. A finished, failed or closed loader lets
// go of its connection, whose stream then releases the loader.

#include "ASIO/DefaultHTTPProxy.h"
#include "Protocols/HTTP/ContentType.h"
#include "Protocols/HTTP/Response.h"
#include "Protocols/IProtocol.h"
#include "RefObj.h"
#include "Utils/Buffer.h"
#include "Utils/EString.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Protocols::HTTP {
class URL;
} // namespace Protocols::HTTP

namespace ASIO {

class ClientConnection;

class BaseHTTPLoader : public RefObj, public Protocols::IProtocol
{
public:
    enum State : uint32_t {
        NEW = 0,           // run allowed
        STARTED = 1,       // connecting (also after a redirect)
        CONNECTED = 2,     // the request is being sent
        REQUEST_SENT = 3,  // reading the response header
        READING_BODY = 4,  // reading the body
        FAILED = 101,      // final: onError was called
        FINISHED = 102,    // final: the response is complete
        CLOSED = 103,      // final: closed by the owner before the end
    };
    // Every state from here on is final.
    static constexpr uint32_t kFinalState = 100;

    enum ErrorType : uint32_t {
        NETWORK_ERROR = 1, // I/O errors, a lost or silent server
        SERVER_ERROR = 2,  // a response that cannot be accepted
    };

    // A response header that has not ended within this many bytes fails the
    // load.
    static constexpr uint32_t kMaxHeaderSize = 64 * 1024;
    // Default of maxBodySize().
    static constexpr uint32_t kDefaultMaxBodySize = 64 * 1024 * 1024;

    // The header of the current response, with what the loader needs of it.
    class ResponseHdr : public Protocols::HTTP::Response
    {
    public:
        // loader: whose header hooks (onStatusLine, onHeaderLine) are called;
        // null calls none.
        explicit ResponseHdr(BaseHTTPLoader* loader = nullptr) : m_loader(loader) {}
        ~ResponseHdr() override;

        // Back to the state after construction, for the next response.
        virtual void reset();

        void setLoader(BaseHTTPLoader* loader) noexcept { m_loader = loader; }
        BaseHTTPLoader* loader() const noexcept { return m_loader; }

        const std::string& statusTextCopy() const noexcept { return m_statusTextCopy; }
        uint64_t contentLength() const noexcept { return m_contentLength; }
        bool hasContentLength() const noexcept { return m_hasContentLength; }
        bool chunked() const noexcept { return m_chunked; }
        const std::string& location() const noexcept { return m_location; }
        const std::string& contentType() const noexcept { return m_contentType; }
        const Protocols::HTTP::ContentType& contentTypeInfo() const noexcept { return m_contentTypeInfo; }

        // Copies the status text out of the parsed bytes (they go away).
        void keepStatusText() { m_statusTextCopy = m_statusText.toString(); }

    protected:
        void onFirstLine(const Utils::EString& line) override;
        // Raises Exception for a Transfer-Encoding other than chunked and for
        // a Content-Length that is not a decimal number of at most 64 bits.
        void onHeader(const Utils::EString& name, const Utils::EString& value) override;

    private:
        BaseHTTPLoader* m_loader;
        std::string m_statusTextCopy;
        uint64_t m_contentLength = 0;
        bool m_chunked = false;
        bool m_hasContentLength = false;
        std::string m_location;
        std::string m_contentType;
        Protocols::HTTP::ContentType m_contentTypeInfo;
    };

    // growthStep: how much the read buffer grows when it is full.
    BaseHTTPLoader(boost::asio::io_context& io, uint32_t growthStep);
    ~BaseHTTPLoader() override;

    // Setup (before run) ------------------------------------------------------

    // Parses the text into the URL to load. Raises "Malformed URL '%s'" and
    // keeps the old URL when the text is no absolute URL.
    void setURL(const std::string& text);
    // "host:port" with a port of 1 to 65535. Raises Exception for anything
    // else.
    void setProxy(const Utils::EString& hostAndPort);
    // The proxy of loaders created from now on (ASIO::DefaultHTTPProxy, the
    // record the service connection reads too); a malformed text is logged
    // at PNC and changes nothing. Thread: any.
    static void setDefaultProxy(const Utils::EString& hostAndPort);
    static HTTPProxyAddress getDefaultProxy();
    // The most body bytes held in memory (not streamed); the default is
    // kDefaultMaxBodySize.
    void setMaxBodySize(uint32_t bytes) noexcept { m_maxBodySize = bytes; }
    uint32_t maxBodySize() const noexcept { return m_maxBodySize; }

    // Running ---------------------------------------------------------------

    // Starts the load on the loop. Raises "Can't run BaseHTTPLoader[%p]
    // without a URL" and "Can't run BaseHTTPLoader[%p] twice" (state not 0).
    // Thread: any.
    void run();
    // Closes the load on the loop (state 103 unless it already ended).
    // Thread: any.
    void postClose();

    // "network", "server", else "unknown".
    static const char* errorTypeName(uint32_t type) noexcept;

    uint32_t state() const noexcept { return m_state; }
    uint64_t received() const noexcept { return m_received; }
    const ResponseHdr* responseHeader() const noexcept { return m_responseHdr; }
    const Protocols::HTTP::URL* url() const noexcept { return m_url; }
    Utils::Buffer& readBuffer() noexcept { return m_readBuffer; }

    // The URL as scheme://host[:port]/path, without query and fragment: the
    // form in which URLs may be logged.
    static std::string logText(const Protocols::HTTP::URL& url);

    // The protocol side, called by the connection --------------------------

    void onConnected(IOStream* s) override;
    bool onDataReceived(IOStream* s, char*& position, size_t& length) override;
    bool onIdle(unsigned readTicksLeft, unsigned writeTicksLeft) override;
    // The stream's error report: onIOError.
    void onError(IOStream* s, unsigned command, const Error& error) override;
    void onConnectionClosed(IOStream* s) override;
    // Gives back one reference (the stream's hold on its protocol).
    void release() override;
    // The protocol's own close of a stream stays visible beside close().
    using Protocols::IProtocol::close;

protected:
    // Hooks of subclasses ------------------------------------------------------

    // Request line and headers up to the content lines (bodyLength < 0: no
    // content lines).
    virtual void buildRequest(std::string& out, int64_t bodyLength);
    // The Connection line, the empty line and the body.
    virtual void addHeaders(std::string& out);
    virtual ResponseHdr* createResponseHeader();
    virtual void onResponseHeaderCreated() {}
    virtual void onStatusLine(const Utils::EString& line, uint32_t status, const Utils::EString& statusText) {}
    virtual void onHeaderLine(const Utils::EString& name, const Utils::EString& value) {}
    // After the header was parsed (linked headers only); false: the response
    // is not used.
    virtual bool onHeaderParsed() { return true; }
    // Opens the connection with upper as the top protocol.
    virtual void connect(Protocols::IProtocol* upper);
    virtual void closeConnection(IOStream& s);
    // true: connect anew (after a redirect); false: send the request again on
    // the same connection after skipping the rest of the current body.
    virtual void restart(bool reconnect);
    // Builds the request and sends it on the attached stream.
    virtual void sendRequest();
    // The whole header (length bytes at bytes): status handling, redirects.
    // True: the body follows and is read; false: the response is not used.
    virtual bool onResponseHeader(const char* bytes, uint32_t length);
    // Makes room for a sized body. Raises Exception when it is larger than
    // maxBodySize() and not streamed.
    virtual void prepareBodyBuffer();
    // count new body bytes arrived (streamed bodies only).
    virtual void onProgress(uint32_t count) {}
    virtual void onStateChanged();
    virtual void onLoadError(const std::string& text);
    // The load failed: type (ErrorType), code (an I/O error code or the
    // response status), text. Default: onLoadError.
    virtual void onError(uint32_t type, int32_t code, const std::string& text);
    // Spends one of the redirects left; false when none is left.
    virtual bool canRedirect(uint32_t status);
    // True for 2xx.
    virtual bool isAcceptableStatus(uint32_t status);
    // An error of the stream (I/O, resolve, connect, time-out): the end of a
    // close-delimited body, else a network failure.
    virtual void onIOError(IOStream* s, unsigned command, const Error& error);
    // A redirect goes to another scheme, host or port; called before the new
    // request is built.
    virtual void onOriginChanged() {}
    // Back to state 0 for another run; drops URL, header, body and connection.
    // Thread: any once the load has ended; the loop while it runs.
    virtual void reset();

    // Steps -----------------------------------------------------------------

    void setState(uint32_t state);
    // Ends the load with an error unless it already ended: onError, state
    // 101, close.
    void fail(uint32_t type, int32_t code, const std::string& text);
    // Ends the load (state 103 unless already final) and closes the
    // connection.
    void close();
    // Ends the load in a final state: closes the connection, then reports
    // the state.
    void end(uint32_t state);
    // Drops the connection after closing it, when there is one.
    void finishConnection();

    // Request fields (set before run) ---------------------------------------

    std::string m_proxyHost;
    uint32_t m_proxyPort = 0;
    uint32_t m_ioTimeout = 0;  // seconds, 0: none
    bool m_useSNI = true;      // send the host name in the TLS handshake
    // Connect only to public addresses (ASIO::TargetAddressPolicy), for URLs
    // that come from outside; through a proxy a literal address is checked.
    bool m_publicTargetsOnly = false;
    uint32_t m_method = 1;     // Protocols::HTTP::Method
    Protocols::HTTP::URL* m_url = nullptr;
    uint32_t m_state = NEW;
    uint32_t m_redirectsLeft = kMaxRedirects;
    std::string m_body;
    std::string m_contentType;                  // empty: no Content-Type line
    const char* m_connectionHeader = "close";   // null: no Connection line
    boost::asio::io_context& m_io;
    boost::shared_ptr<ClientConnection> m_connection;
    Utils::Buffer m_readBuffer;
    bool m_streamBody = false;  // report each body range to onProgress
    uint32_t m_skipBytes = 0;
    ResponseHdr* m_responseHdr = nullptr;
    uint64_t m_received = 0;
    uint64_t m_chunkLeft = 0;
    uint32_t m_pendingChunkHeader = 0;
    bool m_traceBodyReads = true;

    static constexpr uint32_t kMaxRedirects = 10;

private:
    enum class ChunkHeader { Incomplete, Data, Last };

    void startStep();
    // The steps over newly received bytes; false: no further read.
    bool consumeReceived(uint32_t count);
    void skipReceived();
    bool processHeader();
    bool processHeaderGuarded();
    void dropIgnoredHeader(uint32_t headerLength);
    bool onBody(uint32_t count);
    bool onSizedBody(uint32_t count);
    bool onChunkedBody(uint32_t count);
    // Takes the chunk-size line at the front of the unparsed tail (the last
    // count + m_pendingChunkHeader bytes) out of the buffer and lowers count
    // by the new bytes it used.
    ChunkHeader takeChunkHeader(uint32_t& count);
    bool checkBodyLimit();
    void followRedirect(uint32_t status);
    void detachFromConnection();

    uint32_t m_growthStep;
    uint32_t m_readRoom = 0; // the size of the read last requested
    uint32_t m_maxBodySize = kDefaultMaxBodySize;
};

} // namespace ASIO
