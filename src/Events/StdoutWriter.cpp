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
#include <vector>

namespace {

int64_t wallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What takes the place of a raw block given up: a block of no bytes, as
// RDEvent writes one.
constexpr std::string_view kEmptyBlock = "RAWDATA: 0\n";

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
    bool abandoned;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        abandoned = m_abandoned;
    }
    // Nothing more comes; abandon() counted what is held back.
    if (!abandoned)
        giveUpAwaitedBlocks();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    joinWriter();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void StdoutWriter::write(RefObj::Ptr<RefObj> owner, std::string_view first, std::string_view second)
{
    Item item{std::move(owner), {first, second}};
    submit({&item, 1}, m_held);
}

void StdoutWriter::submit(std::span<Item> items, const Held& held)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
        if (m_abandoned) {
            // Counted as unwritten; an empty block standing in for one that
            // never came counts for that block, which was awaited.
            m_dropped += items.size();
        } else {
            for (Item& item : items) {
                // With nothing queued the writer thread is idle: the item may
                // go out here, as far as the descriptor takes it without
                // waiting.
                if (m_queue.empty() && writeItem(item, false) != Outcome::Blocked)
                    continue;
                item.queuedAtMs = wallClockMs();
                m_queuedBytes += item.size();
                m_queue.push_back(std::move(item));
            }
        }
        const bool serviceHoldChanged = updateHolds();
        if (!m_queue.empty())
            m_work.notify_one();
        m_changed.notify_all();
        if (!serviceHoldChanged)
            return;
    }
    tellServiceHold();
}

void StdoutWriter::expectBlock(uint32_t callId)
{
    m_blocks.push_back(Block{callId, {}, {}, {}, wallClockMs()});
    Held held = m_held;
    held.awaited += 1;
    submit({}, held);
}

void StdoutWriter::writeBlock(uint32_t callId, bool owed, RefObj::Ptr<RefObj> owner, std::string_view header,
                              std::string_view bytes)
{
    if (owed) {
        // A call's blocks come in the order of its lines: while it has
        // blocks given up, the one owed is the oldest of them.
        if (const auto late = m_givenUp.find(callId); late != m_givenUp.end()) {
            if (--late->second == 0)
                m_givenUp.erase(late);
            LOG(Log::FLT,
                "Standard output: the raw block of a ListenAudioChunk line of call %u came after an empty block had "
                "taken its place; it is dropped",
                callId);
            return;
        }
    }
    const auto expected = owed ? std::find_if(m_blocks.begin(), m_blocks.end(),
                                              [callId](const Block& b) { return !b.owner && b.callId == callId; })
                               : m_blocks.end();
    const int64_t now = wallClockMs();
    const bool awaited = expected != m_blocks.end();
    if (awaited) {
        expected->owner = std::move(owner);
        expected->header = header;
        expected->bytes = bytes;
        expected->sinceMs = now;
    } else if (m_blocks.empty()) {
        Item item{.owner = std::move(owner), .parts = {header, bytes}, .block = true};
        submit({&item, 1}, m_held);
        return;
    } else {
        m_blocks.push_back(Block{callId, std::move(owner), header, bytes, now});
    }
    Held held = m_held;
    held.items += 1;
    held.bytes += header.size() + bytes.size();
    if (awaited)
        held.awaited -= 1;
    if (held.sinceMs == 0)
        held.sinceMs = now;
    release(held, false);
}

void StdoutWriter::giveUpAwaitedBlocks()
{
    release(m_held, true);
}

