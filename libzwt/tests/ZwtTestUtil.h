#pragma once
// Helpers of the wire-library tests: hex texts, packets from bytes (read by
// the packet protocol from an in-memory stream, as from the network), and a
// canonical text form of a packet's entries for comparisons.

#include "ASIO/Error.h"
#include "support/TestSupport.h"
#include "Exception.h"
#include "ZWT/BaseProtocol.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/Packets.h"
#include "support/MemoryStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zwttest {

// Bytes of a hex text; blanks are ignored.
inline std::string unhex(const std::string& text)
{
    return support::fromHex(text);
}

inline std::string hexOf(const std::string& bytes)
{
    return support::toHex(bytes);
}

inline std::string repeatHex(const char* byteHex, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += byteHex;
    return out;
}

// One line per entry: "BEGIN k", "END", "STR8 k text", "STR32 k text",
// "U32 k v", "S32 k v", "U64 k v", "S64 k v", "CHATID k hex", "UD k a b".
inline std::vector<std::string> describeEntries(ZWT::KVReader r)
{
    std::vector<std::string> out;
    char line[128];
    for (; r.valid(); r.next()) {
        const uint32_t k = r.key();
        switch (r.type()) {
        case ZWT::KV_GROUP:
            if (r.isGroupEnd())
                out.emplace_back("END");
            else
                out.push_back("BEGIN " + std::to_string(k));
            continue;
        case ZWT::KV_STRING8:
        case ZWT::KV_STRING32:
            out.push_back((r.type() == ZWT::KV_STRING8 ? "STR8 " : "STR32 ") + std::to_string(k) + " " +
                          r.getString().toString());
            continue;
        case ZWT::KV_U32:
            std::snprintf(line, sizeof line, "U32 %u %u", k, r.getU32());
            break;
        case ZWT::KV_S32:
            std::snprintf(line, sizeof line, "S32 %u %d", k, r.getS32());
            break;
        case ZWT::KV_U64:
            std::snprintf(line, sizeof line, "U64 %u %llu", k, static_cast<unsigned long long>(r.getU64()));
            break;
        case ZWT::KV_S64:
            std::snprintf(line, sizeof line, "S64 %u %lld", k, static_cast<long long>(r.getS64()));
            break;
        case ZWT::KV_CHATID:
            std::snprintf(line, sizeof line, "CHATID %u %s", k, r.getChatID().toHex().c_str());
            break;
        case ZWT::KV_UDINFO: {
            uint32_t a;
            uint64_t b;
            r.getUDInfo(a, b);
            std::snprintf(line, sizeof line, "UD %u %u %llu", k, a, static_cast<unsigned long long>(b));
            break;
        }
        default:
            std::snprintf(line, sizeof line, "?? %08x", r.keyWord());
            break;
        }
        out.emplace_back(line);
    }
    return out;
}

inline std::vector<std::string> describeEntries(const ZWT::PKT::KVPacket& p)
{
    return describeEntries(p.entries());
}

inline std::string bytesOf(const ZWT::PKT::BasePacket& p)
{
    return std::string(p.data(), p.size());
}

// A packet protocol that keeps every packet it is handed and the error its
// stream reports, in lists its owner holds (the stream owns the protocol).
class CapturingProtocol : public ZWT::BaseProtocol
{
public:
    CapturingProtocol(std::vector<ZWT::PKT::PacketPtr>& packets, std::string& error)
        : m_packets(packets), m_error(error)
    {
    }
    bool processPacket(ZWT::PKT::BasePacket* packet) override
    {
        m_packets.emplace_back();
        m_packets.back() = packet; // a reference of its own
        return true;
    }
    void onError(ASIO::IOStream*, unsigned, const ASIO::Error& error) override { m_error = error.message(); }

private:
    std::vector<ZWT::PKT::PacketPtr>& m_packets;
    std::string& m_error;
};

// A protocol whose factory table holds every class (the registration
// itself is tested on its own).
class AllTypesFixture
{
public:
    AllTypesFixture()
    {
        for (const auto& c : ZWT::PKT::packetClasses())
            ZWT::BaseProtocol::setFactory(c.type, c.create);
    }
    ~AllTypesFixture() { ZWT::BaseProtocol::clearTables(); }

    // The one packet that bytes hold, read by the packet protocol; raises
    // the error that the stream reported, or when bytes are not exactly one
    // whole packet.
    static ZWT::PKT::PacketPtr parse(const std::string& bytes)
    {
        std::vector<ZWT::PKT::PacketPtr> packets;
        std::string error;
        boost::asio::io_context io;
        auto stream = support::MemoryStream::create(io, new CapturingProtocol(packets, error));
        stream->connect();
        stream->feed(bytes);
        support::MemoryStream::run(io);
        const size_t left = stream->inputLeft();
        if (!support::runOn(io, [&stream] { stream->close(); }))
            Exception::raise("the close did not run on the loop");
        support::MemoryStream::run(io);
        if (!error.empty())
            Exception::raise("%s", error.c_str());
        if (packets.size() != 1 || left != 0)
            Exception::raise("%zu bytes held %zu whole packets and %zu bytes more", bytes.size(), packets.size(),
                             left);
        return packets.front();
    }
};

} // namespace zwttest
