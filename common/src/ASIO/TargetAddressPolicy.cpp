#include "ASIO/TargetAddressPolicy.h"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdint>

namespace ASIO {

namespace {

std::atomic<bool> s_allowLocal{false};

bool inNet(uint32_t address, uint32_t net, unsigned bits) noexcept
{
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    return (address & mask) == net;
}

bool isPublicV4(uint32_t a) noexcept
{
    return !(inNet(a, 0x00000000, 8) ||     // "this network", 0.0.0.0 reaches loopback
             inNet(a, 0x0A000000, 8) ||     // 10/8
             inNet(a, 0x64400000, 10) ||    // 100.64/10 shared address space
             inNet(a, 0x7F000000, 8) ||     // loopback
             inNet(a, 0xA9FE0000, 16) ||    // link-local
             inNet(a, 0xAC100000, 12) ||    // 172.16/12
             inNet(a, 0xC0000000, 24) ||    // IETF protocol assignments
             inNet(a, 0xC0A80000, 16) ||    // 192.168/16
             inNet(a, 0xC6120000, 15) ||    // benchmarking
             inNet(a, 0xE0000000, 4) ||     // multicast
             inNet(a, 0xF0000000, 4));      // reserved, broadcast
}

} // namespace

bool TargetAddressPolicy::isPublic(const boost::asio::ip::address& address) noexcept
{
    if (address.is_v4())
        return isPublicV4(address.to_v4().to_uint());
    const boost::asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return isPublicV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint());
    const auto bytes = v6.to_bytes();
    if (v6.is_unspecified() || v6.is_loopback() || v6.is_link_local() || v6.is_multicast() || v6.is_site_local())
        return false;
    if ((bytes[0] & 0xFE) == 0xFC) // fc00::/7 unique local
        return false;
    // The IPv4-compatible form (::a.b.c.d) is deprecated; nothing public
    // is reached through it.
    bool zeroPrefix = true;
    for (int i = 0; i < 12; ++i)
        zeroPrefix = zeroPrefix && bytes[static_cast<size_t>(i)] == 0;
    return !zeroPrefix;
}

bool TargetAddressPolicy::isAllowed(const boost::asio::ip::address& address) noexcept
{
    return localTargetsAllowed() || isPublic(address);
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
