#pragma once
// Helpers of the chat tests: a logged-in in-memory session (own uid 100)
// that forgets its chats on the way out, incoming room packets as the
// service sends them, and a one-line picture of a chat's state.

#include "SessionHarness.h"

#include "DVL/ChatManagerImpl.h"
#include "ZWT/PKT/Packets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dvltest {

// A room (kind 1) and a private chat of the own uid 100 and uid 200.
inline const ZWT::ChatID kRoom{0x1000000000000001ull, 0x22};
inline const ZWT::ChatID kPrivate{100, 200};
constexpr uint32_t kRoomTag = 7;

class ChatSession : public Session
{
public:
    ChatSession() { login(); }
    // The chats hold the session object: let them go first.
    ~ChatSession() { impl().chats().clear(); }

    DVL::UserChatID key(const ZWT::ChatID& chat = kRoom) const { return DVL::UserChatID{chat, 100}; }
    // Feeds the packets and runs the loop.
    void apply(const std::vector<ZWT::PKT::PacketPtr>& packets);
    // "none", or "v<version> s=<subject> m=uid:first/second/since,... g=uid,..."
    std::string state(const ZWT::ChatID& chat = kRoom);
};

// Incoming room packets of kRoom (tag kRoomTag).
ZWT::PKT::PacketPtr launch(uint64_t version, const std::string& subject = "");
ZWT::PKT::PacketPtr join(uint64_t version, uint64_t member, uint64_t replaced = 0, uint32_t flags = 0);
ZWT::PKT::PacketPtr kick(uint64_t version, uint64_t member, uint32_t flags = 0);
ZWT::PKT::PacketPtr leave(uint64_t version, uint64_t member);
ZWT::PKT::PacketPtr update(uint64_t version, const std::string& subject);
ZWT::PKT::PacketPtr guest(uint64_t uid, const std::string& name, bool left, const ZWT::ChatID& chat = kRoom);
// Member records of key 50 ({uid, first, second}) or 143 (and since).
std::string marks(const std::vector<std::vector<uint64_t>>& records);

// Bytes from hex digits; blanks are passed over.
std::string hexBytes(const std::string& digits);
std::string toHex(const std::string& bytes);

} // namespace dvltest
