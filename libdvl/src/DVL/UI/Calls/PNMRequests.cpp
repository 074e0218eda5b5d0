/*
 * Builds the phone-number manager's requests and turns their answers into a FullInfo. The
 * PNMRequest constructor makes the packet, and the derived constructors add keyed entries where
 * their command has arguments. An answer is parsed by readAnswer, which leaves each group to
 * readGroup and a field reader. Results and errors both travel through postUICall with the request
 * id; the manager is looked up there by client number, and the outcome is dropped when there is
 * none.
 */
#include "DVL/UI/Calls/PNMRequests.h"

#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

namespace {

enum Command : uint16_t {
    // These values go out in the packet, so they must not be renumbered when a command is added.
    // No request here uses 5 or 8.
    LOAD = 1, NUMBER_UPDATE = 2, NUMBER_RELEASE = 3, FORCE_UPDATE = 4, ADD_NUMBER = 6, NUMBER_RESTORE = 7,
    CREATE_PORT = 9, CANCEL_PORT = 10
};

using Manager = APhoneNumberManager;

// Reads the entries of the group the reader stands on up to its end with
// field(reader, key), which answers whether it took the key; the reader
// ends past the group's end.
template <class Field>
void readGroup(ZWT::KVReader& reader, bool porting, Field field)
{
    // The first next() steps from the group's opening marker to its first entry. Every entry,
    // taken or not, is then passed by the loop's skip(), so field must not advance the reader
    // itself. If the data ends before the closing marker, the loop just stops and keeps what was
    // read.
    for (reader.next(); reader.valid(); reader.skip()) {
        if (reader.isGroupEnd()) {
            reader.next();
            return;
        }
        // Markers are not offered to field, so a nested group whose key equals that of a field is
        // not read as a value.
        if (!reader.isGroupMarker() && field(reader, reader.key()))
            continue;
        if (porting)
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in PNM porting number", reader.keyWord());
        else
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in PNM phone number", reader.keyWord());
    }
}

// Answers whether it took the entry, so that calls can be chained with || and stop at the first
// matching key.
bool textField(ZWT::KVReader& r, uint32_t key, uint32_t want, std::string& out)
{
    if (key != want)
        return false;
    r.getString(out);
    return true;
}

bool readNumberField(ZWT::KVReader& r, uint32_t key, Manager::NumberInfo& n)
{
    switch (key) {
    case 26: n.numberId = r.getU64(); return true;
    case 3: r.getString(n.name); return true;
    case 189: r.getString(n.text189); return true;
    case 97: r.getString(n.countryCode); return true;
    case 98: r.getString(n.text98); return true;
    case 99: r.getString(n.text99); return true;
    case 65: n.userId = r.getU64(); return true;
    case 102: n.value102 = r.getU32(); return true;
    case 49: n.value49 = r.getU32(); return true;
    case 56: n.value56 = r.getU32(); return true;
    case 29: n.value29 = r.getU32(); return true;
    // False hands the entry back to readGroup, which logs and skips it.
    default: return false;
    }
}

bool readPortingField(ZWT::KVReader& r, uint32_t key, Manager::PortingInfo& p)
{
    switch (key) {
    case 26: p.portingId = r.getU64(); return true;
    case 49: p.value49 = r.getU32(); return true;
    default:
        return textField(r, key, 97, p.countryCode) || textField(r, key, 98, p.text98) ||
               textField(r, key, 99, p.text99);
    }
}

} // namespace

PNMRequest::PNMRequest(const char* name, NetClient& netClient, uint32_t clientNumber, uint16_t command,
                       uint16_t flags)
    : DVLClientRequest(name, netClient, new ZWT::PKT::PNMPacket(command, 64), clientNumber)
{
    // The flags follow the 16-bit command, hence offset 2. With 0 the field stays as the packet
    // made it.
    if (flags)
        packet().setFixed<uint16_t>(2, flags);
}

// The cast is unchecked and relies on the constructor above, which always makes a PNMPacket.
ZWT::PKT::KVPacket& PNMRequest::kv() const noexcept { return static_cast<ZWT::PKT::KVPacket&>(packet()); }

void PNMRequest::readAnswer(const ZWT::PKT::KVPacket& packet, Manager::FullInfo& info)
{
    ZWT::KVReader reader = packet.entries();
    while (reader.valid()) {
        // A group end is not asked for its key. The 0 used for it matches none of the cases below,
        // so a stray end marker is logged and skipped.
        const uint32_t key = reader.isGroupEnd() ? 0 : reader.key();
        if (reader.isGroupBegin() && key == 71) {
            // The record is appended before its group is read, so an empty group still yields an
            // entry with default values.
            Manager::NumberInfo& number = info.numbers.emplace_back();
            readGroup(reader, false, [&](ZWT::KVReader& r, uint32_t k) { return readNumberField(r, k, number); });
            // readGroup has already moved past the group; falling through to skip() would lose the
            // entry after it.
            continue;
        }
        if (reader.isGroupBegin() && key == 217) {
            Manager::TextRecord& text = info.textRecords.emplace_back();
            readGroup(reader, false, [&](ZWT::KVReader& r, uint32_t k) {
                return textField(r, k, 97, text.text97) || textField(r, k, 98, text.text98) ||
                       textField(r, k, 99, text.text99);
            });
            continue;
        }
        if (reader.isGroupBegin() && key == 219) {
            Manager::PortingInfo& porting = info.portingNumbers.emplace_back();
            readGroup(reader, true, [&](ZWT::KVReader& r, uint32_t k) { return readPortingField(r, k, porting); });
            continue;
        }
        // The two low bits move up to bits 2 and 3 and the rest is dropped: 1 gives 4, 2 gives 8,
        // 3 gives 12, and 4 gives 0. Key 13 is passed over without a log line.
        if (!reader.isGroupMarker() && key == 56)
            info.listFlags = (reader.getU32() & 3) * 4;
        else if (!reader.isGroupMarker() && key == 158)
            info.numberLimit = reader.getS32();
        else if (key != 13)
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in phone number manager info", reader.keyWord());
        reader.skip();
    }
    // Decided only after the loop, since key 56 may come after the lists. A key 56 with neither
    // low bit set ends here too.
    if (info.listFlags == 0)
        info.listFlags = Manager::HAS_NUMBERS;
}

