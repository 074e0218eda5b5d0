#pragma once
// DVL::ClientImpl: the session object of the chat-client core. It holds the
// connection state, the own roster record and presence status, the table of
// sub-channels (further accounts served on the same connection), the last
// server time, the number counter, the chat registry and the transport, and
// it is the only holder of the listener.
//
// Numbers: one counter hands out every number that keys a callback - the
// packet request ids that match replies and the request numbers that
// progress reports carry - so two callbacks never share a number.
//
// Thread: the network thread (the io object given at construction), except
// where an operation says "any thread". The mutex guards the self info, the
// server time and the channel table only, and is never held while the
// listener or the chat registry is called.
// Ownership: reference counted. The facade DVL::Client holds the long-lived
// reference; every closure posted to the network thread holds one more, so
// the object dies on the network thread after its queued closures. It owns
// the listener and releases it in its destructor, after the transport has
// finished the pending requests.

#include "DVL/ConnectionSettings.h"
#include "DVL/ContactStatus.h"
#include "DVL/Transport.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "ZWT/ChatID.h"
#include "ZWT/Timestamp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace ZWT::PKT {
class BasePacket;
class RosterItems;
} // namespace ZWT::PKT

namespace DVL {

class ChatManagerImpl;
class ChatMessage;
class ClientListener;
class RosterContactInfo;

class ClientImpl : public RefObj
{
public:
    using Ptr = RefObj::Ptr<ClientImpl>;

    // DVL::ConnectionState.
    enum State : uint32_t {
        DISCONNECTED = 0,
        CONNECTING = 1,
        CONFIGURING = 2, // never entered
        LOGIN_SENT = 3,
        LOGIN_ACCEPTED = 4, // more login replies due
        READY = 5,
    };
    static constexpr uint32_t kMaxChannel = 255;

    // Takes ownership of the listener.
    ClientImpl(boost::asio::io_context& io, ClientListener* listener, const std::string& clientVersion);
    ~ClientImpl() override;

    // A new counted reference to this object.
    Ptr ref() noexcept { return retain(this); }

    boost::asio::io_context& io() const noexcept { return m_io; }
    ClientListener& listener() const noexcept { return *m_listener; }
    Transport& transport() noexcept { return m_transport; }
    ChatManagerImpl& chats() noexcept { return *m_chats; }
    uint32_t instance() const noexcept { return m_instance; }
    const std::string& clientVersion() const noexcept { return m_clientVersion; }
    uint32_t state() const noexcept { return m_state; }

    // Any thread: the next number (the first is 1); 0 never comes out.
    uint32_t nextNumber() noexcept;
    // Any thread: number itself, or a new one for 0.
    uint32_t takeNumber(uint32_t number) noexcept { return number ? number : nextNumber(); }

    void connect(const UI::ConnectionSettings& settings);
    void setState(uint32_t state);
    void onDisconnected() { setState(DISCONNECTED); }

    // Any thread: posts postSend, taking over the packet reference.
    void sendPacket(ZWT::PKT::BasePacket* packet, uint64_t target);
    // Sends in the ready state on the target account's channel (0: the own
    // account); otherwise, or for an account without a channel, drops it.
    void postSend(ZWT::PKT::BasePacket* packet, uint64_t target);

    // The own presence status.
    void sendClientStatus(uint32_t channel);
    void setStatus(uint32_t code, const std::string& text);
    void setStatusByName(const std::string& name, const std::string& text);
    void setStatusValue(uint32_t value);
    void resendStatus(uint32_t channel);
    const ContactStatus& ownStatus() const noexcept { return m_ownStatus; }

    void setServerTime(ZWT::Timestamp time);
    ZWT::Timestamp serverTime() const;       // any thread
    void clearServerTime();
    void setSelfInfo(RosterContactInfo& info);
    RefObj::Ptr<RosterContactInfo> selfInfo() const; // any thread
    uint64_t myUID() const;                  // any thread

