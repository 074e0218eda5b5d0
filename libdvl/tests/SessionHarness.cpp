/*
 * Runs a DVL::ClientImpl against a stream in memory, so that a test plays the service and checks
 * what the client does. Session owns the loop, the client and the stream: connect() has the client
 * create the stream through the factory, fed bytes are handled in run(), and takeSent() cuts what
 * the client wrote into packets. RecordingListener turns callbacks into text lines in a Calls
 * record, which the test reads under its mutex and which remains usable after the client has
 * released the listener. The reply helpers build the packets a test feeds back, matched to a
 * request by its id.
 */
#include "SessionHarness.h"

#include "DVL/ConfInvite.h"
#include "DVL/ContactStatus.h"
#include "DVL/Error.h"
#include "DVL/GuestInfo.h"
#include "DVL/Messages.h"
#include "DVL/RosterContactInfo.h"
#include "STQ7V/StorageInfo.h"
#include "Utils/LittleEndian.h"
#include "ZWT/BaseProtocol.h"

#include <boost/make_shared.hpp>

#include <cstdarg>
#include <cstdio>

namespace dvltest {

namespace {

// Declared apart from the definition because GCC does not accept the attribute in this place on a
// definition. It has the compiler check the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // vsnprintf cuts the text at 511 characters and ends it with a zero, so a longer callback line
    // is recorded shortened.
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// The formats use %lu, which needs exactly unsigned long, and uint64_t may be another type. Where
// unsigned long has 32 bits, the upper half is lost.
unsigned long ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

} // namespace

void Calls::add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A callback after release() is still recorded, but leaves this mark for the test to check.
    if (released)
        calledAfterRelease = true;
    lines.push_back(line);
    // Kept in step with lines: threads[i] is the thread that made the call in lines[i].
    threads.push_back(std::this_thread::get_id());
}

// Returns a copy, so that callers such as starting() and has() can walk it without holding the
// mutex while callbacks go on.
std::vector<std::string> Calls::all() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

// Matches at the start of the line and keeps the call order: "progress" finds progress(0,41,...)
// but not userDataProgress(...).
std::vector<std::string> Calls::starting(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& line : all())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

bool Calls::has(const std::string& line) const
{
    for (const std::string& l : all())
        if (l == line)
            return true;
    return false;
}

std::vector<DVL::ProgressStatus> Calls::allStatuses() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
}

// Gives the first status whose line starts with the prefix. Without a match the result is a
// default ProgressStatus, the same type as a real hit, so has() or starting() must tell whether
// the call came.
DVL::ProgressStatus Calls::statusOf(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < statusLines.size(); ++i)
        if (statusLines[i].rfind(prefix, 0) == 0)
            return statuses[i];
    return DVL::ProgressStatus();
}

RecordingListener::~RecordingListener() = default;

// Ends the listener in place of a delete by its owner, so it must have been created with new. The
// inner block gives up the lock before the object and its m_calls member are destroyed.
void RecordingListener::release()
{
    {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->released = true;
        m_calls->releaseThread = std::this_thread::get_id();
    }
    delete this;
}

// Records a status twice: whole for allStatuses() and statusOf(), and as a line such as
// progress(0,41,2,0x800005,no). The status goes in first, so whoever sees the line in the call
// list also finds the status. The inner block must end before add(), which locks the same mutex,
// and that mutex is not recursive.
void RecordingListener::addStatus(const std::string& name, uint32_t a, uint32_t b, const DVL::ProgressStatus& s)
{
    const std::string line = format("%s(%u,%u,%u,0x%X,%s)", name.c_str(), a, b, s.status, s.code, s.text.c_str());
    {
        std::lock_guard<std::mutex> lock(m_calls->mutex);
        m_calls->statuses.push_back(s);
        m_calls->statusLines.push_back(line);
    }
    add(line);
}

void RecordingListener::dvlOnRequestStarted(uint32_t id) { add(format("started(%u)", id)); }
void RecordingListener::dvlOnRequestFinished(uint32_t id) { add(format("finished(%u)", id)); }
void RecordingListener::dvlOnClosedOnMessage(uint32_t number) { add(format("closedOn(%u)", number)); }
void RecordingListener::dvlOnServerTime(ZWT::Timestamp t) { add("serverTime(" + t.toString() + ")"); }
void RecordingListener::dvlStateChanged(uint32_t state) { add(format("state(%u)", state)); }

void RecordingListener::dvlError(DVL::Error& e)
{
    add(format("error(%s,kind %u,type %u,0x%X,%s)", e.message.c_str(), e.kind, e.type, e.code, e.detail.c_str()));
}

void RecordingListener::dvlOnStorageInfo(const STQ7V::StorageInfo& i)
{
    add(format("storage(%s,%s,%u,%s,%u)", i.url.c_str(), i.containerSid.c_str(), i.authType, i.authString.c_str(),
               i.ttl));
}

