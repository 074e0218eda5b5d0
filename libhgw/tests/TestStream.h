#pragma once
// A concrete RTP stream for the tests: it keeps every received RTP and RTCP
// datagram, and an event loop on the test thread runs it.

#include "HGW/RTPStream.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hgwtest {

class TestStream : public HGW::RTPStream
{
public:
    explicit TestStream(boost::asio::io_context& io) : RTPStream(io)
    {
        m_rtpBuffer = rtp;
        m_rtcpBuffer = rtcp;
    }

    void onRtp(uint32_t len) override
    {
        rtpReceived.emplace_back(reinterpret_cast<const char*>(rtp), len);
        if (afterRtp)
            afterRtp();
    }
    void onRtcp(uint32_t len) override { rtcpReceived.emplace_back(reinterpret_cast<const char*>(rtcp), len); }
    void onRemoteChanged() override { ++remoteChanges; }

    std::vector<std::string> rtpReceived;
    std::vector<std::string> rtcpReceived;
    std::function<void()> afterRtp;
    int remoteChanges = 0;
    uint8_t rtp[kBufferSize];
    uint8_t rtcp[kBufferSize];
};

// Runs the loop until done() holds or the time is up; gives done().
template <class Done>
bool runUntil(boost::asio::io_context& io, Done done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace hgwtest
