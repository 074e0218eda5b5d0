// The chat's operations on its messages, read state, settings, peer,
// scheduled and voice messages, and the upgrade to a group chat.

#include "DVL/UI/AChat.h"

#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AMessage.h"
#include "DVL/UI/ChatActions.h"
#include "Log/Log.h"

namespace DVL::UI {

// The operations without a result have empty bodies, so a call to one returns at once and leaves
// the chat as it was.
void AChat::onOwnerReady() {}
void AChat::onClientDisconnected() {}
void AChat::postDrop() {}
void AChat::requestInfoUpdate() {}
void AChat::updatePosition() {}
void AChat::fileStartedChat() {}
// Returns null whatever the request holds, as the text senders below do, so a caller has to test
// the pointer before using it. The request comes by non-const reference but is not changed.
AMessage* AChat::sendMessage(SendMessageRequest&) { return nullptr; }
AMessage* AChat::sendText(const std::string&, AMessage*, const std::string&) { return nullptr; }
AMessage* AChat::sendTextTo(uint64_t, const std::string&, AMessage*, const std::string&) { return nullptr; }
AMessage* AChat::sendTextToGuest(const std::string&, const std::string&, AMessage*, const std::string&) { return nullptr; }
void AChat::resendMessage(AMessage*, uint32_t) {}
void AChat::deleteMessage(AMessage*) {}
void AChat::wipeMessage(uint64_t) {}
void AChat::wipeMessage(AMessage*) {}
void AChat::publishMessage(uint64_t) {}
void AChat::setMessageUserData(uint64_t, const std::string&) {}
void AChat::editMessage(const EditMessageRequest&) {}
void AChat::editMessage(AMessage*, const std::string&) {}
// Answers false in every state of the chat, so a caller that asks first does not go on to send.
bool AChat::isReadyToSend() const { return false; }
void AChat::markAsRead(uint64_t) {}
void AChat::markAsUnread() {}
bool AChat::isMarkedUnread() const { return false; }
void AChat::setVisible(bool) {}
void AChat::setMuted(bool, bool) {}
bool AChat::isMuted() const { return false; }
void AChat::setFavorite(bool, bool) {}
void AChat::setTitle(const std::string&) {}
void AChat::setProfile(const ChatProfile&) {}
void AChat::setActive(bool) {}
// Zero stands for the uid here and an empty string for the number below, whoever the peer is.
uint64_t AChat::peerUid() const { return 0; }
std::string AChat::peerNumber() const { return {}; }
bool AChat::isActiveConference(uint64_t) const { return false; }
void AChat::clearScheduledMessage() {}
RefObj::Ptr<VoiceStreamSender> AChat::startVoiceMessage(uint32_t, bool) { return nullptr; }
// The result is null, not this chat, so a caller must not overwrite its only pointer to the chat
// with it.
AChat* AChat::upgradeToGroup(const std::set<uint64_t>&, const std::string&) { return nullptr; }

} // namespace DVL::UI
