#include "Events/StdoutWriter.h"

#include "Log/Log.h"
#include "Log/Logger.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t wallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Every signal but the ones a fault raises: process-wide signals (the stop
// signals above all) must go to the threads that handle them.
sigset_t asynchronousSignals()
{
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&set, fault);
    return set;
}

} // namespace

StdoutWriter::StdoutWriter(int fd) : StdoutWriter(fd, Bounds{}) {}

StdoutWriter::StdoutWriter(int fd, Bounds bounds) : m_fd(fd), m_bounds(bounds)
{
    // Files and block devices take every write whole at once; anything else
    // (a pipe, a socket, a terminal) is asked for room first, and then
    // given no more than a pipe takes without blocking.
    struct stat info{};
    const bool file = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
    m_chunk = file ? static_cast<size_t>(INT_MAX) : PIPE_BUF;
    m_pollFirst = !file;
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        LOG(Log::PNC, "StdoutWriter : no wake-up pipe: %s", std::strerror(errno));
    // The thread is born with the signals blocked, so that none is ever
    // delivered to it instead of to its handler's thread.
    const sigset_t blocked = asynchronousSignals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    m_thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

StdoutWriter::~StdoutWriter()
{
    // A block expected here that never came (the events processor went
    // before its step ran) holds back those behind it for good: written,
    // they would pass for its own.
    const auto held =
        std::count_if(m_blocks.begin(), m_blocks.end(), [](const Block& b) { return b.owner != nullptr; });
    if (held > 0)
        LOG(Log::FLT,
            "Standard output: %zu raw blocks not written, the block of a ListenAudioChunk line before them never came",
            static_cast<size_t>(held));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    m_thread.join();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void StdoutWriter::write(RefObj::Ptr<RefObj> owner, std::string_view first, std::string_view second)
{
    Item item{std::move(owner), {first, second}};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_abandoned)
            return;
        // With nothing queued the writer thread is idle: the item may go
        // out here, as far as the descriptor takes it without waiting.
        if (m_queue.empty() && writeItem(item, false) != Outcome::Blocked)
            return;
        item.queuedAtMs = wallClockMs();
        m_queuedBytes += item.size();
        m_queue.push_back(std::move(item));
        if (!updateHolds()) {
            m_work.notify_one();
            return;
        }
    }
    m_work.notify_one();
    tellServiceHold();
}

void StdoutWriter::expectBlock(uint32_t callId)
{
    m_blocks.push_back(Block{callId, {}, {}, {}});
}

void StdoutWriter::writeBlock(uint32_t callId, bool owed, RefObj::Ptr<RefObj> owner, std::string_view header,
                              std::string_view bytes)
{
    const auto expected = owed ? std::find_if(m_blocks.begin(), m_blocks.end(),
                                              [callId](const Block& b) { return !b.owner && b.callId == callId; })
                               : m_blocks.end();
    if (expected != m_blocks.end()) {
        expected->owner = std::move(owner);
        expected->header = header;
        expected->bytes = bytes;
    } else if (m_blocks.empty()) {
        write(std::move(owner), header, bytes);
        return;
    } else {
        m_blocks.push_back(Block{callId, std::move(owner), header, bytes});
    }
    while (!m_blocks.empty() && m_blocks.front().owner) {
        Block& block = m_blocks.front();
        write(std::move(block.owner), block.header, block.bytes);
        m_blocks.pop_front();
    }
}

void StdoutWriter::run()
{
    Log::Logger::setThreadName("OUT");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return !m_queue.empty() || m_ending || m_abandoned; });
        if (m_abandoned || m_queue.empty())
            return;
        // The item stays first in the queue while it is written: the
        // producer sees a busy writer and queues behind it.
        Item& item = m_queue.front();
        lock.unlock();
        const Outcome outcome = writeItem(item, true);
        lock.lock();
        if (outcome == Outcome::Abandoned)
            return;
        m_queuedBytes -= item.size();
        m_queue.pop_front();
        const bool serviceHoldChanged = updateHolds();
        m_changed.notify_all();
        if (serviceHoldChanged) {
            lock.unlock();
            tellServiceHold();
            lock.lock();
        }
    }
}

