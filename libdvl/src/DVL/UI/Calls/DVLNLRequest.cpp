/*
 * Asks the service about one phone number and delivers the result to the number cache of the
 * client that asked. The constructor packs group key and number into the packet. An Ok answer is
 * read into an Info and an Error only marks it as failed; both then go through onCompleted, which
 * posts the copy to the UI thread. Group key, number key and PSTN flag travel with each result, so
 * the cache is told which lookup it answers.
 */
#include "DVL/UI/Calls/DVLNLRequest.h"

#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/NumText.h"
#include "ZWT/ChatID.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

namespace {

constexpr uint16_t kObjectNumber = 3, kLookupCommand = 6, kPSTNFlag = 0x1;
constexpr uint32_t kGroupKey = 173, kNumberKey = 71;

ZWT::PKT::ObjectInfo* lookupPacket(const ANLCache::GroupKey& group, uint64_t numberKey, bool pstn)
{
    auto* packet = new ZWT::PKT::ObjectInfo(kObjectNumber, kLookupCommand, ZWT::ChatID(), 0, 64);
    packet->addChatID(kGroupKey, ZWT::ChatID(group.first, group.second));
    Utils::NumText text;
    // The key holds the number as an integer with the international mark as an extra bit, which
    // must be masked off before printing. With the mark, 49301234567 becomes "+49301234567";
    // without it, the digits stand alone.
    text.setUInt64(numberKey & ~ANLCache::kInternational);
    if (numberKey & ANLCache::kInternational)
        text.prepend('+');
    packet->addString(kNumberKey, text);
    if (pstn)
        packet->setFixed<uint16_t>(4, kPSTNFlag);
    return packet;
}

std::string digitsOf(const Utils::EString& text)
{
    std::string digits;
    text.normalizePhone(digits, false);
    return digits;
}

} // namespace

DVLNLRequest::DVLNLRequest(NetClient* netClient, uint32_t clientNumber, const ANLCache::GroupCache& group,
                           uint64_t numberKey, bool pstn)
    : DVLRequest("DVLNLRequest", *netClient, lookupPacket(group.groupKey, numberKey, pstn)),
      m_groupKey(group.groupKey), m_numberKey(numberKey), m_clientNumber(clientNumber), m_pstn(pstn)
{
    LOG(Log::DBG, "DVL::UI::DVLNLRequest[%p] for number [%s]", static_cast<void*>(this),
        static_cast<ZWT::PKT::KVPacket&>(packet()).findString(kNumberKey).toString().c_str());
}

DVLNLRequest::Info DVLNLRequest::startInfo() const
{
    Info info;
    info.groupKey = m_groupKey;
    info.numberKey = m_numberKey;
    info.pstn = m_pstn;
    return info;
}

void DVLNLRequest::readAnswer(const ZWT::PKT::KVPacket& packet, Info& info)
{
    NLAnswer& answer = info.answer;
    // Makes entry 92 win over 71 in either order: 92 overwrites an earlier 71, and a later 71 is
    // ignored once the flag is set. Among several 71 entries the first counts.
    bool haveNumber = false;
    for (ZWT::KVReader reader = packet.entries(); reader.valid(); reader.skip()) {
        // A group marker is mapped to 0, which no case handles, so it is logged and passed over
        // like an unknown key.
        switch (reader.isGroupMarker() ? 0 : reader.key()) {
        case 3:
            reader.getString(answer.name);
            break;
        case 65:
            answer.userId = reader.getU64();
            break;
        case 71:
            if (!haveNumber)
                answer.number = digitsOf(reader.getString());
            haveNumber = true;
            break;
        case 92:
            answer.number = digitsOf(reader.getString());
            haveNumber = true;
            break;
        case 97:
            reader.getString(answer.country);
            break;
        case 112:
            answer.callPrice = reader.getS32();
            break;
        case 113:
            answer.msgPrice = reader.getS32();
            break;
        default:
            LOG(Log::PNC, "DVL::UI skip entry 0x%08X in NLResponse", reader.keyWord());
            break;
        }
    }
}

void DVLNLRequest::onOk(ZWT::PKT::Ok& packet)
{
    Info info = startInfo();
    readAnswer(packet, info);
    onCompleted(info);
}

void DVLNLRequest::onErr(ZWT::PKT::Error&)
{
    LOG(Log::FLT, "DVL::UI::DVLNLRequest[%p] failed", static_cast<void*>(this));
    Info info = startInfo();
    // The answer stays at its defaults; onCompleted looks at this flag first and does not pass the
    // answer on.
    info.failed = true;
    onCompleted(info);
}

void DVLNLRequest::onCompleted(const Info& info)
{
    // The pointer takes over a reference without adding one, so the addRef below supplies the one
    // it will release. Without it the client's count would drop once too often.
    RefObj::Ptr<NetClient> nc(&netClient());
    netClient().addRef();
    // The closure captures copies, not this, because the request may be gone when the UI thread
    // runs it.
    const uint32_t clientNumber = m_clientNumber;
    netClient().postUI(clientNumber, [nc, clientNumber, info] {
        // Tested when the closure runs, not when it is posted, since the client with this number
        // may have ended in between; the result is then dropped.
        if (!nc->isAlive(clientNumber))
            return;
        ANLCache* cache = nc->getNLCache(clientNumber);
        if (!cache)
            return;
        if (info.failed)
            cache->onLookupFailed(info.groupKey, info.numberKey, info.pstn);
        else
            cache->onLookupResult(info.groupKey, info.numberKey, info.pstn, info.answer);
    });
}

} // namespace DVL::UI
