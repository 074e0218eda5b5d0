// Which targets a connection to an address from outside may reach: a table
// of addresses of every refused range and their public neighbours, the
// literal hosts of URLs, and a connection that finds only refused addresses.

#include "ASIO/ClientConnection.h"
#include "ASIO/TargetAddressPolicy.h"
#include "support/LoopThread.h"
#include "support/RecordingProtocol.h"
#include "support/WaitUntil.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ASIO::TargetAddressPolicy;

TEST(TargetAddressPolicy, PublicAddressesOnly)
{
    struct Case
    {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        {"127.0.0.1", false},     {"127.255.0.9", false},   {"0.0.0.0", false},        {"10.1.2.3", false},
        {"172.16.0.1", false},    {"172.31.255.255", false}, {"172.32.0.1", true},     {"172.15.255.255", true},
        {"192.168.1.1", false},   {"192.169.0.1", true},    {"169.254.169.254", false}, {"100.64.0.1", false},
        {"100.128.0.1", true},    {"224.0.0.1", false},     {"255.255.255.255", false}, {"8.8.8.8", true},
        {"93.184.216.34", true},  {"::1", false},           {"::", false},             {"fe80::1", false},
        {"fc00::1", false},       {"fd12:3456::1", false},  {"ff02::1", false},        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"::127.0.0.1", false},  {"2001:4860:4860::8888", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(TargetAddressPolicy::isPublic(address), c.isPublic);
        EXPECT_EQ(TargetAddressPolicy::isAllowed(address), c.isPublic);
        EXPECT_EQ(TargetAddressPolicy::isAllowedHost(c.address), c.isPublic);
    }
    EXPECT_TRUE(TargetAddressPolicy::isAllowedHost("storage.example.com")); // checked once resolved
    EXPECT_FALSE(TargetAddressPolicy::isAllowedHost("[::1]"));

    TargetAddressPolicy::allowLocalTargets(true);
    EXPECT_TRUE(TargetAddressPolicy::isAllowed(boost::asio::ip::make_address("127.0.0.1")));
    TargetAddressPolicy::allowLocalTargets(false);
    EXPECT_FALSE(TargetAddressPolicy::isAllowed(boost::asio::ip::make_address("127.0.0.1")));
}

// An IPv6 address that a translator or tunnel turns into an IPv4 address
// counts as that address: NAT64, 6to4 and Teredo (its server and its
// inverted client address) reach a refused range only as refused, a public
// one as public; the deprecated site-local range is refused outright.
TEST(TargetAddressPolicy, IPv4InsideIPv6CountsAsItsIPv4Address)
{
    struct Case
    {
        const char* address;
        bool isPublic;
    };
    const Case cases[] = {
        // NAT64, the well-known prefix
        {"64:ff9b::a9fe:a9fe", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
        // NAT64 local use: the IPv4 address may sit in other bits than the
        // last 32 (here 10.0.0.1 by a /48 prefix), so every address of it is
        // refused
        {"64:ff9b:1::a9fe:a9fe", false},
        {"64:ff9b:1:ab::c0a8:101", false},
        {"64:ff9b:1::808:808", false},
        {"64:ff9b:1:a00:0:100:808:808", false},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
        {"64:ff9b:2::808:808", true},
        // 6to4
        {"2002:a9fe:a9fe::1", false},
        {"2002:7f00:1::1", false},
        {"2002:c0a8:101:1::1", false},
        {"2002:808:808::1", true},
        {"2003:a9fe:a9fe::1", true},
        // Teredo: server 65.54.227.120; clients 169.254.169.254, 10.0.0.1, 8.8.8.8
        {"2001:0:4136:e378::5601:5601", false},
        {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false},
        {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", true},
        {"2001:0:a00:1:8000:63bf:f7f7:f7f7", false},
        {"2001:4860::a9fe:a9fe", true},
        // site-local
        {"fec0::1", false},
        {"feff:ffff::1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto address = boost::asio::ip::make_address(c.address);
        EXPECT_EQ(TargetAddressPolicy::isPublic(address), c.isPublic);
        EXPECT_EQ(TargetAddressPolicy::isAllowedHost(std::string("[") + c.address + "]"), c.isPublic);
    }
}

// The tests' switch lets loopback through and nothing else: a test that
// serves pages on 127.0.0.1 still sees every other refusal.
TEST(TargetAddressPolicy, TestSwitchOpensLoopbackOnly)
{
    struct Case
    {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true},         {"::1", true},               {"::ffff:127.0.0.1", true},
        {"10.1.2.3", false},         {"169.254.169.254", false},  {"0.0.0.0", false},
        {"100.64.0.1", false},       {"224.0.0.1", false},        {"fd00::1", false},
        {"fe80::1", false},          {"::ffff:192.168.1.1", false}, {"8.8.8.8", true},
    };
    TargetAddressPolicy::allowLocalTargets(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(TargetAddressPolicy::isAllowed(boost::asio::ip::make_address(c.address)), c.allowed);
        EXPECT_EQ(TargetAddressPolicy::isAllowedHost(c.address), c.allowed);
    }
    TargetAddressPolicy::allowLocalTargets(false);
}

// A connection for outside targets passes over the loopback addresses that
// "localhost" resolves to, tries none of them, and fails with the refusal.
TEST(TargetAddressPolicy, ConnectionPassesOverRefusedAddresses)
{
    support::LoopThread loop;
    auto journal = std::make_shared<support::Journal>();
    auto connection = loop.run([&] {
        auto c = boost::make_shared<ASIO::ClientConnection>(
            loop.io(), new support::RecordingProtocol(journal, {}), "ClientConnection");
        c->setPublicTargetsOnly(true);
        c->connectAnyAddress("localhost", 1, 5);
        return c;
    });
    ASSERT_TRUE(support::waitUntil([&] { return journal->count("closed") == 1; }));
    EXPECT_EQ(journal->entries("error"), std::vector<std::string>{"error:4:13:Target address not allowed"});
    EXPECT_EQ(journal->count("connected"), 0u);
    loop.run([&] { connection.reset(); });
}

} // namespace