    // Sub-channels of further accounts.
    void assignChannel(uint32_t channel, uint64_t uid, const std::string& token);
    void unassignChannel(uint32_t channel, uint64_t uid);
    // Any thread: 0 for the own uid, the assigned channel, or nothing (with
    // a log line) when the account has none.
    std::optional<uint32_t> channelForUID(uint64_t uid) const;
    // Any thread: the account of a channel; the own uid for channel 0 and,
    // with a log line, for a channel without an account.
    uint64_t uidForChannel(uint32_t channel) const;
    // Any thread: channel 0, or a channel with an account.
    bool isChannelAssigned(uint32_t channel) const;

    void setLimitedSession(bool on) noexcept { m_limitedSession.exchange(on); }
    bool isLimitedSession() const noexcept { return m_limitedSession.load(); }
    void setRosterType(uint32_t type) noexcept { m_rosterType = type; }
    uint32_t rosterType() const noexcept { return m_rosterType; }

    // Any thread: logs in a further account on this connection.
    void secondLogin(uint64_t uid, const std::string& token, uint32_t number);

    // Any thread: a SessionAttr packet with the text.
    void sendSessionAttribute(const std::string& text);

    // Any thread: requests of the session; each returns its request number
    // (number itself, or a new one for 0) at once.
    uint32_t saveUserData(uint32_t key, uint64_t value, uint32_t channel, const void* bytes, uint32_t length,
                          uint32_t number);
    uint32_t loadRecentChats(uint32_t channel, uint64_t since, uint32_t count, uint32_t option, uint32_t number);
    uint32_t loadHistoryPage(uint32_t channel, const ZWT::ChatID& chat, uint64_t from, uint32_t quantity,
                             int32_t direction, uint32_t number);
    uint32_t syncHistory(uint32_t channel, uint64_t from, const ZWT::ChatID& chat, uint32_t number);
    uint32_t requestFlush(uint32_t number);
    // Always a new number.
    uint32_t requestChatHistory(const UserChatID& chat, uint64_t value, bool flag);
    uint32_t searchMessages(uint32_t channel, const ZWT::ChatID& chat, const std::string& text,
                            const std::string& second, const std::string& third, uint64_t value65, uint64_t from,
                            uint32_t count, uint32_t number);

    // Packet handlers that history replies also feed.
    void loadRosterItems(ZWT::PKT::RosterItems& packet, bool added);
    void onRoomJoin(ZWT::PKT::BasePacket& packet, bool replay);
    void onRoomKick(ZWT::PKT::BasePacket& packet, bool replay);
    void onRoomLeave(ZWT::PKT::BasePacket& packet, bool replay);
    void onChatMessage(ZWT::PKT::BasePacket& packet, uint64_t value1, uint64_t value2);
    void onShareHistory(ZWT::PKT::BasePacket& packet, bool fromHistory, bool sync);

    // Live objects, for the memory report.
    static uint32_t liveCount() noexcept { return s_live.load(); }

private:
    // A message record to fill: the last one again when the listener kept
    // no reference to it, else a new one.
    ChatMessage& freshMessageRecord();

    const uint32_t m_instance;
    boost::asio::io_context& m_io;
    ClientListener* m_listener;
    Transport m_transport;
    std::unique_ptr<ChatManagerImpl> m_chats;
    RefObj::Ptr<ChatMessage> m_messageRecord; // network thread
    uint32_t m_state = DISCONNECTED;
    std::atomic<bool> m_limitedSession{false};
    uint32_t m_rosterType = 0;
    RefObj::Ptr<RosterContactInfo> m_self;
    ContactStatus m_ownStatus;
    ZWT::Timestamp m_serverTime;
    std::vector<uint64_t> m_channels;
    mutable std::mutex m_mutex;
    std::atomic<uint32_t> m_numbers{0};
    const std::string m_clientVersion;

    static std::atomic<uint32_t> s_instances;
    static std::atomic<uint32_t> s_live;
};

} // namespace DVL
