/*
 * Passes a file's bytes from one owner thread to the writer thread through a ring buffer. The
 * owner advances m_appended and publishes it as m_end; writeOut writes up to that point and
 * advances m_written, which frees the room for append. These are running totals of bytes, not ring
 * positions, so their differences give the fill level and the remainder by m_capacity gives the
 * place. finish hands over the header and the closing flag, after which the writer thread closes
 * the descriptor.
 */
#include "Media/RTP/WriteBehindFile.h"

#include "ASIO/Post.h"
#include "Log/Log.h"
#include "Media/RTP/RecordingWriter.h"
#include "Utils/functions.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

RefObj::Ptr<WriteBehindFile> WriteBehindFile::open(const std::string& path, size_t capacity, RecordingWriter* writer,
                                                   std::string* why)
{
    const int fd = Utils::createRegularFile(path.c_str(), why);
    if (fd < 0)
        return {};
    // At least one byte of capacity: with zero, append would never find room and the position
    // would be a remainder by zero.
    return RefObj::Ptr<WriteBehindFile>(
        new WriteBehindFile(fd, path, std::max<size_t>(capacity, 1), writer ? *writer : RecordingWriter::instance()));
}

WriteBehindFile::WriteBehindFile(int fd, std::string path, size_t capacity, RecordingWriter& writer)
    : m_writer(writer), m_path(std::move(path)), m_capacity(capacity),
      m_ring(std::make_unique<uint8_t[]>(capacity)), m_fd(fd), m_publishEvery(std::max<size_t>(capacity / 4, 1))
{
    m_writer.fileOpened();
}

WriteBehindFile::~WriteBehindFile()
{
    // Only a file let go without finish still has its descriptor here.
    if (!m_closed) {
        ::close(m_fd);
        m_writer.fileClosed();
    }
}

void WriteBehindFile::append(const void* bytes, size_t length)
{
    ASSERT_ON(m_owner);
    if (m_finishing)
        return;
    const auto* from = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const uint64_t writtenOut = m_written.load(std::memory_order_acquire);
        // With a capacity of 1000, 1200 bytes appended and 900 written out, 300 are still waiting:
        // the room is 700 and the next byte goes to position 200. One copy then takes at most 700
        // bytes, and the loop goes round again for what is left or wraps.
        const size_t room = m_capacity - size_t(m_appended - writtenOut);
        if (room == 0) {
            waitForRoom(writtenOut);
            continue;
        }
        const size_t at = size_t(m_appended % m_capacity);
        const size_t n = std::min({length, room, m_capacity - at});
        std::memcpy(m_ring.get() + at, from, n);
        m_appended += n;
        from += n;
        length -= n;
    }
    if (m_appended - m_published >= m_publishEvery)
        publish();
}

void WriteBehindFile::publish()
{
    m_end.store(m_appended, std::memory_order_release);
    m_published = m_appended;
    m_writer.queue(*this);
}

void WriteBehindFile::waitForRoom(uint64_t writtenOut)
{
    const auto start = std::chrono::steady_clock::now();
    m_waits.fetch_add(1, std::memory_order_relaxed);
    m_writer.ownerWaited();
    // Must come before the wait: the writer goes no further than m_end, so with unpublished bytes
    // filling the ring m_written might never move and the owner would sleep for good.
    publish();
    m_writer.wake();
    while (m_written.load(std::memory_order_acquire) == writtenOut)
        m_written.wait(writtenOut, std::memory_order_acquire);
    const auto waited = std::chrono::steady_clock::now() - start;
    LOG(Log::WRN, "WriteBehindFile[%p] : %s : the disk is behind, waited %lld us for room", static_cast<void*>(this),
        m_path.c_str(), static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(waited).count()));
}

void WriteBehindFile::flush()
{
    ASSERT_ON(m_owner);
    // Only queues the file; without a wake the writer finds it at its next look.
    if (!m_finishing && m_appended != m_published)
        publish();
}

