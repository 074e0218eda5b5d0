/*
 * Moves chat messages between records and AMessage packets. Each message has fixed header values
 * and flags plus keyed entries described by one field table, which writing, reading and the text
 * size count share. A transaction packs two messages into one packet: the first one's entries, a
 * group end, then the second one's entries.
 */
#include "ZWT/ChatMessageInfo.h"

#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/AMessage.h"
#include "ZWT/RecordFields.h"

namespace ZWT {

namespace {

using F = detail::Field<ChatMessageInfo>;

// In the order the writer emits them.
const F kFields[] = {
    {15, &ChatMessageInfo::text},         {57, &ChatMessageInfo::text57},
    {16, &ChatMessageInfo::text16},       {31, &ChatMessageInfo::firstText1},
    {32, &ChatMessageInfo::firstText2},   {33, &ChatMessageInfo::secondText1},
    {34, &ChatMessageInfo::secondText2},  {17, &ChatMessageInfo::text17},
    {64, &ChatMessageInfo::text64},       {69, &ChatMessageInfo::text69},
    {70, &ChatMessageInfo::text70},       {40, &ChatMessageInfo::text40},
    {58, &ChatMessageInfo::items58},      {105, &ChatMessageInfo::items105},
    {170, &ChatMessageInfo::text170},     {216, &ChatMessageInfo::value216},
};

// A known key with no member: readEntry accepts and drops it, so it is not reported as unknown.
constexpr uint32_t kCallIdKey = 35;

} // namespace

void readMentionItems(const Utils::EString& items, std::vector<MentionItem>& out)
{
    // The division drops an incomplete item at the end: two and a half items give two. Results are
    // appended, so what out already holds stays.
    const uint32_t count = static_cast<uint32_t>(items.length()) / kMentionItemSize;
    if (count == 0)
        return;
    out.reserve(out.size() + count);
    const char* p = items.data();
    for (uint32_t i = 0; i < count; ++i, p += kMentionItemSize)
        out.push_back(MentionItem{Utils::loadLE<uint32_t>(p), Utils::loadLE<uint64_t>(p + 4)});
}

void writeMentionItems(const std::vector<MentionItem>& items, std::string& out)
{
    const size_t start = out.size();
    // The one resize comes before p is taken, so p stays valid through the loop; earlier content
    // of out is kept.
    out.resize(start + items.size() * kMentionItemSize);
    char* p = out.data() + start;
    for (const MentionItem& m : items) {
        Utils::storeLE(p, m.value);
        Utils::storeLE(p + 4, m.uid);
        p += kMentionItemSize;
    }
}

void ChatMessageInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kFields, packet);
}

void ChatMessageInfo::writePacket(PKT::AMessage& packet) const
{
    packet.setFixed<uint64_t>(40, valueA);
    packet.setFixed<uint64_t>(48, valueB);
    packet.setFixed<uint64_t>(32, firstPartyUid);
    packet.setFixed<uint64_t>(24, secondPartyUid);
    // A flag that is not set contributes 0 here.
    packet.addFlags((firstPartyFlag ? PKT::FLAG_FIRST_PARTY : 0) | (secondPartyFlag ? PKT::FLAG_SECOND_PARTY : 0));
    write(packet);
}

void ChatMessageInfo::readFixed(const PKT::AMessage& packet)
{
    valueA = packet.valueA();
    valueB = packet.valueB();
    firstPartyUid = packet.firstPartyUid();
    secondPartyUid = packet.secondPartyUid();
    firstPartyFlag = (packet.flags() & PKT::FLAG_FIRST_PARTY) != 0;
    secondPartyFlag = (packet.flags() & PKT::FLAG_SECOND_PARTY) != 0;
}

void ChatMessageInfo::readPacket(const PKT::AMessage& packet)
{
    readFixed(packet);
    KVReader r = packet.entries();
    read(r);
}

// The cursor is the caller's and is taken by reference, so it stands past the last entry on
// return.
void ChatMessageInfo::read(KVReader& cursor)
{
    for (; cursor.valid(); cursor.next())
        if (!readEntry(cursor))
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in chat message info", cursor.keyWord());
}

bool ChatMessageInfo::readEntry(const KVReader& cursor)
{
    // Group markers are ruled out before the key is compared. The cursor is const here, so
    // advancing it is left to the caller, and false means that no row matched.
    if (!cursor.isGroupMarker() && cursor.key() == kCallIdKey) {
        LOG(Log::DBG, "ZWT:: skip KN_TO_CALLID in chat message");
        return true;
    }
    return detail::readField(*this, kFields, cursor);
}

uint64_t ChatMessageInfo::textBytes() const noexcept
{
    uint64_t total = 0;
    // Picks the rows whose member is an EString and skips the other types, so a new text row is
    // counted without a change here.
    for (const F& f : kFields)
        if (auto* text = std::get_if<Utils::EString ChatMessageInfo::*>(&f.member))
            total += uint64_t((this->**text).length());
    return total;
}

void ChatTransactionInfo::write(PKT::AMessage& packet) const
{
    first.writePacket(packet);
    // The second message is written only if text or text16 is set; its other fields alone do not
    // bring it in. Its fixed values are not written, as the packet has a single set, taken from
    // first.
    if (!second.text.empty() || !second.text16.empty()) {
        packet.endGroup();
        second.write(packet);
    }
}

void ChatTransactionInfo::read(const PKT::AMessage& packet)
{
    first.readFixed(packet);
    // Both messages get the same fixed values and flags, because the packet holds them once.
    second.readFixed(packet);
    ChatMessageInfo* current = &first;
    for (KVReader r = packet.entries(); r.valid(); r.next()) {
        if (r.isGroupEnd()) {
            // Entries before the first group end belong to first and all later ones to second; a
            // further group end changes nothing.
            current = &second;
            continue;
        }
        if (!current->readEntry(r))
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in chat transaction", r.keyWord());
    }
}

} // namespace ZWT
