// The wire-protocol infos: how a resolve answer's records update them.

#include "DVL/UI/Resolver/DefaultResolver.h"

#include "DVL/ListenerRecords.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// Looked for in the info's stored record at the end of ZWTChatInfo::update, so the bit also counts
// when the incoming record was empty or not newer and was not stored.
constexpr uint32_t kOnDemandApp = 0x4;

// With lo, splits a read mark for the log: 0x0000000500000002 prints as 5.2.
uint32_t hi(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t lo(uint64_t v) { return static_cast<uint32_t>(v); }

ReadStatusRecord readMark(uint64_t uid, uint64_t value, uint64_t time)
{
    ReadStatusRecord status;
    status.value40 = uid;
    status.value56 = value;
    status.value64 = time;
    return status;
}

// A record that is not newer than the info: only flags and read marks.
void syncOlder(AChatInfo& info, const AChatInfo::Record& record, Resolver* resolver)
{
    LOG(Log::EVT, "DVL::UI ignore info version %lu for chat %s, have version %lu sync MRS", record.version,
        info.chat().toLogString().c_str(), info.version());
    info.setConfigValue(record.userFlags, true, resolver);
    info.setFlags(record.globalFlags, resolver);
    // Without a member list the record's own mark is reported for the chat's owner. With one, each
    // member's mark is reported under its uid and the own mark fields are left out.
    if (record.members.empty()) {
        info.onMRS(readMark(info.chat().owner, record.ownMrsValue, record.ownMrsTime), resolver);
        return;
    }
    for (const auto& [uid, member] : record.members)
        info.onMRS(readMark(uid, member.mrsValue, member.mrsTime), resolver);
}

} // namespace

ZWTUserInfo::ZWTUserInfo(uint64_t uid, const RosterContactInfo* entry, NetClient* netClient)
    : ANetUserInfo(uid, entry)
{
    if (uid == 0) {
        setFlagBits(RESOLVED);
        profileRecord().name = "System";
        LOG(Log::PNC, "DVL::UI::ZWTUserInfo created for zero user, mark it as resolved right now!");
    } else if (netClient && (netClient->flags() & 0x1) == 0) {
        // Without a NetClient there is no option word to test, so a non-zero user stays unresolved
        // until a record arrives.
        setFlagBits(RESOLVED);
    }
}

void ZWTUserInfo::update(AUserInfo& info, const ParsedUser& record)
{
    LOG(Log::EVT, "DVL::UI Receive info for user %p %lu", static_cast<void*>(&info), info.uid());
    // Comparing first keeps UI_IN_STEP set when the record brings nothing new.
    if (!record.profile.equals(info.profile())) {
        info.copyContactInfo(record.profile);
        info.clearFlagBits(UI_IN_STEP);
    }
    // A 0 here means nothing to change. With the info at 3 and 7, a record of 5 and 0 gives first
    // 5 and second 0; a record of 3 and 0 gives two zeros and skips the call.
    const uint32_t first = record.attribute1 != info.attribute1() ? record.attribute1 : 0;
    const uint32_t second = record.attribute2 != info.attribute2() ? record.attribute2 : 0;
    if (first != 0 || second != 0) {
        info.setAttributes(first, second);
        info.clearFlagBits(UI_IN_STEP);
    }
    info.setFlagBits(RESOLVED);
    if (!info.isUnlocked())
        info.unlock();
}

ZWTChatInfo::ZWTChatInfo(const UserChatID& chat) : AChatInfo(chat, chat.chat.isZero() ? 0 : chat.chat.kind() + 1) {}

void ZWTChatInfo::update(AChatInfo& info, Record& record, Resolver* resolver, uint64_t lastActivity)
{
    if (record.appFlags & kRecordEmpty) {
        LOG(Log::DBG, "DVL::UI ignore empty info for chat %s", info.chat().toLogString().c_str());
    } else if (record.version > info.version()) {
        // When the owner is among the members, that entry's mark replaces the record's own one.
        // This must come before assignRecord, which may take the members over.
        if (auto own = record.members.find(info.chat().owner); own != record.members.end()) {
            record.ownMrsValue = own->second.mrsValue;
            record.ownMrsTime = own->second.mrsTime;
        }
        LOG(Log::EVT, "DVL::UI update information for chat %s to version %lu, mrs: %u.%u",
            info.chat().toLogString().c_str(), record.version, hi(record.ownMrsValue), lo(record.ownMrsValue));
        info.assignRecord(record);
        info.clearFlagBits(UI_IN_STEP);
    } else {
        syncOlder(info, record, resolver);
    }
    if (info.record().appFlags & kOnDemandApp) {
        LOG(Log::DBG, "DVL::UI restore on demain flag for resolved chat %s", info.chat().toLogString().c_str());
        info.markOnDemand();
    }
    // Reached on every path, an empty record included: any answer makes the chat loaded, and
    // RESOLVED is worked out anew from the members and guests the info holds now.
    info.setFlagBits(LOADED);
    info.clearFlagBits(DISCONNECTED);
    // Both are evaluated: the members' check asks for unknown members.
    const bool members = info.allMembersResolved(resolver);
    if (members && info.allGuestsResolved())
        info.setFlagBits(RESOLVED);
    else
        info.clearFlagBits(RESOLVED);
    info.touch(lastActivity, false, nullptr);
}

} // namespace DVL::UI
