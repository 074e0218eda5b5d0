#pragma once
// HGW::UdpBatch: the system calls of many streams of one event loop made
// together, with io_uring where the system offers it.
//
// Sending: the datagrams that the streams send while a batch is held are
// gathered and sent when it ends, with one io_uring submission for all of
// them (each to its own socket and address, in the order they were sent),
// or, without io_uring, one sendto each as without a batch.
// Receiving: receive() reads what is queued on the RTP sockets of many
// streams that read on demand, as receiveNow() on each would, with one
// submission per round for all of them: each round reads up to two
// datagrams per stream, and only the streams that filled both take part in
// the next.
// A media clock that serves hundreds of legs in one wake-up holds a batch
// around them and receives for all of them at once, so their packets cost a
// few system calls instead of two per leg.
//
//   HGW::UdpBatch& batch = HGW::UdpBatch::of(io);
//   batch.receive(streams);            // delivered to each stream in order
//   HGW::UdpBatch::Hold hold(batch);
//   stream->sendRtp(packet, 172);      // queued (copied), not yet sent
//   ...                                // the hold's end sends them all
//
// A stream that is closed or destroyed while its datagrams wait takes them
// out (forget), so no datagram goes to a descriptor that was closed and
// perhaps reused. A datagram that could not be sent whole is reported to
// its stream as a sendto failure would be.
//
// Thread: the event loop's (no locking); a batch made by hand (tests) has no
// loop and may be used on any thread. Ownership: one per io_context, a
// service of it; the streams keep a plain pointer.

#include "ASIO/Fwd.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace HGW {

class RTPStream;

class UdpBatch
{
public:
    // Datagrams per io_uring submission; a larger batch takes several.
    static constexpr unsigned kRingEntries = 256;
    // Datagrams read per stream and round.
    static constexpr unsigned kReadsPerRound = 2;
    static constexpr uint32_t kDatagramSize = 1500;

    // Holds the batch for the life of the guard.
    class Hold
    {
    public:
        explicit Hold(UdpBatch& batch) : m_batch(batch) { m_batch.hold(); }
        ~Hold() { m_batch.release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        UdpBatch& m_batch;
    };

    // The io_context's batch, made on first use.
    static UdpBatch& of(boost::asio::io_context& io);

    // useRing false: never io_uring (one sendto each), as on a system
    // without it. loop: the event loop it serves (the one of's).
    explicit UdpBatch(bool useRing = true, boost::asio::io_context* loop = nullptr);
    ~UdpBatch();
    UdpBatch(const UdpBatch&) = delete;
    UdpBatch& operator=(const UdpBatch&) = delete;

    // Holds are counted: the datagrams go when the last one ends.
    void hold() noexcept { ++m_holds; }
    void release();
    bool holding() const noexcept { return m_holds > 0; }

    // Queues a copy of the datagram (only while holding). channel goes back
    // to the stream with a failure.
    void add(RTPStream& stream, int fd, const sockaddr_in& to, const void* data, uint32_t len, uint8_t channel);
    // Drops the stream's queued datagrams.
    void forget(const RTPStream& stream) noexcept;

    // Reads and delivers every RTP datagram queued now on each stream's
    // socket (those that read on demand; others are skipped), stream by
    // stream in arrival order. The streams must stay alive meanwhile.
    void receive(const std::vector<RTPStream*>& streams);

    // Room for a batch of this many streams, one datagram each, so that
    // batches up to that size allocate nothing.
    void reserve(size_t streams);

    // One system call per datagram from now on, as without io_uring (a
    // system where it misbehaves; tests of the plain path).
    void disableRing() noexcept { giveUpRing(); }

    size_t queued() const noexcept { return m_queue.size(); }
    // Whether the last batch of sends went through io_uring; the io_uring
    // submissions so far (sends and reads).
    bool usedRing() const noexcept { return m_usedRing; }
    uint64_t submissions() const noexcept { return m_submissions; }

private:
    struct Datagram {
        RTPStream* stream; // null once forgotten
        sockaddr_in to;
        uint32_t offset;
        uint32_t len;
        int fd;
        uint8_t channel;
    };
    struct Ring; // io_uring, kept out of this header

    void flush();
    // Makes the ring when it is wanted and there is none; whether it is there.
    bool ring();
    // One round of reads for streams[first, first + count); the streams that
    // may have more go to m_more. False when the ring failed (nothing of the
    // round was read then).
    bool receiveRound(const std::vector<RTPStream*>& streams, size_t first, size_t count);
    // Waits for n completions of one submission, calling take on each; false
    // when they did not come (the ring is then given up).
    template <class Take>
    bool reap(unsigned n, Take take);
    // Submits the prepared operations and reaps them (take on each); false
    // when not all went in or came back.
    template <class Take>
    bool complete(unsigned prepared, Take take);
    void giveUpRing() noexcept;
    // Sends m_queue[first, first + count) with one submission; false when
    // the ring failed before any was sent.
    bool submit(size_t first, size_t count);
    void sendEach(size_t first);
    void report(const Datagram& d, long sent, int error);

    boost::asio::io_context* const m_loop;
    std::unique_ptr<Ring> m_ring;
    // A ring given up while operations were pending (they may still write
    // to its buffers): never used or freed again.
    Ring* m_abandoned = nullptr;
    std::vector<Datagram> m_queue;
    std::vector<RTPStream*> m_pending; // streams read in the present round
    std::vector<RTPStream*> m_more;    // those to read again
    std::vector<uint8_t> m_bytes;
    uint64_t m_submissions = 0;
    unsigned m_holds = 0;
    bool m_ringWanted;
    bool m_usedRing = false;
};

} // namespace HGW