void WriteBehindFile::finish(const uint8_t* header, size_t headerLength, boost::asio::io_context* notifyOn)
{
    ASSERT_ON(m_owner);
    if (m_finishing)
        return;
    m_finishing = true;
    // A header longer than kMaxHeader is cut to that size, and a null one means none is rewritten.
    // The bytes are copied, so the caller's buffer may go once finish returns.
    m_headerLength = header != nullptr ? std::min(headerLength, kMaxHeader) : 0;
    if (m_headerLength > 0)
        std::memcpy(m_header, header, m_headerLength);
    m_notifyOn = notifyOn;
    m_end.store(m_appended, std::memory_order_release);
    m_published = m_appended;
    // Published last: the writer that sees it sees the header and the end.
    m_closing.store(true, std::memory_order_release);
    m_writer.queue(*this);
    m_writer.wake();
}

void WriteBehindFile::setOnFinished(std::function<void()> callback)
{
    ASSERT_ON(m_owner);
    m_onFinished = std::move(callback);
}

void WriteBehindFile::waitFinished()
{
    ASSERT_ON(m_owner);
    // Without a finish m_finished would never be set, so waiting would not end.
    if (!m_finishing)
        return;
    m_writer.wake();
    while (!m_finished.load(std::memory_order_acquire))
        m_finished.wait(false, std::memory_order_acquire);
}

void WriteBehindFile::runOnFinished()
{
    ASSERT_ON(m_owner);
    // Moved out before the call, so the callback runs at most once and may itself set another.
    if (m_onFinished)
        std::exchange(m_onFinished, {})();
}

void WriteBehindFile::writeOut()
{
    // A file can be queued again by finish while the writer is already handling it and sees the
    // closing flag. It is then closed in the first visit and met once more here.
    if (m_closed)
        return;
    // The closing flag first: when it is set, the end read after it is the
    // file's last.
    const bool closing = m_closing.load(std::memory_order_acquire);
    const uint64_t end = m_end.load(std::memory_order_acquire);
    const uint64_t from = m_written.load(std::memory_order_relaxed);
    if (end != from) {
        m_writer.beforeWrite();
        writeRange(from, end);
        // Stored even when the write failed: the bytes are dropped, but an owner waiting for room
        // goes on. The release pairs with the acquire in append, so the owner reuses the space
        // only after it has been read.
        m_written.store(end, std::memory_order_release);
        m_written.notify_all();
    }
    if (closing)
        close();
}

void WriteBehindFile::writeRange(uint64_t from, uint64_t to)
{
    while (from < to && !m_failed) {
        const size_t at = size_t(from % m_capacity);
        const size_t first = std::min<size_t>(size_t(to - from), m_capacity - at);
        // Two parts because the range may wrap: from 900 to 1200 in a ring of 1000 gives 100 bytes
        // at position 900 and 200 at the start. After a short write both are worked out afresh
        // from the new position.
        iovec parts[2] = {{m_ring.get() + at, first}, {m_ring.get(), size_t(to - from) - first}};
        const ssize_t n = ::writev(m_fd, parts, parts[1].iov_len > 0 ? 2 : 1);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure as well, since the loop would otherwise repeat without
        // progress.
        if (n <= 0) {
            m_failed = true;
            LOG(Log::FLT, "WriteBehindFile[%p] : %s : write failed, later bytes dropped : %s",
                static_cast<void*>(this), m_path.c_str(), n < 0 ? std::strerror(errno) : "nothing written");
            break;
        }
        from += uint64_t(n);
    }
}

void WriteBehindFile::close()
{
    m_closed = true;
    if (m_headerLength > 0) {
        ssize_t n;
        do {
            // Written at offset 0, so it replaces the first bytes of the file and does not push
            // the data back.
            n = ::pwrite(m_fd, m_header, m_headerLength, 0);
        } while (n < 0 && errno == EINTR);
    }
    ::close(m_fd);
    m_writer.fileClosed();
    // Told before the file counts as finished: an owner that waits for it
    // keeps its loop alive until then.
    if (m_notifyOn != nullptr)
        ASIO::postTo(*m_notifyOn, retain(this), [](WriteBehindFile& file) { file.runOnFinished(); });
    // The writer still holds its counted reference here, so the notify below touches a living
    // object even if the owner lets go at once.
    m_finished.store(true, std::memory_order_release);
    m_finished.notify_all();
}