void PNMRequest::onOk(ZWT::PKT::Ok& packet)
{
    // Shared, so the closure can be copied without copying the lists, and they outlive this
    // handler.
    auto info = std::make_shared<Manager::FullInfo>();
    readAnswer(packet, *info);
    const uint32_t id = requestId();
    postUICall([id, info](NetClient& nc, uint32_t clientNumber) {
        if (Manager* manager = nc.getPhoneNumberManager(clientNumber))
            manager->onRequestDone(id, *info);
    });
}

void PNMRequest::onError(const ProgressStatus& status)
{
    // Built here because status is only a reference, which need not outlive this call.
    RefObj::Ptr<Error2> error(new Error2(status));
    const uint32_t id = requestId();
    postUICall([id, error](NetClient& nc, uint32_t clientNumber) {
        if (Manager* manager = nc.getPhoneNumberManager(clientNumber))
            manager->onRequestError(id, *error);
    });
}

PNMLoadRequest::PNMLoadRequest(NetClient& netClient, uint32_t clientNumber, uint16_t flags)
    : PNMRequest("PNMLoad", netClient, clientNumber, LOAD, flags)
{
}

PNMNumberUpdateRequest::PNMNumberUpdateRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId,
                                               uint64_t userId)
    : PNMRequest("PNMNumberUpdate", netClient, clientNumber, NUMBER_UPDATE)
{
    // Keys 26 and 65 have the same meaning here as in the answer's number group: number id and
    // user id.
    kv().addU64(26, numberId);
    kv().addU64(65, userId);
}

PNMNumberReleaseRequest::PNMNumberReleaseRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId)
    : PNMRequest("PNMNumberRelease", netClient, clientNumber, NUMBER_RELEASE)
{
    kv().addU64(26, numberId);
}

PNMForceUpdateRequest::PNMForceUpdateRequest(NetClient& netClient, uint32_t clientNumber)
    : PNMRequest("PNMForceUpdate", netClient, clientNumber, FORCE_UPDATE)
{
}

PNMAddNumberRequest::PNMAddNumberRequest(NetClient& netClient, uint32_t clientNumber, const std::string& number,
                                         const std::string& countryCode, uint64_t userId)
    : PNMRequest("PNMAddNumber", netClient, clientNumber, ADD_NUMBER)
{
    // Here key 71 carries the number as plain text, whereas in an answer it opens a number group.
    kv().addString(71, number);
    kv().addString(97, countryCode);
    kv().addU64(65, userId);
}

PNMNumberRestoreRequest::PNMNumberRestoreRequest(NetClient& netClient, uint32_t clientNumber, uint64_t numberId)
    : PNMRequest("PNMNumberRestore", netClient, clientNumber, NUMBER_RESTORE)
{
    kv().addU64(26, numberId);
}

PNMCreatePortNumberRequest::PNMCreatePortNumberRequest(NetClient& netClient, uint32_t clientNumber,
                                                       const Manager::PortInfo& info)
    : PNMRequest("PNMCreatePortNumberRequest", netClient, clientNumber, CREATE_PORT)
{
    kv().addString(71, info.number);
    kv().addString(189, info.text189);
    kv().addString(218, info.text218);
    kv().addString(140, info.text140);
    // Packs three values into one word: value16 in the low 16 bits, value8 from bit 16 and the low
    // byte of valueS16 from bit 24. For 0x0102, 3 and 4 this gives 0x04030102; a valueS16 of -1
    // puts 0xFF in the top byte.
    kv().addU32(95, uint32_t(info.value16) | uint32_t(info.value8) << 16 |
                        uint32_t(static_cast<uint8_t>(info.valueS16)) << 24);
    // The list holds pointers, so no string is copied to build it. Entries are added in this
    // order, not by key.
    for (auto [key, text] : {std::pair{226u, &info.text226}, {3u, &info.text3}, {10u, &info.text10},
                             {222u, &info.text222}, {223u, &info.text223}, {224u, &info.text224},
                             {225u, &info.text225}, {228u, &info.text228}})
        kv().addString(key, *text);
}

PNMCancelPortNumberRequest::PNMCancelPortNumberRequest(NetClient& netClient, uint32_t clientNumber,
                                                       uint64_t portingId)
    : PNMRequest("PNMCancelPortNumberRequest", netClient, clientNumber, CANCEL_PORT)
{
    // Here key 219 carries the porting id itself; in an answer it opens a porting group, whose id
    // is under key 26.
    kv().addU64(219, portingId);
}

} // namespace DVL::UI
