// Wire packets from arbitrary bytes: the factory on the raw header, then the
// input as one whole packet (its length word set to the input's size) read
// by the packet protocol from a stream in memory and handed to the entry
// walk, the lookups, every payload reader and the core's record readers. The
// only accepted failure is Exception. A walk that succeeds must re-encode to
// exactly the bytes it read.
#include "DVL/GuestInfo.h"
#include "DVL/Links.h"
#include "DVL/ProgressStatus.h"
#include "DVL/RosterContactInfo.h"
#include "Exception.h"
#include "ZWT/BaseProtocol.h"
#include "ZWT/CallInfo.h"
#include "ZWT/ChatMessageInfo.h"
#include "ZWT/ConfInviteInfo.h"
#include "ZWT/GuestInfo.h"
#include "ZWT/LoginInfo.h"
#include "ZWT/MeetingInfo.h"
#include "ZWT/PKT/Packets.h"
#include "ZWT/TextTags.h"
#include "support/FeedStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ZWT;
using namespace ZWT::PKT;

void fillFactories()
{
    static const bool s_filled = [] {
        for (const PacketClass& c : packetClasses())
            BaseProtocol::setFactory(c.type, c.create);
        return true;
    }();
    (void)s_filled;
}

void readPayloads(BasePacket& p);

// Hands every packet it reads to the readers; refusals close quietly.
class Reader : public BaseProtocol
{
public:
    bool processPacket(BasePacket* packet) override
    {
        readPayloads(*packet);
        ++packets;
        return true;
    }
    void onError(ASIO::IOStream*, unsigned, const ASIO::Error&) override {}

    unsigned packets = 0;
};

template <class Fn>
void guarded(Fn&& fn)
{
    try {
        fn();
    } catch (const Exception&) {
    }
}

// Decodes every entry and writes it again with the same key word; the bytes
// must come out unchanged.
void reencode(const KVPacket& packet)
{
    RosterItems copy(0);
    KVReader r = packet.entries();
    const char* start = r.position();
    const uint32_t total = r.remaining();
    while (r.valid()) {
        KVEntry e{r.keyWord()};
        switch (r.type()) {
        case KV_STRING8:
        case KV_STRING32: {
            const Utils::EString s = r.getString();
            e.bytes = s.data();
            e.length = static_cast<uint32_t>(s.length());
            break;
        }
        case KV_U32:
            e.number32 = r.getU32();
            break;
        case KV_S32:
            e.number32 = static_cast<uint32_t>(r.getS32());
            break;
        case KV_U64:
            e.number64 = r.getU64();
            break;
        case KV_S64:
            e.number64 = static_cast<uint64_t>(r.getS64());
            break;
        case KV_CHATID:
            e.bytes = r.position() + 4;
            break;
        case KV_UDINFO:
            r.getUDInfo(e.number32, e.number64);
            break;
        default:
            break;
        }
        copy.append(e);
        r.next();
    }
    const uint32_t used = total - r.remaining();
    if (copy.size() - 16 != used || (used && std::memcmp(copy.data() + 16, start, used) != 0))
        std::abort();
}

void readPayloads(BasePacket& p)
{
    if (p.size() != p.totalLength())
        std::abort(); // the reader filled exactly what the header announced
    auto* kv = dynamic_cast<KVPacket*>(&p);
    if (!kv) {
        if (auto* ud = dynamic_cast<UserData*>(&p))
            (void)ud->payload();
        return;
    }
    guarded([&] { reencode(*kv); });
    guarded([&] {
        for (KVReader r = kv->entries(); r.valid();)
            r.skip();
    });
    guarded([&] { (void)kv->findU64(4); });
    guarded([&] { (void)kv->findString(15); });
    guarded([&] { kv->setU64(3, 1); });
    if (auto* m = dynamic_cast<AMessage*>(kv)) {
        guarded([&] {
            ChatMessageInfo info;
            info.readPacket(*m);
            std::vector<MentionItem> items;
            readMentionItems(info.items58, items);
            std::vector<std::string> links;
            DVL::extractLinks(info.text, links);
        });
        guarded([&] { ChatTransactionInfo().read(*m); });
    }
    if (auto* login = dynamic_cast<Login*>(kv))
        guarded([&] { LoginInfo().read(*login); });
    guarded([&] { DeviceInfo().read(*kv); });
    guarded([&] { ConfInviteInfo().read(*kv); });
    guarded([&] { ZWT::GuestInfo().read(*kv); });
    guarded([&] { PhoneCallInfo().read(*kv); });
    guarded([&] { PhoneCallMemberInfo().read(*kv); });
    guarded([&] { StartCallInfo().read(*kv); });
    guarded([&] { TransferCallInfo().read(*kv); });
    guarded([&] { MemberCallInfo().read(*kv); });
    guarded([&] { MeetingInfo().readPacket(*kv); });
    guarded([&] {
        KVReader r = kv->entries();
        for (int i = 0; i < 10000 && r.valid(); ++i) {
            MeetingInfo().read(r, true);
            DVL::RosterContactInfo contact;
            contact.parse(r, true);
            DVL::GuestInfo().parse(r);
            ChatID id;
            (void)ResolveRequest::readChatID(r, id);
        }
    });
    guarded([&] {
        KVReader r = kv->entries();
        DVL::ProgressStatus().readOk(r, 1);
    });
    if (auto* e = dynamic_cast<Error*>(kv))
        guarded([&] { (void)DVL::ProgressStatus::fromError(*e); });
    if (auto* cs = dynamic_cast<ClientStatus*>(kv))
        guarded([&] {
            Utils::EString name, text;
            cs->readTexts(name, text);
        });
    if (auto* ru = dynamic_cast<RoomUpdate*>(kv))
        guarded([&] {
            std::string a, b;
            ru->readTexts(a, b);
        });
    if (auto* mud = dynamic_cast<MessageUserData*>(kv))
        guarded([&] {
            Utils::EString t;
            mud->readText(t);
        });
}

void walkTags(const char* data, size_t size)
{
    TextTags tags(data, static_cast<uint32_t>(size));
    for (size_t i = 0; i <= size / TextTags::kHeadSize; ++i) {
        (void)tags.getString();
        if (tags.next() < TextTags::kHeadSize)
            return;
    }
    std::abort(); // every step moves forward: the walk cannot outlast the data
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16 || size > BaseProtocol::kMaxPacketLength)
        return 0;
    fillFactories();
    boost::asio::io_context io;
    auto* reader = new Reader;
    auto stream = boost::make_shared<support::FeedStream>(io, reader, support::FeedStream::Output::Drop);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The stream's work runs on its loop, as a socket's would.
    support::runOn(io, [&] {
        stream->onConnected();

        // The factory on the header as it came, when it announces a sane length.
        if (BasePacket::announcedLength(bytes.data()) <= BaseProtocol::kMaxPacketLength)
            guarded([&] { PacketPtr raw(reader->createPacket(bytes.data())); });

        // The input as one complete packet: read whole unless its class
        // refuses its size.
        Utils::storeLE<uint32_t>(bytes.data(), static_cast<uint32_t>(size));
        stream->feed(bytes.data(), bytes.size());
    });
    const PacketClass* c = packetClass(Utils::loadLE<uint32_t>(bytes.data() + 8));
    if (c && size >= c->minimum && reader->packets != 1)
        std::abort();
    walkTags(bytes.data() + 16, size - 16);
    return 0;
}
