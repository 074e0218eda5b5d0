/*
 * Serves one client connection of a call's media proxy, from the upgrade request to the close. The
 * handshake finds the connector by the request path and attaches to it; after that, text frames
 * are parsed, checked and passed to the connector, whose call audio comes back through sendAudio
 * as JSON text. Parsed members, decoded audio and outgoing text live in buffers reused from frame
 * to frame, so their contents last only until the next one. Closing detaches the connector, which
 * is held by counted reference until then.
 */
#include "Media/WS/WSProtocol.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "JSON/PathBuilder.h"
#include "JSON/PathParser.h"
#include "Log/Log.h"
#include "Protocols/WSFrame.h"
#include "Protocols/WSRequest.h"
#include "Utils/Base64.h"
#include "Utils/EString.h"
#include "Media/WS/WSConnector.h"
#include "Media/WS/WSServer.h"

#include <cstddef>
#include <cstring>
#include <strings.h>

namespace Robo {

namespace {

constexpr char kServerName[] = "Pellquist";
constexpr char kNotFound[] = "Entry point not found";
constexpr char kBusy[] = "Call has a client already";
constexpr char kTooBig[] = "frame over 32768 bytes";
constexpr char kNotJson[] = "frame is no JSON text with a base64 audio payload";
static_assert(WSProtocol::kMaxBufferSize == 32768, "kTooBig names the bound");

// The length must be that of the word itself, as 11 for "reset-audio". Comparing sizes first keeps
// "audiox" from matching "audio".
bool equalsNoCase(const std::string& text, const char* word, size_t length)
{
    return text.size() == length && strncasecmp(text.data(), word, length) == 0;
}

// The four characters JSON allows as white space, whatever the locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// Built once: the members of a client frame.
static const JSON::PathBuilder kFrameMembers("type", &JSON::PathBuilder::setString, offsetof(WSProtocol::Frame, type),
                                             "payload", &JSON::PathBuilder::setString,
                                             offsetof(WSProtocol::Frame, payload), nullptr);

WSProtocol::WSProtocol() : WEBSocket(kReadBufferSize, kMaxBufferSize)
{
    LOG(Log::MA1, "WSProtocol[%p]::WSProtocol", static_cast<void*>(this));
}

WSProtocol::~WSProtocol()
{
    m_connector.reset();
    LOG(Log::MA1, "WSProtocol[%p]::~WSProtocol", static_cast<void*>(this));
}

// For "/42/ab" the second slash is at index 3, the digits are the two characters from index 1 and
// the token the two from index 4. The token is not judged here: an empty one passes and is left to
// acceptsToken. On false, callId and token are left untouched.
bool WSProtocol::parsePath(const Utils::EString& path, uint32_t& callId, Utils::EString& token)
{
    const std::string_view text = path.view();
    if (text.size() < 2 || text[0] != '/')
        return false;
    const size_t slash = text.find('/', 1);
    if (slash == std::string_view::npos)
        return false;
    const Utils::EString digits(text.data() + 1, static_cast<int32_t>(slash - 1));
    // Ten digits at most keep the value well inside 64 bits, so the comparison with UINT32_MAX is
    // exact: 4294967295 passes, 4294967296 does not. Leading zeros count towards the ten.
    if (digits.empty() || digits.length() > 10 || !digits.isDigits() || digits.toUInt64() > UINT32_MAX)
        return false;
    callId = static_cast<uint32_t>(digits.toUInt64());
    token = Utils::EString(text.data() + slash + 1, static_cast<int32_t>(text.size() - slash - 1));
    return true;
}

Utils::StrBuffer* WSProtocol::createHandshakeResponse(const Protocols::WSRequest& request)
{
    ASSERT_ON(stream->getIOContext());
    uint32_t callId = 0;
    Utils::EString token;
    RefObj::Ptr<WSConnector> connector;
    WSServer* server = WSServer::instance();
    if (server != nullptr && parsePath(request.path(), callId, token))
        connector = server->findConnector(callId);
    // An unknown call and a wrong token get the same answer, so it does not tell which calls have
    // a proxy.
    if (!connector || !connector->acceptsToken(token.view())) {
        LOG(Log::WRN, "WSProtocol (con: %p) no media proxy for the request path", static_cast<void*>(stream));
        return sendNotFound(Utils::EString(kServerName), Utils::EString(kNotFound));
    }
    LOG(Log::EVT, "WSProtocol (con: %p) attach stream to call %u", static_cast<void*>(stream), callId);
    // On refusal m_connector stays null, so the close of this connection does not touch the client
    // already attached.
    if (!connector->attachStream(stream, this))
        return sendRefusal("409 Conflict", Utils::EString(kServerName), Utils::EString(kBusy));
    // Kept before the base answers, so that onConnectionClosed can detach the stream however the
    // handshake ends.
    m_connector = std::move(connector);
    return WEBSocket::createHandshakeResponse(request);
}

int WSProtocol::onNewData(const char* data, uint32_t length)
{
    ASSERT_ON(stream->getIOContext());
    // The base refuses a frame over the bound once it has read its length.
    const bool lengthNext = readState() == READ_EXTENDED_LENGTH;
    try {
        return WEBSocket::onNewData(data, length);
    } catch (const Exception& e) {
        // The read state was taken before the call because the base changes it while reading. Only
        // a failure at the extended length of an open connection is taken as a frame too big;
        // frames of up to 125 bytes of payload have no such field. Everything else goes on to the
        // caller.
        if (!lengthNext || connectionState() != STATE_OPEN)
            throw;
        LOG(Log::WRN, "WSProtocol (con: %p) closing: %s", static_cast<void*>(stream), e.what());
        closeWith(Protocols::WSFrame::CLOSE_TOO_BIG, kTooBig);
        // Counts the whole chunk as taken, as the rest of the refused frame is of no use.
        return int(length);
    }
}

void WSProtocol::onHandshakeComplete()
{
    ASSERT_ON(stream->getIOContext());
    WEBSocket::onHandshakeComplete();
    LOG(Log::EVT, "WSProtocol (con: %p) handshake complete", static_cast<void*>(stream));
}

void WSProtocol::onFrameData(unsigned opcode, const char* data, uint32_t length)
{
    ASSERT_ON(stream->getIOContext());
    switch (opcode) {
    case Protocols::WSFrame::TEXT:
        onTextFrame(data, length);
        return;
    case Protocols::WSFrame::PING:
        LOG(Log::DBG, "WSProtocol (con: %p) got opPing, state %u", static_cast<void*>(stream), connectionState());
        return;
    case Protocols::WSFrame::CLOSE:
        LOG(Log::DBG, "WSProtocol (con: %p) got opClose", static_cast<void*>(stream));
        return;
    // Binary frames land here too; the connection stays open.
    default:
        LOG(Log::WRN, "MPVWProtocol  (con: %p) got unsuported frame opcode (%u, %p, %u)", static_cast<void*>(stream),
            opcode, static_cast<const void*>(data), length);
    }
}

void WSProtocol::onEmptyFrame(unsigned opcode)
{
    ASSERT_ON(stream->getIOContext());
    if (opcode == Protocols::WSFrame::CLOSE)
        LOG(Log::DBG, "WSProtocol::onFrameData - opClose received");
}

void WSProtocol::onTextFrame(const char* data, uint32_t length)
{
    // Trims by moving the pointer and the length, without copying. A frame of blanks alone ends
    // with length 0 and goes to the parser as empty text.
    while (length != 0 && isBlank(data[0])) {
        ++data;
        --length;
    }
    while (length != 0 && isBlank(data[length - 1]))
        --length;
    // The members outlive the frame: without this, a message lacking "payload" would report the
    // text of the one before.
    m_frame.type.clear();
    m_frame.payload.clear();
    try {
        JSON::PathParser::parse(kFrameMembers, &m_frame, Utils::EString(data, static_cast<int32_t>(length)), true);
        // Decoded inside the try, so that bad base64 closes the connection before anything reaches
        // the call. The connector is called after the try, so an Exception of its own is not
        // answered as invalid client data.
        if (m_connector && equalsNoCase(m_frame.type, "audio", 5))
            decodeAudio();
    } catch (const Exception& e) {
        LOG(Log::WRN, "WSProtocol (con: %p) closing: %s", static_cast<void*>(stream), e.what());
        closeWith(Protocols::WSFrame::CLOSE_INVALID_DATA, kNotJson);
        return;
    }
    if (!m_connector)
        return;
    // An unknown type, or a command other than reset-audio, matches no branch and is ignored
    // without a log line.
    if (equalsNoCase(m_frame.type, "audio", 5))
        m_connector->onAudio(m_decoded);
    else if (equalsNoCase(m_frame.type, "message", 7))
        m_connector->onMessage(m_frame.payload);
    else if (equalsNoCase(m_frame.type, "command", 7) && equalsNoCase(m_frame.payload, "reset-audio", 11))
        m_connector->resetAudio();
}

void WSProtocol::decodeAudio()
{
    const std::string& text = m_frame.payload;
    // Room is made from the text length and cut to the bytes really decoded below: 216 characters
    // ending in two padding signs give 160 bytes.
    m_decoded.resize(Utils::base64DecodedSize(static_cast<int32_t>(text.size())));
    const uint32_t n = Utils::base64DecodeStrict(text.data(), static_cast<int32_t>(text.size()), m_decoded.data());
    // Empty, or line breaks alone.
    if (n == 0)
        Exception::raise("audio frame without audio");
    m_decoded.resize(n);
}

void WSProtocol::sendAudio(const Utils::Buffer& audio)
{
    ASSERT_ON(stream->getIOContext());
    // Once either side has sent its CLOSE no more audio goes out; the
    // connector hears of the end when the connection has closed.
    if (connectionState() != STATE_OPEN)
        return;
    // The JSON is put together by hand; the base64 alphabet has no character that needs escaping.
    static constexpr char kHead[] = "{\"type\":\"audio\",\"payload\":\"";
    static constexpr char kTail[] = "\"}";
    const size_t head = sizeof kHead - 1;
    const int32_t encoded = Utils::base64EncodedSize(static_cast<int32_t>(audio.size()));
    // Sized for the full encoding first. The tail then goes right after the characters really
    // written, and the last resize cuts what is left over. For 160 bytes in unbroken base64 that
    // is 27 + 216 + 2 = 245 characters.
    m_out.resize(head + size_t(encoded) + sizeof kTail - 1);
    std::memcpy(m_out.data(), kHead, head);
    const int32_t written = Utils::base64Encode(audio.data(), static_cast<int32_t>(audio.size()), m_out.data() + head, true);
    std::memcpy(m_out.data() + head + size_t(written), kTail, sizeof kTail - 1);
    m_out.resize(head + size_t(written) + sizeof kTail - 1);
    sendFrame(true, Protocols::WSFrame::TEXT, m_out.data(), static_cast<uint32_t>(m_out.size()));
}

void WSProtocol::onConnectionClosed(ASIO::IOStream* s)
{
    LOG(Log::EVT, "WSProtocol (con: %p) on close", static_cast<void*>(s));
    if (m_connector) {
        // The connector compares pointers, so it must get the stream it was attached with; s
        // serves when the base's own pointer is already null.
        m_connector->detachStream(stream != nullptr ? stream : s);
        m_connector.reset();
    }
    WEBSocket::onConnectionClosed(s);
}

} // namespace Robo
