// The chat's members and guests, their read markers, and taking newer
// chat information (syncChatInfo).

#include "DVL/UI/AChat.h"

#include "DVL/UI/AChatInfo.h"
#include "DVL/UI/AMessage.h"
#include "Log/Log.h"

namespace DVL::UI {

void AChat::initMembers() {}
AMember* AChat::createMember(AUser*) { return nullptr; }
AGuest* AChat::createGuest(AGuestInfo*) { return nullptr; }
void AChat::syncChatInfo(AChatInfo*) {}
void AChat::releaseMembersAndGuests() {}
bool AChat::isMember() const { return false; }
// Looks the uid up in the member collection of m_info, so the answer follows the chat information
// itself and needs no AMember object; a null from findMember does not mean that the uid is no
// member. m_info is dereferenced without a check and has to be set before the call. A uid listed
// there gives a count above 0 and so true, an absent one false.
bool AChat::hasMember(uint64_t uid) const { return m_info->members().count(uid) != 0; }
AMember* AChat::findMember(uint64_t) const { return nullptr; }
void AChat::setMemberMRS(uint64_t, uint64_t) {}
void AChat::updateMemberJoined(uint64_t, uint64_t) {}
void AChat::updateGuest(AGuestInfo*) {}
void AChat::removeGuest(AGuestInfo*) {}
AGuest* AChat::findGuestByKey(const std::string&) const { return nullptr; }
void AChat::addMember(uint64_t, bool) {}
void AChat::kickMember(uint64_t) {}
void AChat::leave() {}
void AChat::shareHistory(uint64_t) {}
bool AChat::canShareHistoryWith(uint64_t) const { return false; }
void AChat::onLiveMessage(AMessage*) {}
void AChat::completeMemberMarkers(AMessage*) {}
void AChat::moveMemberMarkersDown() {}
void AChat::onMessageDropped(AMessage*) {}
void AChat::collectReadersOf(AMessage*, std::vector<uint64_t>&) const {}
void AChat::collectReadersSince(uint64_t, std::vector<uint64_t>&) const {}

} // namespace DVL::UI
