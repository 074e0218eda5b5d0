#pragma once
// A concrete RTP stream for the tests: it keeps every received RTP and RTCP
// datagram, and an event loop on the test thread runs it.

#include "HGW/RTPStream.h"
#include "support/RunUntil.h"

#include <boost/asio/io_context.hpp>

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

// The loop of the tests runs on the test thread.
using support::runPast;
using support::runUntil;

} // namespace hgwtest
