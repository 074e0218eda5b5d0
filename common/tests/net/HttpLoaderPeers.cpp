/*
 * Implements the wrapper around the Node process and the recording loader that the HTTP loader
 * tests use. The peer's constructor reads two ports from the child's output, and url builds
 * addresses from them. The loader's hooks write into one Outcome under a mutex, while the test
 * thread waits on a condition variable and then takes a copy. A loader that runs again needs
 * clearOutcome first, because the final state recorded earlier would end the next wait at once.
 */
#include "HttpLoaderPeers.h"

#include "Utils/Base64.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace HttpTest {

namespace {

} // namespace

// The byte at i is (i * 31 + 7) mod 256: 7, 38, 69 and so on, reaching 255 at i = 8 and wrapping
// to 30 at i = 9. As 31 is odd, the sequence repeats after 256 bytes, so a shift by less than that
// shows.
std::string pattern(size_t n)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return out;
}

std::string fromBase64(const std::string& text)
{
    std::string out(static_cast<size_t>(Utils::base64DecodedSize(static_cast<int32_t>(text.size()))), '\0');
    out.resize(static_cast<size_t>(Utils::base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data())));
    return out;
}

// NodePeer ------------------------------------------------------------------------

NodePeer::NodePeer()
{
    m_process = std::make_unique<support::ChildProcess>(
        std::vector<std::string>{"node", std::string(HTTP_PEERS_DIR) + "/http_peer.js"});
    if (!m_process->waitForOutput("LISTENING", 20000))
        throw std::runtime_error("node peer did not start: " + m_process->output());
    std::istringstream in(m_process->output().substr(m_process->output().find("LISTENING") + 9));
    in >> m_ports[0] >> m_ports[1];
}

std::string NodePeer::url(const std::string& pathAndQuery, bool other) const
{
    return "http://127.0.0.1:" + std::to_string(other ? m_ports[1] : m_ports[0]) + pathAndQuery;
}


// TestLoader ------------------------------------------------------------------------

TestLoader::TestLoader(boost::asio::io_context& io, Plugin* plugin, uint32_t growthStep)
    : HTTPLoader(io, plugin, growthStep)
{
}

void TestLoader::setBody(std::string body, std::string contentType)
{
    m_body = std::move(body);
    m_contentType = std::move(contentType);
}

void TestLoader::setStreaming(bool on)
{
    m_streamBody = on;
    m_traceBodyReads = !on;
}

bool TestLoader::waitFinal(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Tests the recorded state, not the loader's own, so a true result means that the status is
    // already stored.
    return m_changed.wait_for(lock, limit, [&] { return m_outcome.state >= kFinalState; });
}

TestLoader::Outcome TestLoader::outcome()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

void TestLoader::clearOutcome()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = Outcome();
}

void TestLoader::holdLoopAtEnd(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdAtEnd = on;
    m_changed.notify_all();
}

TestLoader::Outcome TestLoader::load(RefObj::Ptr<TestLoader> loader, const std::string& url)
{
    loader->setURL(url);
    loader->run();
    EXPECT_TRUE(loader->waitFinal()) << url;
    return loader->outcome();
}

void TestLoader::onStateChanged()
{
    HTTPLoader::onStateChanged();
    // Taken after the base call: the mutex is not recursive, so a hook called from inside the base
    // would deadlock on it.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_outcome.states.push_back(m_state);
    if (m_state == FINISHED && !m_streamBody)
        m_outcome.body.assign(m_readBuffer.data(), m_readBuffer.size());
    if (m_state >= kFinalState) {
        m_outcome.status = m_responseHdr ? m_responseHdr->status() : 0;
        m_outcome.state = m_state;
        m_changed.notify_all();
        // The wait gives up the mutex, so the test thread can read the outcome while the loop
        // stays here. With the switch off it returns at once.
        m_changed.wait_for(lock, support::kPatience, [&] { return !m_holdAtEnd; });
    }
}

void TestLoader::onError(uint32_t type, int32_t code, const std::string& text)
{
    HTTPLoader::onError(type, code, text);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_outcome.errors;
    m_outcome.errorType = type;
    m_outcome.errorCode = code;
    m_outcome.errorText = text;
}

void TestLoader::onProgress(uint32_t count)
{
    // The new body bytes are at the front: everything before them was
    // consumed the same way.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome.body.append(m_readBuffer.data(), count);
    m_outcome.largestCapacity = std::max(m_outcome.largestCapacity, m_readBuffer.capacity());
    m_outcome.largestProgress = std::max(m_outcome.largestProgress, count);
    // Dropping the copied bytes keeps the buffer from growing with the body and puts the next
    // bytes at the front.
    m_readBuffer.lshift(count);
}

bool TestLoader::isAcceptableStatus(uint32_t status)
{
    return m_anyStatus || HTTPLoader::isAcceptableStatus(status);
}

} // namespace HttpTest