StdoutWriter::Outcome StdoutWriter::writeItem(Item& item, bool wait)
{
    while (item.written < item.size()) {
        const bool inFirst = item.written < item.parts[0].size();
        const std::string_view part = inFirst ? item.parts[0] : item.parts[1];
        const size_t offset = inFirst ? item.written : item.written - item.parts[0].size();
        if (wait || m_pollFirst) {
            pollfd ready[2] = {{m_fd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            const int count = ::poll(ready, wait ? 2 : 1, wait ? -1 : 0);
            if (count < 0 && errno == EINTR)
                continue;
            if (wait && (ready[1].revents & POLLIN))
                return Outcome::Abandoned;
            if (count == 0)
                return Outcome::Blocked;
            // An error or hang-up shows in the write below.
        }
        const ssize_t n = ::write(m_fd, part.data() + offset, std::min(part.size() - offset, m_chunk));
        if (n > 0) {
            item.written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A descriptor someone made non-blocking: wait for room as for
            // a blocking one.
            if (!wait)
                return Outcome::Blocked;
            continue;
        }
        if (n == 0)
            errno = EIO; // nothing taken and no error: the device is stuck
        LOG(Log::PNC, "Couldn't write to STDOUT : %s", std::strerror(errno));
        return Outcome::Failed;
    }
    return Outcome::Written;
}

bool StdoutWriter::updateHolds()
{
    const size_t items = m_queue.size();
    const auto update = [&](bool& held, size_t maxItems, size_t maxBytes) {
        if (!held)
            held = items >= maxItems || m_queuedBytes >= maxBytes;
        else
            held = !(items <= maxItems / 2 && m_queuedBytes <= maxBytes / 2);
    };
    const bool serviceHeld = m_serviceHeld;
    const bool commandsHeld = m_commandsHeld;
    update(m_commandsHeld, m_bounds.holdCommands, m_bounds.holdCommandsBytes);
    update(m_serviceHeld, m_bounds.holdService, m_bounds.holdServiceBytes);
    if (commandsHeld != m_commandsHeld)
        LOG(Log::WRN, "Standard output %s: %zu events (%zu bytes) wait for its reader", 
            m_commandsHeld ? "is stalled, commands are held back" : "drains, commands are read again", items,
            m_queuedBytes);
    return serviceHeld != m_serviceHeld;
}

void StdoutWriter::tellServiceHold()
{
    // The latest state is told, once: two threads that changed it one after
    // the other may get here in either order.
    std::lock_guard<std::mutex> order(m_listenerMutex);
    bool held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held = m_serviceHeld;
    }
    if (held == m_toldServiceHeld || !m_serviceHoldListener)
        return;
    m_toldServiceHeld = held;
    LOG(Log::WRN, "Standard output is stalled: the service's connection is %s", held ? "held" : "read again");
    m_serviceHoldListener(held);
}

void StdoutWriter::setServiceHoldListener(std::function<void(bool)> listener)
{
    {
        std::lock_guard<std::mutex> order(m_listenerMutex);
        m_serviceHoldListener = std::move(listener);
        m_toldServiceHeld = false;
    }
    tellServiceHold();
}

StdoutWriter::Backlog StdoutWriter::backlog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_queue.size(), m_queuedBytes, m_queue.empty() ? 0 : m_queue.front().queuedAtMs};
}

bool StdoutWriter::commandsHeld() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandsHeld && !m_abandoned;
}

bool StdoutWriter::waitForRoom(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return !m_commandsHeld || m_abandoned; });
}

bool StdoutWriter::waitDrained(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, until, [this] { return m_queue.empty(); });
}

size_t StdoutWriter::abandon()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_abandoned) {
        m_abandoned = true;
        const char byte = 1;
        if (::write(m_wake[1], &byte, 1) < 0 && errno != EAGAIN)
            LOG(Log::PNC, "StdoutWriter : wake-up failed: %s", std::strerror(errno));
        m_work.notify_all();
        m_changed.notify_all();
    }
    return m_queue.size();
}
