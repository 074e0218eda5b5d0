#pragma once
// The packets the chat, history and room requests must send, written by
// hand from the wire format: per request, the operation and the expected
// bytes (header without its request id, then fixed part and entries).
// "{chat}" and "{tag}" stand for the room's chat id and tag, which the
// service chooses; the own account is uid 100.
//
// Shared by the unit tests (in-memory session) and the stand-in tests.

#include "DVL/BaseChat.h"
#include "DVL/ClientImpl.h"

#include <functional>
#include <string>
#include <vector>

namespace dvltest {

struct PacketFixture
{
    struct Context
    {
        DVL::ClientImpl& impl;
        DVL::GroupChat& room;
    };
    const char* name;
    std::function<void(Context&)> issue;
    // Hex: length, flags, type (12 bytes), then the rest after the request id.
    const char* hex;
    bool request = true; // waits for a reply under its request id
};

const std::vector<PacketFixture>& packetFixtures();

// The fixture's bytes with the placeholders filled in.
std::string fixtureBytes(const PacketFixture& fixture, const ZWT::ChatID& chat, uint32_t tag);
// The bytes of a sent packet without its request id.
std::string withoutRequestId(const std::string& packet);

} // namespace dvltest
