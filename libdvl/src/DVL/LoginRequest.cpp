/*
 * Sends the login and turns its reply into session state. On Ok, the reader first passes the own
 * contact record and then goes entry by entry through readReplyEntry, which hands settings to the
 * client, transport or listener; one reader is shared by all these steps, so each must leave it
 * exactly at the next entry. Depending on the final flag, the transport is then told that login is
 * complete or the client moves to LOGIN_ACCEPTED. A failed first login closes the connection,
 * while a failed second login is only logged and reported to the listener.
 */
#include "DVL/LoginRequest.h"

#include "DVL/ClientImpl.h"
#include "DVL/ClientListener.h"
#include "DVL/RosterContactInfo.h"
#include "STQ7V/StorageInfo.h"
#include "Log/Log.h"
#include "ZWT/LoginInfo.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL {

namespace {

ZWT::PKT::Login* makeLoginPacket(const ZWT::LoginInfo& info)
{
    const uint64_t texts = info.account.length() + info.credential.length() + info.accessToken.length() +
                           info.clientVersion.length() + info.device.text52.length() +
                           info.device.text53.length() + info.device.text54.length() + info.device.text55.length();
    // The size passed is the sum of the eight text lengths plus 80 bytes: texts of 200 bytes in
    // all give 280. A text added to LoginInfo needs its length added to the sum above.
    auto* packet = new ZWT::PKT::Login(static_cast<uint32_t>(texts + 8 * 10));
    info.write(*packet);
    return packet;
}

} // namespace

LoginRequest::LoginRequest(ClientImpl& client, const ZWT::LoginInfo& info)
    : BaseRequest("LoginRequest", client, makeLoginPacket(info))
{
}

void LoginRequest::onOk(ZWT::PKT::Ok& packet)
{
    RefObj::Ptr<RosterContactInfo> self(new RosterContactInfo);
    ZWT::KVReader reader = packet.entries();
    self->parse(reader, false);
    if (reader.valid())
        reader.next(); // the end of the own record
    while (reader.valid())
        readReplyEntry(reader);
    LOG(Log::DBG, "DVL:: My Contact %lu", static_cast<unsigned long>(self->uid));
    // Must come after the loop, because the flag is set by a key 56 entry that may stand anywhere
    // after the contact record. It is passed on even when false.
    client().setLimitedSession(m_limitedSession);
    if (packet.flags() & ZWT::PKT::FLAG_FINAL) {
        client().transport().onLoginCompleted(*self);
    } else {
        client().setSelfInfo(*self);
        client().setState(ClientImpl::LOGIN_ACCEPTED);
    }
}

void LoginRequest::readReplyEntry(ZWT::KVReader& reader)
{
    const uint32_t key = reader.key();
    if (reader.isGroupBegin() && key == 84) {
        reader.next();
        STQ7V::StorageInfo info;
        readStorageConfig(reader, info);
        // readStorageConfig has already consumed the group's end marker, so this path returns
        // without the skip() at the bottom, which would lose the entry that follows.
        client().listener().dvlOnStorageInfo(info);
        return;
    }
    // Other group markers are mapped to 0, so that a group whose key is, say, 11 is not read as a
    // number; it ends in the default case and is logged.
    switch (reader.isGroupMarker() ? 0 : key) {
    case 11:
        client().setServerTime(ZWT::Timestamp(reader.getU64()));
        break;
    case 18: {
        const uint32_t type = reader.getU32();
        LOG(Log::DBG, "DVL:: Roster type is: %u", type);
        client().setRosterType(type);
        break;
    }
    case 29: {
        const uint32_t seconds = reader.getU32();
        // A zero is not passed on, so the transport keeps the time-out it has.
        if (seconds == 0) {
            LOG(Log::PNC, "DVL:: Ignore zero connection timeout");
        } else {
            LOG(Log::DBG, "DVL:: Set connection timeout to %u sec", seconds);
            client().transport().setIOTimeout(seconds);
        }
        break;
    }
    case 56:
        if (reader.getU32() & 1) {
            LOG(Log::EVT, "DVL:: limited session started");
            m_limitedSession = true;
        }
        break;
    default:
        LOG(Log::PNC, "DVL:: Skip entry 0x%08x in Login OK response", reader.keyWord());
        break;
    }
    reader.skip();
}

void LoginRequest::readStorageConfig(ZWT::KVReader& reader, STQ7V::StorageInfo& info)
{
    // Fields whose keys are missing keep the values info came with. Unknown keys are logged and
    // passed, and the loop also ends when the entries run out before a marker.
    while (reader.valid()) {
        if (reader.isGroupMarker()) {
            reader.next();
            return;
        }
        switch (reader.key()) {
        case 85:
            reader.getString(info.url);
            break;
        case 86:
            reader.getString(info.containerSid);
            break;
        case 87:
            reader.getString(info.authString);
            break;
        case 88:
            info.ttl = reader.getU32();
            break;
        default:
            LOG(Log::PNC, "DVL:: skip entry 0x%08x in storage config", reader.keyWord());
            break;
        }
        reader.next();
    }
}

void LoginRequest::onErr(ZWT::PKT::Error& packet)
{
    ZWT::PKT::Error::Record record;
    packet.read(record);
    LOG(Log::FLT, "DVL:: Login failed %u: %.*s", record.code, static_cast<int>(record.message.length()),
        record.message.data());
    // The mark bit keeps server codes apart from local ones: server code 5 is reported as
    // 0x800005. The error is reported before the transport is closed.
    client().transport().onError(2, record.code | ProgressStatus::kServerCodeMark, record.message.toString());
    client().transport().close();
}

SecondLoginRequest::SecondLoginRequest(ClientImpl& client, uint32_t number, ZWT::PKT::BasePacket* packet)
    : BaseRequest("SecondLogin", client, packet), m_number(number)
{
}

void SecondLoginRequest::onSuccess(const ProgressStatus& status)
{
    client().listener().onSecondLoginProgress(m_number, status);
}

void SecondLoginRequest::onErr(ZWT::PKT::Error& packet)
{
    const ProgressStatus status = ProgressStatus::fromError(packet);
    // The mark is taken off for the log line only; the listener gets the status with the mark
    // still in its code.
    LOG(Log::FLT, "DVL:: second login failed with server code %u, message [%s]",
        status.code & ~ProgressStatus::kServerCodeMark, status.text.c_str());
    client().listener().onSecondLoginProgress(m_number, status);
}

} // namespace DVL
