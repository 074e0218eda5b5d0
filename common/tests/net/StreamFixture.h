#pragma once
// A loop thread and a loopback listener for stream tests, with the checks
// every such test ends with: no connection and no buffer left behind.

#include "ASIO/Connection.h"
#include "Utils/IBuffer.h"
#include "support/LoopThread.h"
#include "support/LoopbackConnection.h"
#include "support/LoopbackPeer.h"
#include "support/RecordingProtocol.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <deque>

namespace StreamTest {

using support::Journal;
using support::RecordingProtocol;
using support::waitUntil;

class StreamFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        m_connectionsAtStart = ASIO::Connection::inUse();
        m_buffersAtStart = Utils::buffersCount.load();
    }

    void TearDown() override
    {
        for (support::LoopbackPair& p : m_pairs)
            p.closeOn(m_loop);
        m_pairs.clear();
        // Aborted completions may still hold the streams for a moment.
        EXPECT_TRUE(waitUntil([&] { return ASIO::Connection::inUse() == m_connectionsAtStart; }));
        EXPECT_TRUE(waitUntil([&] { return Utils::buffersCount.load() == m_buffersAtStart; }));
    }

    // A live connection around a recording protocol; the pair is closed by
    // TearDown.
    support::LoopbackPair& open(RecordingProtocol::Options options = {})
    {
        return open(new RecordingProtocol(m_journal, options));
    }
    support::LoopbackPair& open(Protocols::IProtocol* protocol)
    {
        m_pairs.push_back(support::connectPair(m_loop, m_listener, protocol));
        return m_pairs.back();
    }
    support::LoopbackPair& open(boost::shared_ptr<ASIO::Connection> stream, bool live)
    {
        m_pairs.push_back(support::connectPair(m_loop, m_listener, std::move(stream), live));
        return m_pairs.back();
    }

    template <class Step>
    auto onLoop(Step step)
    {
        return m_loop.run(std::move(step));
    }

    uint32_t stateOf(ASIO::IOStream& s)
    {
        return onLoop([&] { return s.getState(); });
    }

    bool waitClosed() { return waitUntil([&] { return m_journal->count("closed") > 0; }); }

    support::LoopThread m_loop;
    support::LoopbackListener m_listener;
    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();

private:
    std::deque<support::LoopbackPair> m_pairs; // references stay valid on push_back
    int32_t m_connectionsAtStart = 0;
    int32_t m_buffersAtStart = 0;
};

} // namespace StreamTest
