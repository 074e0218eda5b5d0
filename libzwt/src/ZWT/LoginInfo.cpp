/*
 * Converts login and device records to and from packet entries. Writing a login sets the
 * fixed-part flag, adds its own entries in a hand-written order, then hands the packet to the
 * device record. Reading offers each entry to the user-data branch, the login table and the device
 * table in turn, and logs what none accepts.
 */
#include "ZWT/LoginInfo.h"

#include "Log/Log.h"
#include "ZWT/PKT/SessionPackets.h"
#include "ZWT/RecordFields.h"

namespace ZWT {

namespace {

const detail::Field<DeviceInfo> kDeviceFields[] = {
    {52, &DeviceInfo::text52},
    {53, &DeviceInfo::text53},
    {54, &DeviceInfo::text54},
    {55, &DeviceInfo::text55},
};

const detail::Field<LoginInfo> kLoginFields[] = {
    {6, &LoginInfo::account},
    {7, &LoginInfo::credential},
    {77, &LoginInfo::option77},
    {96, &LoginInfo::clientVersion},
    {131, &LoginInfo::accessToken},
};

constexpr uint32_t kUserDataKey = 42;

} // namespace

void DeviceInfo::write(PKT::KVPacket& packet) const
{
    detail::writeFields(*this, kDeviceFields, packet);
}

bool DeviceInfo::readEntry(const KVReader& cursor)
{
    return detail::readField(*this, kDeviceFields, cursor);
}

void DeviceInfo::read(const PKT::KVPacket& packet)
{
    for (KVReader r = packet.entries(); r.valid(); r.next())
        if (!readEntry(r))
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in device info", r.keyWord());
}

void LoginInfo::write(PKT::Login& packet) const
{
    // The bit is only ever added: a false loginFlag leaves a bit already set in the packet as it
    // is.
    if (loginFlag)
        packet.setLoginFlags(packet.loginFlags() | 1);
    packet.addU32(77, option77);
    packet.addString(6, account);
    packet.addString(7, credential);
    if (!accessToken.empty())
        packet.addString(131, accessToken);
    if (!clientVersion.empty())
        packet.addString(96, clientVersion);
    device.write(packet);
}

void LoginInfo::read(const PKT::Login& packet)
{
    loginFlag = (packet.loginFlags() & 1) != 0;
    for (KVReader r = packet.entries(); r.valid(); r.next()) {
        // A group marker numbered 42 must not get in here, since getUDInfo() would raise on its
        // type. Items are appended, so a second read() adds to the list.
        if (!r.isGroupMarker() && r.key() == kUserDataKey) {
            // One item per entry: the list can only grow as far as the
            // entries reach.
            UserDataItem item;
            r.getUDInfo(item.key, item.value);
            userData.push_back(item);
        } else if (!detail::readField(*this, kLoginFields, r) && !device.readEntry(r)) {
            LOG(Log::PNC, "Ignore KV Entry 0x%08X in login packet", r.keyWord());
        }
    }
}

} // namespace ZWT