void StdoutWriter::release(Held held, bool all)
{
    std::vector<Item> out;
    bool changed = false;
    for (;;) {
        while (!m_blocks.empty() && m_blocks.front().owner) {
            Block& block = m_blocks.front();
            held.items -= 1;
            held.bytes -= block.size();
            out.push_back(Item{.owner = std::move(block.owner), .parts = {block.header, block.bytes}, .block = true});
            m_blocks.pop_front();
            changed = true;
        }
        // Anything still held back waits behind the awaited block at the front.
        if (held.items == 0 || !(all || held.items >= m_bounds.heldBlocks || held.bytes >= m_bounds.heldBlocksBytes))
            break;
        const Block& awaited = m_blocks.front();
        const auto next = std::find_if(m_blocks.begin() + 1, m_blocks.end(), [](const Block& b) { return !b.owner; });
        LOG(Log::FLT,
            "Standard output: the raw block of a ListenAudioChunk line of call %u never came (awaited for %lld ms); "
            "an empty block takes its place, and the %zu raw blocks held back behind it are written",
            awaited.callId, static_cast<long long>(wallClockMs() - awaited.sinceMs),
            static_cast<size_t>(next - m_blocks.begin() - 1));
        ++m_givenUp[awaited.callId];
        held.awaited -= 1;
        out.push_back(Item{.owner = {}, .parts = {kEmptyBlock, {}}, .block = true});
        m_blocks.pop_front();
        changed = true;
    }
    if (changed) {
        held.sinceMs = 0;
        for (const Block& block : m_blocks)
            if (block.owner && (held.sinceMs == 0 || block.sinceMs < held.sinceMs))
                held.sinceMs = block.sinceMs;
    }
    submit(out, held);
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
    if (const int error = m_loseAll.load())
        return failed(error);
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
            m_lastError.store(0, std::memory_order_relaxed);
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
        // Nothing taken and no error: the device is stuck.
        return failed(n == 0 ? EIO : errno);
    }
    return Outcome::Written;
}

StdoutWriter::Outcome StdoutWriter::failed(int error)
{
    m_lost.fetch_add(1);
    if (m_lastError.exchange(error) != error)
        LOG(Log::PNC, "Couldn't write to STDOUT : %s", std::strerror(error));
    return Outcome::Failed;
}

bool StdoutWriter::updateHolds()
{
    const size_t items = m_queue.size() + m_held.items;
    const size_t bytes = m_queuedBytes + m_held.bytes;
    const auto update = [&](bool& held, size_t maxItems, size_t maxBytes) {
        if (!held)
            held = items >= maxItems || bytes >= maxBytes;
        else
            held = !(items <= maxItems / 2 && bytes <= maxBytes / 2);
    };
    const bool serviceHeld = m_serviceHeld;
    const bool commandsHeld = m_commandsHeld;
    update(m_commandsHeld, m_bounds.holdCommands, m_bounds.holdCommandsBytes);
    update(m_serviceHeld, m_bounds.holdService, m_bounds.holdServiceBytes);
    if (commandsHeld != m_commandsHeld)
        LOG(Log::WRN, "Standard output %s: %zu events (%zu bytes) wait for its reader", 
            m_commandsHeld ? "is stalled, commands are held back" : "drains, commands are read again", items, bytes);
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
    int64_t sinceMs = m_queue.empty() ? 0 : m_queue.front().queuedAtMs;
    if (m_held.sinceMs != 0 && (sinceMs == 0 || m_held.sinceMs < sinceMs))
        sinceMs = m_held.sinceMs;
    return {m_queue.size() + m_held.items, m_queuedBytes + m_held.bytes, sinceMs};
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
    return m_changed.wait_until(lock, until, [this] { return m_queue.empty() && m_held.items == 0; });
}

size_t StdoutWriter::abandon()
{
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
    }
    // The writer thread leaves its write at once: once it has ended, what it
    // cut short stays as counted, and a program that ends without running
    // its destructors leaves no thread behind.
    joinWriter();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The item at the front may be cut short; a block cut short takes its
    // chunk line with it.
    const Item* front = m_queue.empty() ? nullptr : &m_queue.front();
    const bool blockCut = front && front->block && front->written > 0 && front->written < front->size();
    return m_queue.size() + m_held.items + m_held.awaited + m_dropped + (blockCut ? 1 : 0);
}

void StdoutWriter::joinWriter()
{
    std::call_once(m_joined, [this] { m_thread.join(); });
}
