/*
 * Turns guest and name records into packet entries and back. Writing leaves out empty texts and
 * zero values, and reading touches only members whose keys appear, so an absent entry keeps
 * whatever the object held before.
 */
#include "ZWT/GuestInfo.h"

#include "Log/Log.h"
#include "ZWT/PKT/BasePacket.h"

namespace ZWT {

namespace {

void addText(PKT::KVPacket& packet, uint32_t key, const std::string& text)
{
    if (!text.empty())
        packet.addString(key, text);
}

} // namespace

void NamePair::writeFirst(PKT::KVPacket& packet) const
{
    addText(packet, 31, name);
    addText(packet, 32, secondName);
}

void NamePair::writeSecond(PKT::KVPacket& packet) const
{
    addText(packet, 33, name);
    addText(packet, 34, secondName);
}

void GuestInfo::write(PKT::KVPacket& packet) const
{
    addText(packet, 26, name);
    addText(packet, 3, secondName);
    if (value65)
        packet.addU64(65, value65);
    if (value66)
        packet.addU64(66, value66);
}

// value66 has no counterpart in the view and keeps its earlier value.
void GuestInfo::assign(const View& view)
{
    name = view.name.toString();
    secondName = view.secondName.toString();
    value65 = view.value65;
}

void GuestInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next()) {
        // Group markers become 0 and reach the default branch; a marker numbered 26 would
        // otherwise go to getString() and raise a type mismatch.
        switch (r.isGroupMarker() ? 0 : r.key()) {
        case 26:
        case 31:
        case 33:
            r.getString(name);
            break;
        case 3:
        case 32:
        case 34:
            r.getString(secondName);
            break;
        case 65:
            value65 = r.getU64();
            break;
        case 66:
            value66 = r.getU64();
            break;
        default:
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in guest info", r.keyWord());
            break;
        }
    }
}

} // namespace ZWT