void RecordingListener::dvlOnPong() { add("pong()"); }

void RecordingListener::dvlOnUserData(uint64_t owner, uint32_t key, uint64_t value, const char* data, uint32_t n)
{
    // The data comes with a length, so the precision stops printing after n bytes, or earlier at a
    // zero byte.
    add(format("userData(%lu,%u,%lu,%.*s)", ul(owner), key, ul(value), static_cast<int>(n), data));
}

void RecordingListener::dvlOnUserDataProgress(uint64_t owner, uint32_t number, const DVL::ProgressStatus& s)
{
    // The owner is cut to 32 bits for the common line format: 4294967396 would show as 100.
    addStatus("userDataProgress", static_cast<uint32_t>(owner), number, s);
}

void RecordingListener::dvlOnPersonalInvite(const DVL::PersonalInviteRecord& i)
{
    add(format("invite(%lu,%lu,%s,%s,%u,%u)", ul(i.value16), ul(i.value32), i.text40.c_str(), i.text48.c_str(),
               i.value47, i.value49));
}

void RecordingListener::dvlOnSelfInfo(uint64_t vip, bool ott) { add(format("selfInfo(%lu,%d)", ul(vip), ott)); }

void RecordingListener::onSecondLoginProgress(uint32_t number, const DVL::ProgressStatus& s)
{
    // This callback has no channel, so a fixed 0 fills its place in the line.
    addStatus("secondLogin", 0, number, s);
}

void RecordingListener::dvlOnSubChannelReady(uint32_t channel, uint64_t uid, const std::string& token)
{
    add(format("subChannel(%u,%lu,%s)", channel, ul(uid), token.c_str()));
}

void RecordingListener::dvlOnSessionReady(uint32_t channel, uint64_t owner)
{
    add(format("sessionReady(%u,%lu)", channel, ul(owner)));
}

void RecordingListener::dvlOnRequestProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s)
{
    addStatus("progress", channel, number, s);
}

void RecordingListener::dvlOnRosterItem(uint32_t channel, DVL::RosterContactInfo& item, uint8_t added)
{
    add(format("rosterItem(%u,%lu,%u)", channel, ul(item.uid), added));
}

void RecordingListener::dvlOnContactStatus(uint32_t channel, uint64_t uid, uint32_t location, DVL::ContactStatus& s)
{
    add(format("contactStatus(%u,%lu,%u,%u,%s)", channel, ul(uid), location, s.code, s.text.c_str()));
}

void RecordingListener::dvlOnContactOffline(uint32_t channel, uint64_t uid, uint32_t location)
{
    add(format("offline(%u,%lu,%u)", channel, ul(uid), location));
}

void RecordingListener::dvlOnUserInfo(uint32_t channel, uint64_t uid, ZWT::KVReader&)
{
    add(format("userInfo(%u,%lu)", channel, ul(uid)));
}

void RecordingListener::loadChatProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("loadChat", c, n, s);
}

void RecordingListener::dvlStartRoomProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("startRoom", c, n, s);
}

void RecordingListener::dvlRoomJoinProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("joinProgress", c, n, s);
}

void RecordingListener::dvlRoomKickProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("kickProgress", c, n, s);
}

void RecordingListener::dvlRoomLeaveProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("leaveProgress", c, n, s);
}

void RecordingListener::dvlRoomSubjectProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("subjectProgress", c, n, s);
}

void RecordingListener::dvlShareHistoryProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("shareProgress", c, n, s);
}

void RecordingListener::dvlChatMessageProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("messageProgress", c, n, s);
}

void RecordingListener::dvlConfInvProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("confProgress", c, n, s);
}

void RecordingListener::dvlMessageUserDataProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s)
{
    addStatus("messageUserDataProgress", c, n, s);
}

void RecordingListener::dvlHistoryProgress(uint32_t c, uint32_t n, uint8_t subtype, const DVL::ProgressStatus& s)
{
    // The subtype becomes part of the name, so subtype 2 gives history2(...). to_string() prints
    // the uint8_t as a number, not as a character.
    addStatus("history" + std::to_string(subtype), c, n, s);
}

void RecordingListener::dvlRecentChatsProgress(uint32_t c, uint32_t n, const DVL::ProgressStatus& s, uint32_t option)
{
    addStatus("recent" + std::to_string(option), c, n, s);
}

void RecordingListener::dvlOnEventsSync(ZWT::Timestamp t) { add("eventsSync(" + t.toString() + ")"); }

void RecordingListener::dvlOnShareHisotry(uint32_t channel, ZWT::PKT::ShareHistory* p, bool fromHistory, bool sync)
{
    add(format("shareHistory(%u,%lu,%d,%d)", channel, ul(p->uid()), fromHistory, sync));
}

