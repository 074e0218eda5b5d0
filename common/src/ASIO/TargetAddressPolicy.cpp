#include "ASIO/TargetAddressPolicy.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace ASIO {

namespace {

constexpr const char* kLoopback = "loopback";

std::atomic<bool> s_allowLocal{false};

bool inNet(uint32_t address, uint32_t net, unsigned bits) noexcept
{
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (address & mask) == net;
}

const char* refusedV4(uint32_t a) noexcept
{
    if (inNet(a, 0x00000000, 8))
        return "unspecified"; // "this network": 0.0.0.0 reaches local services
    if (inNet(a, 0x7F000000, 8))
        return kLoopback;
    if (inNet(a, 0x0A000000, 8) || inNet(a, 0xAC100000, 12) || inNet(a, 0xC0A80000, 16))
        return "private";
    if (inNet(a, 0xA9FE0000, 16))
        return "link-local";
    if (inNet(a, 0x64400000, 10))
        return "CGNAT";
    if (inNet(a, 0xE0000000, 4))
        return "multicast";
    if (inNet(a, 0xC0000000, 24) || // IETF protocol assignments
        inNet(a, 0xC6120000, 15) || // benchmarking
        inNet(a, 0xF0000000, 4))    // reserved, broadcast
        return "reserved";
    return nullptr;
}

// The IPv4 address in four bytes of an IPv6 address, network order.
uint32_t v4At(const std::array<unsigned char, 16>& bytes, size_t at) noexcept
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           uint32_t(bytes[at + 3]);
}

bool startsWith(const std::array<unsigned char, 16>& bytes, std::initializer_list<unsigned char> prefix) noexcept
{
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// An IPv6 address that a translator or tunnel turns into an IPv4 one
// reaches that IPv4 address: it counts as it. Null for any other address,
// and for one whose IPv4 addresses are all public.
const char* refusedEmbeddedV4(const std::array<unsigned char, 16>& bytes) noexcept
{
    // NAT64, the well-known prefix 64:ff9b::/96: the IPv4 address in the
    // last 32 bits.
    if (startsWith(bytes, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}))
        return refusedV4(v4At(bytes, 12));
    // 6to4, 2002::/16: the relay's IPv4 address in bits 16-47.
    if (startsWith(bytes, {0x20, 0x02}))
        return refusedV4(v4At(bytes, 2));
    // Teredo, 2001::/32: the server in bits 32-63, the client in the last
    // 32 bits, inverted.
    if (startsWith(bytes, {0x20, 0x01, 0x00, 0x00})) {
        if (const char* kind = refusedV4(v4At(bytes, 4)))
            return kind;
        return refusedV4(~v4At(bytes, 12));
    }
    return nullptr;
}

} // namespace

const char* TargetAddressPolicy::refusedKind(const boost::asio::ip::address& address) noexcept
{
    if (address.is_v4())
        return refusedV4(address.to_v4().to_uint());
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return refusedV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint());
    if (v6.is_unspecified())
        return "unspecified";
    if (v6.is_loopback())
        return kLoopback;
    const auto bytes = v6.to_bytes();
    if ((bytes[0] & 0xFE) == 0xFC) // fc00::/7
        return "unique-local";
    // The local-use NAT64 prefix 64:ff9b:1::/48 is a site's own: where its
    // translator puts the IPv4 address depends on the prefix length the
    // site chose, so no reading of it can be trusted.
    if (startsWith(bytes, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}))
        return "NAT64 local-use";
    if (v6.is_link_local())
        return "link-local";
    if (v6.is_site_local()) // fec0::/10, deprecated, still routed inside some sites
        return "site-local";
    if (const char* kind = refusedEmbeddedV4(bytes))
        return kind;
    if (v6.is_multicast())
        return "multicast";
    // The IPv4-compatible form (::a.b.c.d) is deprecated; nothing public
    // is reached through it.
    static constexpr unsigned char kZeros[12] = {};
    if (std::memcmp(bytes.data(), kZeros, sizeof kZeros) == 0)
        return "IPv4-compatible";
    return nullptr;
}

const char* TargetAddressPolicy::refusedKind(const std::string& address) noexcept
{
    boost::system::error_code error;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, error);
    return error ? "malformed" : refusedKind(parsed);
}

bool TargetAddressPolicy::isPublic(const boost::asio::ip::address& address) noexcept
{
    return refusedKind(address) == nullptr;
}

bool TargetAddressPolicy::isAllowedKind(const char* kind) noexcept
{
    return kind == nullptr || (std::strcmp(kind, kLoopback) == 0 && localTargetsAllowed());
}

bool TargetAddressPolicy::isAllowed(const boost::asio::ip::address& address) noexcept
{
    return isAllowedKind(refusedKind(address));
}

bool TargetAddressPolicy::isAllowedHost(const std::string& host) noexcept
{
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    boost::system::error_code error;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
    return error || isAllowed(address);
}

void TargetAddressPolicy::allowLocalTargets(bool on) noexcept { s_allowLocal.store(on); }

bool TargetAddressPolicy::localTargetsAllowed() noexcept { return s_allowLocal.load(); }

} // namespace ASIO
