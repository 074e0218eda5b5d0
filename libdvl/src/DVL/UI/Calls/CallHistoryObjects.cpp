/*
 * Turns call records from the reader into CallPeerInfo values, and builds the history's items and
 * groups from them. CallPeerInfo::read walks one record and hands the nested peer group to
 * readPeer; both must leave the reader just past what they consumed. Groups keep their items
 * newest first through insertByTimestamp, and the other group methods rely on that order or keep
 * the alert summary up to date.
 */
#include "DVL/UI/Calls/CallHistoryObjects.h"

#include "Log/Log.h"
#include "ZWT/KVReader.h"

#include <atomic>

namespace DVL::UI {

namespace {

std::atomic<uint32_t> s_liveGroups{0};

// Expects the reader on the group's opening entry, which the first next() steps over. It returns
// just past the closing entry.
void readPeer(ZWT::KVReader& r, CallPeerInfo& info)
{
    for (r.next(); r.valid(); r.skip()) {
        if (r.isGroupEnd()) {
            r.next();
            return;
        }
        // Group markers are mapped to 0, so a nested group whose key equals a known one is logged
        // and skipped, not read as a value.
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 3: r.getString(info.name); break;
        case 65: info.peerUserId = r.getU64(); break;
        case 91: r.getString(info.text91); break;
        case 97: r.getString(info.text97); break;
        case 98: r.getString(info.text98); break;
        case 99: r.getString(info.text99); break;
        default: LOG(Log::PNC, "DVL::UI skip entry 0x%08X in CallPeerInfo", r.keyWord()); break;
        }
    }
}

} // namespace

void CallPeerInfo::read(ZWT::KVReader& r, bool pushed)
{
    const bool grouped = r.valid() && r.isGroupBegin();
    if (grouped)
        r.next();
    while (r.valid()) {
        if (r.isGroupEnd()) {
            // The closing entry is consumed for a record that was opened here or pushed. In any
            // other case it is left for the caller.
            if (grouped || pushed)
                r.next();
            break;
        }
        const uint32_t k = r.key();
        if (r.isGroupBegin() && k == 128) {
            readPeer(r, *this);
            // readPeer has already moved past its group, so the skip() at the end of the loop
            // would lose the following entry.
            continue;
        }
        switch (r.isGroupMarker() ? 0 : k) {
        case 65: r.getU64(); break; // the peer record's id is the one taken
        case 119: timestamp = r.getU64(); break;
        case 120: r.getString(number); break;
        case 121: key.flag = r.getU32() == 2; break;
        case 122: value122 = r.getU32(); break;
        case 123: timeValue = r.getU64(); break;
        case 124: value124 = r.getU32(); break;
        case 125: value125 = r.getU32(); break;
        case 127: flags = r.getU32(); break;
        case 142: value142 = r.getS64(); break;
        default: LOG(Log::PNC, "DVL::UI unexpected key 0x%08X in history item info", r.keyWord()); break;
        }
        r.skip();
    }
    // Set after the loop because the peer group may stand anywhere in the record. Without one, the
    // id keeps the value it had before the call.
    key.peer = peerUserId;
}

ACallHistoryObject::ACallHistoryObject(const CallPeerInfo& info)
    : key(info.key), number(info.number), peerUserId(info.peerUserId), name(info.name), text98(info.text98),
      text99(info.text99), text91(info.text91), text97(info.text97), timestamp(info.timestamp),
      timeValue(info.timeValue), value122(info.value122), value124(info.value124), value125(info.value125),
      flags(info.flags), value142(info.value142)
{
}

// The timestamp is left out because the lists are sorted by it: changing it in place would break
// the order that insertByTimestamp searches. A field added to CallPeerInfo must be copied both
// here and in the constructor.
void ACallHistoryObject::takeSummary(const CallPeerInfo& info)
{
    key = info.key;
    number = info.number;
    peerUserId = info.peerUserId;
    name = info.name;
    text98 = info.text98;
    text99 = info.text99;
    text91 = info.text91;
    text97 = info.text97;
    timeValue = info.timeValue;
    value122 = info.value122;
    value124 = info.value124;
    value125 = info.value125;
    flags = info.flags;
    value142 = info.value142;
}

ACallHistoryItem::ACallHistoryItem(const CallPeerInfo& info) : ACallHistoryObject(info)
{
    LOG(Log::DBG, "DVL::UI::ACallHistoryItem[%p]::ACallHistoryItem()", static_cast<void*>(this));
}

ACallHistoryItem::~ACallHistoryItem()
{
    LOG(Log::DBG, "DVL::UI::ACallHistoryItem[%p]::~ACallHistoryItem()", static_cast<void*>(this));
}

ACallHistoryGroup::ACallHistoryGroup(const CallPeerInfo& info) : ACallHistoryObject(info)
{
    ++s_liveGroups;
    LOG(Log::DBG, "DVL::UI::ACallHistoryGroup[%p]::ACallHistoryGroup()", static_cast<void*>(this));
}

ACallHistoryGroup::~ACallHistoryGroup()
{
    --s_liveGroups;
    LOG(Log::DBG, "DVL::UI::ACallHistoryGroup[%p]::~ACallHistoryGroup()", static_cast<void*>(this));
}

uint32_t ACallHistoryGroup::liveCount() noexcept { return s_liveGroups.load(); }

// The group adds its own reference to the item, so the caller keeps the one it has. A refused
// duplicate leaves hasAlerts unchanged.
bool ACallHistoryGroup::addItem(ACallHistoryItem* item)
{
    if (!insertByTimestamp(items, item))
        return false;
    hasAlerts |= item->hasAlert();
    return true;
}

// Works from the back, where the oldest items are. With timestamps 50, 40 and 30, a ts of 40
// leaves 50; a ts of 60 leaves 50 as well, because the last item is never dropped.
void ACallHistoryGroup::drainTo(uint64_t ts)
{
    while (items.size() > 1 && items.back()->timestamp <= ts)
        items.pop_back();
}

// Walks the whole list even after a match, since hasAlerts is rebuilt from the remaining items. If
// 50 and 40 both have alerts and ts is 40, item 40 is returned and hasAlerts stays true. The
// returned pointer carries no reference of its own.
ACallHistoryItem* ACallHistoryGroup::clearAlert(uint64_t ts)
{
    ACallHistoryItem* cleared = nullptr;
    hasAlerts = false;
    for (const auto& item : items) {
        if (item->timestamp == ts && item->hasAlert()) {
            item->flags &= ~CallPeerInfo::ALERT;
            cleared = item.get();
        }
        hasAlerts |= item->hasAlert();
    }
    return cleared;
}

} // namespace DVL::UI