void RecordingListener::dvlRoomUpdated(uint32_t channel, const DVL::RoomRecord& r)
{
    add(format("roomUpdated(%u,%lu,%s,%lu,%lu)", channel, ul(r.chat.owner), r.subject.c_str(), ul(r.value),
               ul(r.version)));
}

void RecordingListener::dvlRoomJoined(uint32_t channel, const DVL::MembershipRecord& j)
{
    add(format("roomJoined(%u,%lu,%lu,%lu,%d,%d)", channel, ul(j.member), ul(j.actor), ul(j.version), j.historic,
               j.replay));
}

void RecordingListener::dvlRoomKick(uint32_t channel, const DVL::MembershipRecord& k)
{
    add(format("roomKick(%u,%lu,%lu,%lu,%d,%d)", channel, ul(k.member), ul(k.actor), ul(k.version), k.historic,
               k.replay));
}

void RecordingListener::dvlChatGuestJoined(uint32_t channel, const DVL::GuestInfo& g)
{
    add(format("guestJoined(%u,%lu,%s)", channel, ul(g.uid), g.name.c_str()));
}

void RecordingListener::dvlChatGuestLeave(uint32_t channel, const DVL::GuestInfo& g)
{
    add(format("guestLeave(%u,%lu)", channel, ul(g.uid)));
}

void RecordingListener::dvlNotification(uint32_t channel, DVL::ChatNotification& n)
{
    add(format("notification(%u,%lu,%s)", channel, ul(n.senderUid), n.text.c_str()));
}

void RecordingListener::dvlChatMessage(uint32_t channel, DVL::ChatMessage& m)
{
    // One message gives two lines. The two values stand apart, so a test can match the message
    // line without knowing them.
    add(format("chatMessage(%u,%lu,%lu,%s)", channel, ul(m.chat.owner), ul(m.senderUid), m.text.c_str()));
    add(format("messageValues(%lu,%lu)", ul(m.value1), ul(m.value2)));
}

void RecordingListener::dvlMessageUserData(uint32_t channel, DVL::MessageUserData& d)
{
    // The prefix messageUserData also fits messageUserDataProgress; a search for these lines alone
    // needs the opening bracket.
    add(format("messageUserData(%u,%s)", channel, d.text.c_str()));
}

void RecordingListener::dvlMRS(uint32_t channel, const DVL::ReadStatusRecord& s)
{
    add(format("mrs(%u,%lu,%lu)", channel, ul(s.value40), ul(s.value56)));
}

void RecordingListener::dvlMDS(uint32_t channel, const DVL::DeliveryStatusRecord& s)
{
    add(format("mds(%u,%s,%s)", channel, s.list69.c_str(), s.list70.c_str()));
}

void RecordingListener::dvlChatConfig(uint32_t channel, const DVL::UserChatID& chat, uint32_t subtype, uint32_t v)
{
    add(format("chatConfig(%u,%lu,%u,%u)", channel, ul(chat.owner), subtype, v));
}

void RecordingListener::dvlChatInfo(ZWT::PKT::ChatInfo*) { add("chatInfo()"); }

void RecordingListener::dvlConfInvite(uint32_t channel, DVL::ConfInvite& i)
{
    add(format("confInvite(%u,%lu,%d)", channel, ul(i.inviterUid), i.ownFlag));
}

void RecordingListener::dvlOnPhoneNumberLookupResponse(const DVL::PhoneLookupRecord& l)
{
    add(format("lookup(%s,%lu)", l.text71.c_str(), ul(l.value65)));
}

void RecordingListener::dvlOnEventPacket(uint32_t channel, ZWT::PKT::EventPacket*)
{
    add(format("event(%u)", channel));
}

// Cuts a byte run into whole packets. The header is four little-endian 32-bit words: length,
// flags, type and request id, and the length counts the header itself. With packets of 24 and 20
// bytes in a run of 50, the last 6 bytes are left out of the result.
std::vector<Sent> splitPackets(const std::string& bytes)
{
    std::vector<Sent> out;
    size_t at = 0;
    while (bytes.size() - at >= 16) {
        const uint32_t length = Utils::loadLE<uint32_t>(bytes.data() + at);
        // A length below 16 would stall or misalign the loop, and one beyond the rest means an
        // incomplete packet. Stopping here also keeps at within the size, so the unsigned
        // subtraction above cannot wrap.
        if (length < 16 || length > bytes.size() - at)
            break;
        Sent s;
        s.flags = Utils::loadLE<uint32_t>(bytes.data() + at + 4);
        s.type = Utils::loadLE<uint32_t>(bytes.data() + at + 8);
        s.requestId = Utils::loadLE<uint32_t>(bytes.data() + at + 12);
        s.bytes = bytes.substr(at, length);
        out.push_back(std::move(s));
        at += length;
    }
    return out;
}

