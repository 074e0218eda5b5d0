#pragma once
// ASIO::TargetAddressPolicy: which addresses a connection may go to when
// the target comes from outside (a URL in another user's message: link
// previews, attachment downloads): only public ones. Refused are
// unspecified ("this network"), loopback, private (RFC 1918), CGNAT (the
// shared address space of RFC 6598), link-local (169.254.169.254 among
// them), multicast and reserved IPv4 addresses; the IPv6 unspecified,
// loopback, unique-local, link-local, site-local and multicast addresses,
// the local-use NAT64 prefix (64:ff9b:1::/48) and the deprecated
// IPv4-compatible form. An IPv6 address that carries an IPv4 address
// counts as that address: IPv4-mapped, NAT64 (64:ff9b::/96), 6to4
// (2002::/16) and Teredo (2001::/32, refused when its server or its client
// address is).
//
// Tests that serve such targets on loopback let loopback addresses pass
// with allowLocalTargets(true): the one switch, set only by tests. Every
// other refusal stays while it is on.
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

    // Null for a public unicast address, else what the address is
    // ("loopback", "private", "link-local", ...). The switch is not taken
    // into account.
    static const char* refusedKind(const boost::asio::ip::address& address) noexcept;
    // The same for a numeric IPv4 or IPv6 text; "malformed" for any other.
    static const char* refusedKind(const std::string& address) noexcept;
    // Whether the address is a public unicast address.
    static bool isPublic(const boost::asio::ip::address& address) noexcept;
    // isPublic, or a loopback address while tests allow local targets.
    static bool isAllowed(const boost::asio::ip::address& address) noexcept;
    // isAllowed for a refused kind of refusedKind (null: public).
    static bool isAllowedKind(const char* kind) noexcept;
    // For a host text of a URL: a literal address must be allowed; a name
    // passes here (its resolved addresses are checked when connecting).
    static bool isAllowedHost(const std::string& host) noexcept;

    // Test switch: lets loopback addresses pass (and lifts the rules that
    // keep outside targets on their standard ports and schemes).
    static void allowLocalTargets(bool on) noexcept;
    static bool localTargetsAllowed() noexcept;
};

} // namespace ASIO
