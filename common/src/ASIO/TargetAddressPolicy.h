#pragma once
// ASIO::TargetAddressPolicy: which addresses a connection may go to when
// the target comes from outside (a URL in another user's message): only
// public ones. Refused are loopback, link-local, private (RFC 1918, shared
// address space of RFC 6598, IPv6 unique local), unspecified, multicast and
// reserved addresses, also in their IPv4-mapped IPv6 form.
//
// Tests that serve such targets on loopback turn the refusal off with
// allowLocalTargets(true): the one switch, set only by tests.
//
//   if (!ASIO::TargetAddressPolicy::isAllowed(endpoint.address())) ...
//
// Thread: any (the switch is atomic).

#include <string>

namespace boost::asio::ip {
class address;
}

namespace ASIO {

class TargetAddressPolicy
{
public:
    // The error a connection reports when it found no allowed address.
    static constexpr const char* kRefusedText = "Target address not allowed";
    static constexpr int kRefusedCode = 13; // EACCES

    // Whether the address is a public unicast address.
    static bool isPublic(const boost::asio::ip::address& address) noexcept;
    // isPublic, or any address while tests allow local targets.
    static bool isAllowed(const boost::asio::ip::address& address) noexcept;
    // For a host text of a URL: a literal address must be allowed; a name
    // passes here (its resolved addresses are checked when connecting).
    static bool isAllowedHost(const std::string& host) noexcept;

    // Test switch: lets every address pass.
    static void allowLocalTargets(bool on) noexcept;
    static bool localTargetsAllowed() noexcept;
};

} // namespace ASIO
