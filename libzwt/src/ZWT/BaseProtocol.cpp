/*
 * Turns received packet headers into typed packet objects and passes complete packets to their
 * handlers, using two static tables indexed by packet type. Start-up code fills the tables; for
 * each packet the reader then calls createPacket on the header and, once the body is in, onPacket,
 * which goes on to processPacket. An empty entry in either table raises.
 */
#include "ZWT/BaseProtocol.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/SOM.h"

namespace ZWT {

namespace {

// Static storage starts out zeroed before any initialiser runs, so a type nobody registered reads
// as null.
PKT::CreateFn s_factories[PKT::kTypeCount];
BaseProtocol::Processor s_processors[PKT::kTypeCount];

// Types owned by Both are registered in either pass. The second pass stores the same create
// function again, so the two passes may run in any order.
void registerOwned(bool session)
{
    for (const PKT::PacketClass& c : PKT::packetClasses()) {
        const bool both = c.owner == PKT::FactoryOwner::Both;
        if (both || c.owner == (session ? PKT::FactoryOwner::Session : PKT::FactoryOwner::Wire))
            BaseProtocol::setFactory(c.type, c.create);
    }
}

} // namespace

// The library's start-up registration (order 10, before any connection).
[[maybe_unused]] const int registerStartup = Utils::SOM::addFunction(&registerPacketFactories, 10);

void registerPacketFactories()
{
    registerOwned(false);
}

void registerSessionPacketFactories()
{
    registerOwned(true);
}

void BaseProtocol::setFactory(uint32_t type, PKT::CreateFn create) noexcept
{
    if (type < PKT::kTypeCount)
        s_factories[type] = create;
}

PKT::CreateFn BaseProtocol::factory(uint32_t type) noexcept
{
    return type < PKT::kTypeCount ? s_factories[type] : nullptr;
}

void BaseProtocol::setProcessor(uint32_t type, Processor processor) noexcept
{
    if (type < PKT::kTypeCount)
        s_processors[type] = processor;
}

BaseProtocol::Processor BaseProtocol::processor(uint32_t type) noexcept
{
    return type < PKT::kTypeCount ? s_processors[type] : nullptr;
}

void BaseProtocol::clearTables() noexcept
{
    for (uint32_t t = 0; t < PKT::kTypeCount; ++t) {
        s_factories[t] = nullptr;
        s_processors[t] = nullptr;
    }
}

BaseProtocol::BaseProtocol() : Protocols::LPProtocol(kHeaderSize)
{
    m_maxPacketLength = kMaxPacketLength;
}

boost::asio::io_context* BaseProtocol::loop() const
{
    return stream ? &stream->getIOContext() : nullptr;
}

PKT::BasePacket* BaseProtocol::createPacket(const char* header)
{
    ASSERT_ON(loop());
    // The type is the little-endian u32 in header bytes 8 to 11.
    const uint32_t type = Utils::loadLE<uint32_t>(header + 8);
    const PKT::CreateFn create = factory(type);
    if (!create)
        Exception::raise("Protocol[%p] unsupported command type 0x%06X (size: %u)", static_cast<void*>(this), type,
                         getPacketLength(header));
    return create(header);
}

bool BaseProtocol::onPacket(Protocols::LPPacket* packet)
{
    return processPacket(static_cast<PKT::BasePacket*>(packet));
}

bool BaseProtocol::processPacket(PKT::BasePacket* packet)
{
    ASSERT_ON(loop());
    const uint32_t type = packet->type();
    const Processor p = processor(type);
    if (!p)
        Exception::raise("Protocol[%p] no packet processor for 0x%06X (size: %u)", static_cast<void*>(this), type,
                         packet->totalLength());
    // The log line shows just the low 24 bits of the flags.
    LOG(Log::DG2, "Protocol[%p] process packet %u, %u (%08X)", static_cast<void*>(this), type, packet->requestId(),
        packet->flags() & 0x00FFFFFFu);
    (this->*p)(packet);
    // Reached only when the processor returned normally; an exception from it passes through to
    // the reader.
    return true;
}

} // namespace ZWT
