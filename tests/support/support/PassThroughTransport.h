#pragma once
// A stacked transport that leaves the bytes as they are, for tests of the
// transport base and of protocols running over a stack: input from the lower
// stream goes through a read buffer to the upper protocol (honouring its read
// mode), output goes down unchanged.
//
//   auto* t = new support::PassThroughTransport(io, upper);
//   auto lower = support::MemoryStream::create(io, t);   // or a Connection
//   lower->connect();                                    // upper connected
//
// With `opening` set, the upper protocol is told only when the test calls
// finishOpening(), as a transport with an opening exchange would.
//
// Thread: the loop thread of the stack. Ownership: as every IOTransport (the
// lower stream releases it); `destroyed` is set by the destructor.

#include "ASIO/IOTransport.h"
#include "ASIO/ReadBuffer.h"

#include <atomic>

namespace support {

class PassThroughTransport : public ASIO::IOTransport
{
public:
    PassThroughTransport(boost::asio::io_context& io, Protocols::IProtocol* upper, bool opening = false,
                         std::atomic<bool>* destroyed = nullptr);
    ~PassThroughTransport() override;

    void onConnected(ASIO::IOStream* lower) override;
    using ASIO::IOTransport::onConnected;
    // Ends the opening exchange: the upper protocol connects.
    void finishOpening() { ASIO::IOStream::onConnected(); }

    bool onDataReceived(ASIO::IOStream* lower, char*& buffer, size_t& length) override;
    void requestData(char* buffer, uint32_t length) override;
    void sendBuffer(Utils::IBuffer* buffer) override;

    ASIO::ReadBuffer& input() { return m_input; }

private:
    ASIO::ReadBuffer m_input;
    const bool m_opening;
    std::atomic<bool>* const m_destroyed;
    char m_buffer[4096];
};

} // namespace support
