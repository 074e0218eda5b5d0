#pragma once
// Helpers of the session-core tests: a listener that records every call as
// a line of text, packets written by the client split back into packets,
// and a session on an in-memory stream whose peer the test plays.

#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/ProgressStatus.h"
#include "DVL/Protocol.h"
#include "ZWT/PKT/Packets.h"
#include "support/MemoryStream.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dvltest {

// What a RecordingListener saw; shared with the test, so it outlives the
// listener (which the session releases).
struct Calls
{
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    std::vector<DVL::ProgressStatus> statuses;
    std::vector<std::string> statusLines; // the line of each status
    bool released = false;
    std::thread::id releaseThread;
    bool calledAfterRelease = false;

    void add(const std::string& line);
    std::vector<std::string> all() const;
    // Lines that start with prefix.
    std::vector<std::string> starting(const std::string& prefix) const;
    size_t count(const std::string& prefix) const { return starting(prefix).size(); }
    bool has(const std::string& line) const;
    std::vector<DVL::ProgressStatus> allStatuses() const;
    // The status of the first line that starts with prefix (empty if none).
    DVL::ProgressStatus statusOf(const std::string& prefix) const;
};

// Records each call as "name(args)". Progress statuses are also kept whole.
class RecordingListener : public DVL::ClientListener
{
public:
    explicit RecordingListener(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}
    ~RecordingListener() override;

    void release() override;
    void dvlOnRequestStarted(uint32_t id) override;
    void dvlOnRequestFinished(uint32_t id) override;
    void dvlOnClosedOnMessage(uint32_t number) override;
    void dvlOnServerTime(ZWT::Timestamp time) override;
    void dvlStateChanged(uint32_t state) override;
    void dvlError(DVL::Error& error) override;
    void dvlOnStorageInfo(const STQ7V::StorageInfo& info) override;
    void dvlOnPong() override;
    void dvlOnUserData(uint64_t owner, uint32_t key, uint64_t value, const char* data, uint32_t length) override;
    void dvlOnUserDataProgress(uint64_t owner, uint32_t number, const DVL::ProgressStatus& status) override;
    void dvlOnPersonalInvite(const DVL::PersonalInviteRecord& invite) override;
    void dvlOnSelfInfo(uint64_t vip, bool ott) override;
    void onSecondLoginProgress(uint32_t number, const DVL::ProgressStatus& status) override;
    void dvlOnSubChannelReady(uint32_t channel, uint64_t uid, const std::string& token) override;
    void dvlOnSessionReady(uint32_t channel, uint64_t owner) override;
    void dvlOnRequestProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& status) override;
    void dvlOnRosterItem(uint32_t channel, DVL::RosterContactInfo& item, uint8_t added) override;
    void dvlOnContactStatus(uint32_t channel, uint64_t uid, uint32_t location, DVL::ContactStatus& s) override;
    void dvlOnContactOffline(uint32_t channel, uint64_t uid, uint32_t location) override;
    void dvlOnUserInfo(uint32_t channel, uint64_t uid, ZWT::KVReader& reader) override;
    void loadChatProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlStartRoomProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlRoomJoinProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlRoomKickProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlRoomLeaveProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlRoomSubjectProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlShareHistoryProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlRoomUpdated(uint32_t channel, const DVL::RoomRecord& room) override;
    void dvlRoomJoined(uint32_t channel, const DVL::MembershipRecord& join) override;
    void dvlRoomKick(uint32_t channel, const DVL::MembershipRecord& kick) override;
    void dvlChatGuestJoined(uint32_t channel, const DVL::GuestInfo& guest) override;
    void dvlChatGuestLeave(uint32_t channel, const DVL::GuestInfo& guest) override;
    void dvlChatMessageProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlConfInvProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlMessageUserDataProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s) override;
    void dvlNotification(uint32_t channel, DVL::ChatNotification& notification) override;
    void dvlChatMessage(uint32_t channel, DVL::ChatMessage& message) override;
    void dvlMessageUserData(uint32_t channel, DVL::MessageUserData& data) override;
    void dvlMRS(uint32_t channel, const DVL::ReadStatusRecord& status) override;
    void dvlMDS(uint32_t channel, const DVL::DeliveryStatusRecord& status) override;
    void dvlChatConfig(uint32_t channel, const DVL::UserChatID& chat, uint32_t subtype, uint32_t value) override;
    void dvlChatInfo(ZWT::PKT::ChatInfo* packet) override;
    void dvlConfInvite(uint32_t channel, DVL::ConfInvite& invite) override;
    void dvlOnPhoneNumberLookupResponse(const DVL::PhoneLookupRecord& lookup) override;
    void dvlHistoryProgress(uint32_t channel, uint32_t number, uint8_t subtype, const DVL::ProgressStatus& s) override;
    void dvlRecentChatsProgress(uint32_t channel, uint32_t number, const DVL::ProgressStatus& s,
                                uint32_t option) override;
    void dvlOnEventsSync(ZWT::Timestamp time) override;
    void dvlOnShareHisotry(uint32_t channel, ZWT::PKT::ShareHistory* packet, bool fromHistory, bool sync) override;
    void dvlOnEventPacket(uint32_t channel, ZWT::PKT::EventPacket* packet) override;