std::string bytesOf(const ZWT::PKT::BasePacket& packet)
{
    return std::string(packet.data(), packet.size());
}

ZWT::PKT::PacketPtr okReply(uint32_t requestId, bool final)
{
    auto* ok = new ZWT::PKT::Ok(requestId, 64);
    // An Ok is final as constructed; with the reply flag alone the request stays open for further
    // replies.
    if (!final)
        ok->setFlags(ZWT::PKT::FLAG_REPLY);
    return ZWT::PKT::PacketPtr(ok);
}

ZWT::PKT::PacketPtr errorReply(uint32_t requestId, uint32_t code, const std::string& message, bool final)
{
    auto* error = new ZWT::PKT::Error(code, Utils::EString(message.data(), static_cast<int32_t>(message.size())));
    error->setFlags(ZWT::PKT::FLAG_REPLY | (final ? ZWT::PKT::FLAG_FINAL : 0));
    error->setRequestId(requestId);
    return ZWT::PKT::PacketPtr(error);
}

// Key 4 carries the uid that becomes the client's own. On a new session the login is the first
// request, so tests pass request id 1.
ZWT::PKT::PacketPtr loginOk(uint32_t requestId, uint64_t uid, bool final)
{
    ZWT::PKT::PacketPtr ok = okReply(requestId, final);
    auto& kv = static_cast<ZWT::PKT::KVPacket&>(*ok);
    kv.addU64(4, uid);
    kv.endGroup();
    return ok;
}

void registerTables()
{
    // The initialiser of a local static runs once, even with several threads, so the tables are
    // registered a single time however many sessions a test program creates.
    static const bool done = [] {
        ZWT::registerPacketFactories();
        DVL::Protocol::registerProcessors();
        return true;
    }();
    (void)done;
}

Session::Session(const std::string& clientVersion)
{
    registerTables();
    m_impl = DVL::ClientImpl::Ptr(new DVL::ClientImpl(m_io, new RecordingListener(m_calls), clientVersion));
    // Called when the client connects, so m_stream is empty until then and is replaced by the
    // stream of a later connection. The lambda holds this, so the session must outlive the
    // transport's use of it.
    m_impl->transport().setStreamFactory([this](Protocols::IProtocol* top) {
        m_stream = support::MemoryStream::create(m_io, top, "ClientConnection");
        return boost::static_pointer_cast<ASIO::IOStream>(m_stream);
    });
}

// Takes things down in order: the transport on its loop, then the client, then the stream. The
// run() after each drop handles what is still queued while the loop exists.
Session::~Session()
{
    onLoop([this] { m_impl->transport().reset(); });
    m_impl.reset();
    run();
    m_stream.reset();
    run();
}

DVL::UI::ConnectionSettings Session::settings(const std::string& url) const
{
    DVL::UI::ConnectionSettings s;
    s.serviceUrl = url;
    s.loginFlag = true;
    s.login = "robot@example.test";
    s.password = "pa55-w0rd";
    s.accessToken = "tok-SECRET-123";
    s.options = 29;
    s.applicationId = "app";
    s.deviceUid = "dev-1";
    return s;
}

void Session::connect(const std::string& url)
{
    // Counting starts again, since a new connection writes to a new stream.
    m_taken = 0;
    // The client connects on its network loop, as the facade has it do.
    ASIO::postTo(m_io, [this, settings = settings(url)] {
        m_impl->connect(settings);
        // The stream exists once connect() has asked the factory for it; this call then reports it
        // as connected. Without the check, a client that refuses the address before creating a
        // stream would leave a null pointer here.
        if (m_stream)
            m_stream->connect();
    });
    run();
}

// Leaves the client in state 3, with its login sent and not yet answered. The upgrade reply is fed
// after connect() has run the loop, so the client's request is already out.
void Session::connectAndUpgrade()
{
    connect();
    feed(kUpgrade);
    run();
}

// Brings the session to ready with the own uid 100, which the tests rely on.
void Session::login()
{
    connectAndUpgrade();
    feed(*loginOk(1, 100));
    run();
}

// Returns the packets written since the last call; connect() must have run first. The first call
// skips the HTTP upgrade request: if its blank line is found at 180, packets start at 184.
std::vector<Sent> Session::takeSent()
{
    const std::string& written = m_stream->written();
    const size_t end = written.find("\r\n\r\n");
    size_t from = m_taken;
    if (from == 0 && written.rfind("GET ", 0) == 0 && end != std::string::npos)
        from = end + 4;
    std::vector<Sent> out = splitPackets(written.substr(from));
    // Moves on by whole packets only, so a packet written in part stays for the next call.
    for (const Sent& s : out)
        from += s.bytes.size();
    m_taken = from;
    return out;
}

} // namespace dvltest
