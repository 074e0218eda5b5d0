#include "HGW/UdpBatch.h"

#include "ASIO/ThreadCheck.h"
#include "HGW/RTPStream.h"

#include <boost/asio/io_context.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef HGW_HAVE_LIBURING
#include <liburing.h>
#endif

namespace HGW {

namespace {

// Owns the io_context's batch.
class BatchService : public boost::asio::execution_context::service
{
public:
    static inline boost::asio::execution_context::id id;

    // Made by use_service on an io_context, whose batch it keeps.
    explicit BatchService(boost::asio::execution_context& context)
        : service(context), m_batch(true, &static_cast<boost::asio::io_context&>(context))
    {
    }

    UdpBatch& batch() noexcept { return m_batch; }

private:
    void shutdown() override {}

    UdpBatch m_batch;
};

constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

} // namespace

#ifdef HGW_HAVE_LIBURING
struct UdpBatch::Ring {
    Ring() { ready = io_uring_queue_init(kRingEntries, &ring, 0) == 0; }
    ~Ring()
    {
        if (ready)
            io_uring_queue_exit(&ring);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    io_uring ring{};
    bool ready = false;
    // The message headers, addresses and buffers of one submission (the
    // kernel uses them until the datagram is sent or read).
    msghdr message[kRingEntries]{};
    iovec part[kRingEntries]{};
    sockaddr_in from[kRingEntries]{};
    int result[kRingEntries]{};
    uint8_t data[kRingEntries][kDatagramSize];
};
#else
struct UdpBatch::Ring {
    bool ready = false;
};
#endif

UdpBatch& UdpBatch::of(boost::asio::io_context& io)
{
    return boost::asio::use_service<BatchService>(io).batch();
}

UdpBatch::UdpBatch(bool useRing, boost::asio::io_context* loop) : m_loop(loop), m_ringWanted(useRing) {}

UdpBatch::~UdpBatch() = default;

void UdpBatch::release()
{
    ASSERT_ON(m_loop);
    if (m_holds > 0 && --m_holds == 0)
        flush();
}

void UdpBatch::add(RTPStream& stream, int fd, const sockaddr_in& to, const void* data, uint32_t len, uint8_t channel)
{
    ASSERT_ON(m_loop);
    const auto offset = static_cast<uint32_t>(m_bytes.size());
    m_bytes.insert(m_bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    m_queue.push_back({&stream, to, offset, len, fd, channel});
}

void UdpBatch::reserve(size_t streams)
{
    ASSERT_ON(m_loop);
    // An audio packet: a 12-byte header, 160 bytes of G.722, room for SRTP.
    constexpr size_t kTypicalDatagram = 256;
    m_queue.reserve(streams);
    m_bytes.reserve(streams * kTypicalDatagram);
    m_pending.reserve(streams);
    m_more.reserve(streams);
}

void UdpBatch::forget(const RTPStream& stream) noexcept
{
    for (Datagram& d : m_queue)
        if (d.stream == &stream)
            d.stream = nullptr;
}

void UdpBatch::flush()
{
    // A failure report may send (a log line), but no datagram is queued
    // while the batch is not held.
    size_t sent = 0;
    m_usedRing = m_queue.size() > 1 && ring();
    while (m_usedRing && sent < m_queue.size()) {
        const size_t count = std::min<size_t>(kRingEntries, m_queue.size() - sent);
        if (!submit(sent, count))
            break;
        sent += count;
    }
    sendEach(sent);
    m_queue.clear();
    m_bytes.clear();
}

bool UdpBatch::ring()
{
    if (!m_ring && m_ringWanted) {
        m_ring = std::make_unique<Ring>();
        if (!m_ring->ready)
            giveUpRing();
    }
    return m_ring != nullptr;
}

void UdpBatch::giveUpRing() noexcept
{
    m_ringWanted = false;
    m_ring.reset();
}

void UdpBatch::receive(const std::vector<RTPStream*>& streams)
{
    ASSERT_ON(m_loop);
    if (streams.size() < 2 || !ring()) {
        for (RTPStream* stream : streams)
            stream->receiveNow();
        return;
    }
    constexpr size_t kStreamsPerRound = kRingEntries / kReadsPerRound;
    m_pending.assign(streams.begin(), streams.end());
    while (!m_pending.empty()) {
        m_more.clear();
        for (size_t first = 0; first < m_pending.size(); first += kStreamsPerRound) {
            const size_t count = std::min(kStreamsPerRound, m_pending.size() - first);
            if (receiveRound(m_pending, first, count))
                continue;
            // The ring failed: what it read was delivered; the rest, and
            // what may follow it, one stream at a time.
            for (size_t i = first; i < m_pending.size(); ++i)
                m_pending[i]->receiveNow();
            for (RTPStream* stream : m_more)
                stream->receiveNow();
            m_more.clear();
            break;
        }
        m_pending.swap(m_more);
    }
}

void UdpBatch::sendEach(size_t first)
{
    for (size_t i = first; i < m_queue.size(); ++i) {
        const Datagram& d = m_queue[i];
        if (d.stream == nullptr)
            continue;
        const ssize_t sent =
            ::sendto(d.fd, m_bytes.data() + d.offset, d.len, kSendFlags, reinterpret_cast<const sockaddr*>(&d.to),
                     sizeof d.to);
        if (sent != ssize_t(d.len))
            report(d, sent, errno);
    }
}

void UdpBatch::report(const Datagram& d, long sent, int error)
{
    if (d.stream != nullptr)
        d.stream->onSendFailed(d.channel, d.len, sent < 0 ? error : 0);
}

#ifdef HGW_HAVE_LIBURING
namespace {

// Submits what was prepared; how many went in.
unsigned submitPrepared(io_uring& ring, unsigned prepared)
{
    unsigned submitted = 0;
    while (submitted < prepared) {
        const int n = io_uring_submit(&ring);
        if (n == -EINTR)
            continue;
        if (n <= 0)
            break;
        submitted += unsigned(n);
    }
    return submitted;
}

// One datagram of len bytes at data, to or from address.
void describe(msghdr& message, iovec& part, sockaddr_in* address, uint8_t* data, size_t len)
{
    part = {data, len};
    message = {};
    message.msg_name = address;
    message.msg_namelen = sizeof *address;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
}

} // namespace

template <class Take>
bool UdpBatch::complete(unsigned prepared, Take take)
{
    const unsigned submitted = submitPrepared(m_ring->ring, prepared);
    if (submitted > 0)
        ++m_submissions;
    return reap(submitted, take) && submitted == prepared;
}

template <class Take>
bool UdpBatch::reap(unsigned n, Take take)
{
    // The operations do not block (MSG_DONTWAIT), so they have completed by
    // the time the submission returns; the wait is bounded all the same.
    for (unsigned reaped = 0; reaped < n;) {
        __kernel_timespec limit{1, 0};
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe_timeout(&m_ring->ring, &cqe, &limit);
        if (waited == -EINTR)
            continue;
        if (waited < 0 || cqe == nullptr) {
            // Operations still pending may yet write to the ring's buffers:
            // the ring is left as it is, never to be used or freed again.
            m_ringWanted = false;
            m_abandoned = m_ring.release();
            return false;
        }
        take(*cqe);
        io_uring_cqe_seen(&m_ring->ring, cqe);
        ++reaped;
    }
    return true;
}

bool UdpBatch::submit(size_t first, size_t count)
{
    io_uring& ring = m_ring->ring;
    unsigned prepared = 0;
    bool full = false;
    for (size_t i = 0; i < count && !full; ++i) {
        Datagram& d = m_queue[first + i];
        if (d.stream == nullptr)
            continue;
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        full = sqe == nullptr; // not while a submission holds at most the ring's size
        if (full)
            break;
        describe(m_ring->message[prepared], m_ring->part[prepared], &d.to, m_bytes.data() + d.offset, d.len);
        io_uring_prep_sendmsg(sqe, d.fd, &m_ring->message[prepared], kSendFlags);
        io_uring_sqe_set_data64(sqe, first + i);
        ++prepared;
    }
    if (prepared == 0)
        return true;
    // Each one reaped counts as sent.
    const bool completed = complete(prepared, [this](const io_uring_cqe& cqe) {
        Datagram& d = m_queue[io_uring_cqe_get_data64(&cqe)];
        if (cqe.res != int(d.len))
            report(d, cqe.res < 0 ? -1 : cqe.res, cqe.res < 0 ? -cqe.res : 0);
        d.stream = nullptr;
    });
    if (completed && !full)
        return true;
    // The ring failed: it goes, and the rest are sent one by one.
    giveUpRing();
    return false;
}

bool UdpBatch::receiveRound(const std::vector<RTPStream*>& streams, size_t first, size_t count)
{
    io_uring& ring = m_ring->ring;
    unsigned prepared = 0;
    for (size_t j = 0; j < count; ++j) {
        RTPStream* stream = streams[first + j];
        const int fd = stream->onDemandDescriptor();
        for (unsigned k = 0; k < kReadsPerRound; ++k) {
            const size_t slot = j * kReadsPerRound + k;
            m_ring->result[slot] = -EAGAIN;
            if (fd < 0)
                continue;
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            if (sqe == nullptr) {
                // Not while a round holds at most the ring's size; nothing
                // was read yet.
                giveUpRing();
                return false;
            }
            describe(m_ring->message[slot], m_ring->part[slot], &m_ring->from[slot], m_ring->data[slot],
                     kDatagramSize);
            io_uring_prep_recvmsg(sqe, fd, &m_ring->message[slot], MSG_DONTWAIT);
            io_uring_sqe_set_data64(sqe, slot);
            // The stream's reads run in order; the first that finds nothing
            // ends them.
            if (k + 1 < kReadsPerRound)
                io_uring_sqe_set_flags(sqe, IOSQE_IO_LINK);
            ++prepared;
        }
    }
    if (prepared == 0)
        return true;
    const bool completed =
        complete(prepared, [this](const io_uring_cqe& cqe) { m_ring->result[io_uring_cqe_get_data64(&cqe)] = cqe.res; });
    // What was read is delivered, each stream's datagrams in order, also
    // when the ring failed on the way.
    const Ring& read = m_ring ? *m_ring : *m_abandoned;
    for (size_t j = 0; j < count; ++j) {
        RTPStream* stream = streams[first + j];
        bool more = true;
        for (unsigned k = 0; k < kReadsPerRound && more; ++k) {
            const size_t slot = j * kReadsPerRound + k;
            const int result = read.result[slot];
            // A reported ICMP error is consumed by the read that reports it.
            more = result >= 0 || result == -ECONNREFUSED;
            if (result >= 0)
                stream->deliverRtp(read.from[slot], read.data[slot], uint32_t(result));
        }
        if (more)
            m_more.push_back(stream);
    }
    if (completed)
        return true;
    giveUpRing();
    return false;
}
#else
bool UdpBatch::submit(size_t, size_t)
{
    return false;
}

bool UdpBatch::receiveRound(const std::vector<RTPStream*>&, size_t, size_t)
{
    return false;
}
#endif

} // namespace HGW