private:
    void add(const std::string& line) { m_calls->add(line); }
    void addStatus(const std::string& name, uint32_t a, uint32_t b, const DVL::ProgressStatus& status);

    std::shared_ptr<Calls> m_calls;
};

// One packet as the client wrote it.
struct Sent
{
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t requestId = 0;
    std::string bytes;
};

// Splits bytes into packets by their length words; a trailing part that
// is no whole packet is left out.
std::vector<Sent> splitPackets(const std::string& bytes);
// The bytes of a packet (the packet keeps its reference).
std::string bytesOf(const ZWT::PKT::BasePacket& packet);
// A final Ok (flags 0x3) or, with final false, a non-final one (0x1).
ZWT::PKT::PacketPtr okReply(uint32_t requestId, bool final = true);
ZWT::PKT::PacketPtr errorReply(uint32_t requestId, uint32_t code, const std::string& message, bool final = true);
// A final login Ok: the own record (uid) and its end marker.
ZWT::PKT::PacketPtr loginOk(uint32_t requestId, uint64_t uid, bool final = true);

// Fills the packet tables once, as the start-up registry does.
void registerTables();

// One ClientImpl on an in-memory stream of a private loop; the test is the
// service. The stream is made when the session connects.
class Session
{
public:
    static constexpr const char* kUrl = "ws://127.0.0.1:9000/chat?x=1";
    static constexpr const char* kUpgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";

    explicit Session(const std::string& clientVersion = "");
    ~Session();

    DVL::ClientImpl& impl() { return *m_impl; }
    Calls& calls() { return *m_calls; }
    support::MemoryStream& stream() { return *m_stream; }
    bool hasStream() const { return m_stream != nullptr; }
    boost::asio::io_context& io() { return m_io; }

    DVL::UI::ConnectionSettings settings(const std::string& url = kUrl) const;
    // connect(), then the stream comes up; the upgrade request is out.
    void connect(const std::string& url = kUrl);
    // connect() and the 101 reply: the login is out (request id 1).
    void connectAndUpgrade();
    // The whole login up to the ready state with own uid 100.
    void login();
    void feed(const ZWT::PKT::BasePacket& packet) { m_stream->feed(bytesOf(packet)); }
    void feed(const std::string& bytes) { m_stream->feed(bytes); }
    size_t run() { return support::MemoryStream::run(m_io); }
    // Runs step on the client's network loop, then what it left ready.
    template <class Step>
    void onLoop(Step step)
    {
        ASIO::postTo(m_io, std::move(step));
        run();
    }
    // Packets written since the last call (the upgrade request left out).
    std::vector<Sent> takeSent();

private:
    boost::asio::io_context m_io;
    std::shared_ptr<Calls> m_calls = std::make_shared<Calls>();
    DVL::ClientImpl::Ptr m_impl;
    support::MemoryStream::Ptr m_stream;
    size_t m_taken = 0;
};

} // namespace dvltest
