/*
 * A protocol for tests that writes what happens to it into a shared journal and reacts as its
 * options say: greet, echo, pause or throw. Callbacks add entries while a test reads copies, both
 * under the journal's mutex. The journal is shared so that it can outlive the protocol and still
 * show that it was released.
 */
#include "support/RecordingProtocol.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Exception.h"

#include <algorithm>

namespace support {

void Journal::add(std::string entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

// One lock covers all three records, so they agree: receiving "hello" adds the entry "data:5", the
// read size 5 and the five bytes.
void Journal::addData(const char* bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back("data:" + std::to_string(length));
    m_reads.push_back(length);
    m_received.append(bytes, length);
}

std::vector<std::string> Journal::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<std::string> Journal::entries(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    // Compares only the start of each entry; an empty prefix matches all of them.
    for (const std::string& e : m_entries)
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

std::string Journal::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<size_t> Journal::reads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

// The buffer must hold the larger of the two read sizes: 4 and 10 give 10. A firstRead of ~0u
// means "not set" and counts as 0, and the minimum of 1 keeps the buffer from being empty.
RecordingProtocol::RecordingProtocol(std::shared_ptr<Journal> journal, Options options)
    : m_journal(std::move(journal)), m_options(options),
      m_buffer(std::max<size_t>({1, options.readSize, options.firstRead == ~0u ? 0 : options.firstRead}))
{
}

RecordingProtocol::~RecordingProtocol()
{
    m_journal->released = true;
}

void RecordingProtocol::onConnected(ASIO::IOStream* s)
{
    IProtocol::onConnected(s);
    m_journal->add("connected");
    if (m_options.startReading)
        readNext(m_options.firstRead == ~0u ? m_options.readSize : m_options.firstRead);
    if (!m_options.greeting.empty()) {
        // Sends a copy, so the greeting in the options stays as it was.
        std::string greeting = m_options.greeting;
        s->sendString(greeting);
    }
}

bool RecordingProtocol::onDataReceived(ASIO::IOStream* s, char*& buffer, size_t& length)
{
    // Recorded before anything else, so the journal has the data even when the next step throws.
    m_journal->addData(buffer, length);
    if (m_options.throwOnData)
        Exception::raise("boom");
    // The echo has to come before buffer and length are redirected to the next read below.
    if (m_options.echo && length > 0)
        s->sendData(buffer, static_cast<uint32_t>(length), 0);
    s->readMode = m_options.readMode;
    buffer = m_buffer.data();
    // From the second read on readSize applies; firstRead is used only once, in onConnected.
    length = m_options.readSize;
    return !m_options.pause;
}

void RecordingProtocol::onAllBuffersWriten(ASIO::IOStream*)
{
    m_journal->add("drained");
}

bool RecordingProtocol::onIdle(unsigned readTicksLeft, unsigned writeTicksLeft)
{
    m_journal->add("idle:" + std::to_string(readTicksLeft) + "/" + std::to_string(writeTicksLeft));
    // The answer is taken from the journal at each call, so a test can change it while the
    // connection is running.
    return m_journal->idleAnswer.load();
}

void RecordingProtocol::onError(ASIO::IOStream* s, unsigned command, const ASIO::Error& error)
{
    m_journal->add("error:" + std::to_string(command) + ":" + std::to_string(error.code()) + ":" + error.message());
    IProtocol::onError(s, command, error);
}

void RecordingProtocol::onConnectionClosed(ASIO::IOStream*)
{
    m_journal->add("closed");
}

void RecordingProtocol::readNext(uint32_t length)
{
    // Growing may move the storage, so it has to happen before data() is handed to the stream.
    if (m_buffer.size() < length)
        m_buffer.resize(length);
    stream->readMode = m_options.readMode;
    stream->requestData(m_buffer.data(), length);
}

} // namespace support
