/*
 * Supplies the default behaviour of the listener operations that an owner may leave out. The
 * reports default to doing nothing, apart from storage info, which is logged. The other defaults
 * give the core something it acts on: release() ends the listener's life,
 * createRosterContactInfo() provides the record that roster loading fills, and dvlOnRosterGroup()
 * tells it whether the group's entries were read. No state is kept here.
 */
#include "DVL/ClientListener.h"

#include "DVL/RosterContactInfo.h"
#include "STQ7V/StorageInfo.h"
#include "Log/Log.h"

namespace DVL {

ClientListener::~ClientListener() = default;

// Requires a listener created with new; one that lives on the stack or inside another object must
// override this. The virtual destructor makes the delete reach the derived class.
void ClientListener::release()
{
    delete this;
}

void ClientListener::dvlOnRequestStarted(uint32_t) {}
void ClientListener::dvlOnRequestFinished(uint32_t) {}
void ClientListener::dvlOnClosedOnMessage(uint32_t) {}
void ClientListener::dvlOnServerTime(ZWT::Timestamp) {}

// Logs the address, so that storage info nobody handles leaves a trace.
void ClientListener::dvlOnStorageInfo(const STQ7V::StorageInfo& info)
{
    LOG(Log::PNC, "DVL:: ignore storage info [%s]", info.url.c_str());
}

void ClientListener::dvlOnEventsSync(ZWT::Timestamp) {}
void ClientListener::dvlOnPong() {}
void ClientListener::dvlOnSelfInfo(uint64_t, bool) {}
void ClientListener::onSecondLoginProgress(uint32_t, const ProgressStatus&) {}
void ClientListener::dvlOnSubChannelReady(uint32_t, uint64_t, const std::string&) {}
void ClientListener::dvlOnSessionReady(uint32_t, uint64_t) {}
void ClientListener::dvlOnReadyChat(uint32_t, uint64_t, const ZWT::ChatID&) {}
void ClientListener::dvlOnCloseChat(uint32_t, uint64_t, const ZWT::ChatID&) {}
void ClientListener::dvlOnRequestProgress(uint32_t, uint32_t, const ProgressStatus&) {}

// ClientImpl::loadRosterItems calls this once per pass and uses the result without a null test, so
// an override must return a record, with one reference for the caller.
RosterContactInfo* ClientListener::createRosterContactInfo()
{
    return new RosterContactInfo;
}

void ClientListener::dvlOnRosterItem(uint32_t, RosterContactInfo&, uint8_t) {}
void ClientListener::dvlOnRosterItemRemoved(uint32_t, RosterContactInfo&) {}
void ClientListener::dvlOnContactStatus(uint32_t, uint64_t, uint32_t, ContactStatus&) {}
void ClientListener::dvlOnContactOffline(uint32_t, uint64_t, uint32_t) {}
void ClientListener::dvlOnReserved() {}

// False means the reader was not moved, and the core then skips the group's entries itself. An
// override that returns true must have read them, because contact parsing goes on from wherever it
// left the reader.
bool ClientListener::dvlOnRosterGroup(uint32_t, uint64_t, ZWT::KVReader&)
{
    return false;
}

void ClientListener::dvlOnUserInfo(uint32_t, uint64_t, ZWT::KVReader&) {}
void ClientListener::dvlOnContactInfo(uint32_t, ZWT::PKT::ContactCmd*) {}
void ClientListener::dvlOnSuggestedList(uint32_t, ZWT::PKT::ContactCmd*) {}
void ClientListener::dvlOnSubscriptionUpdated(uint64_t, uint64_t) {}
void ClientListener::dvlShareHistoryProgress(uint32_t, uint32_t, const ProgressStatus&) {}
void ClientListener::dvlOnShareHisotry(uint32_t, ZWT::PKT::ShareHistory*, bool, bool) {}
void ClientListener::dvlOnRecentCalls(uint32_t, ZWT::PKT::CallMessage*) {}
void ClientListener::dvlOnPhoneCall(uint32_t, ZWT::PKT::PhoneCall*) {}
void ClientListener::dvlOnMeetingPacket(uint32_t, ZWT::PKT::MeetingPacket*) {}
void ClientListener::dvlOnGroupPacket(uint32_t, ZWT::PKT::GroupPacket*) {}
void ClientListener::dvlOnEventPacket(uint32_t, ZWT::PKT::EventPacket*) {}

} // namespace DVL
