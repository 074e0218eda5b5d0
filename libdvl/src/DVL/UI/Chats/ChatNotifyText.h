#pragma once
// The texts of the chat notifications the members of a chat exchange
// (typing, upload progress, own call state, emoji on a message, call
// hand-over), byte for byte as the other clients read them. Texts that
// carry an id from outside (upload uuid, target device) are JSON-escaped;
// ordinary ids come out unchanged.
//
// Thread: any (pure functions).

#include <cstdint>
#include <string>

namespace DVL::UI::NotifyText {

std::string typing(uint32_t seconds);
std::string emoji(uint64_t messageId, uint32_t code);
// The state's name as DVL::ConfInvite::memberStateName gives it.
std::string callState(uint64_t callId, uint32_t state);
std::string uploadPending(const std::string& uuid, uint64_t size, uint64_t completed);
std::string uploadCompleted(const std::string& uuid);
std::string uploadFailed(const std::string& uuid);
std::string transferCall(uint64_t callId, const std::string& target);

} // namespace DVL::UI::NotifyText
