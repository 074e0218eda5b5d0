#pragma once
// StdoutWriter: the writer of standard output, where event lines and raw
// blocks go. A reader that stops taking them (a stalled pipe) must never
// block the UI loop: what the descriptor does not take at once waits in a
// queue that a thread of the writer's own ("OUT") writes as the reader
// takes it. While that queue is empty, items are written on the caller's
// thread, each part in pieces the descriptor is known to take without
// blocking (a pipe that signals room takes PIPE_BUF bytes); the first piece
// it has no room for goes to the queue with everything after it.
//
// Nothing queued is dropped while the program runs; instead the backlog
// (the queue and the raw blocks held back, see below) holds work back, with
// hysteresis (each hold ends once the backlog is down to half of its
// bound):
//   - from kHoldCommands items (or kHoldCommandsBytes bytes) on,
//     commandsHeld() is true: the interpreter stops reading commands;
//   - from kHoldService items (or kHoldServiceBytes bytes) on, the
//     service-hold listener is told, so that the service's connection stops
//     being read (TCP then pushes back on the service).
//
// Raw blocks go out in the order of their ListenAudioChunk lines, whichever
// way each line and each block came (the standard-output handler, a
// channel that ended, the events processor): the k-th block written is the
// k-th chunk line's. A chunk line whose block is still on its way
// (expectBlock) holds back every block written after it until its own has
// come (writeBlock with owed); lines are never held back, so other lines
// may come between a chunk line and its block. The blocks held back count
// in the backlog like queued items.
//
// A block that never comes holds the later ones back only so far: once
// the blocks held behind it reach kHeldBlocks blocks (or kHeldBlocksBytes
// bytes: the marks of the hold on commands), it is given up. An empty block
// ("RAWDATA: 0") takes its place, so that every later block still belongs
// to the k-th chunk line, and the blocks held behind it are written, in
// their order; an FLT line names its call and counts them. When it comes
// after all, it is dropped with an FLT line (its place is taken). Blocks
// of a call come in the order of its chunk lines, so a call's owed block
// is its oldest given-up one while it has any. When nothing more can come
// (the end of the run), giveUpAwaitedBlocks() does the same for every
// block still holding others back; the destructor does it too.
//
// Every write is completed: an interrupted call is repeated, a short write
// goes on with the rest, a full non-blocking descriptor (EAGAIN) is waited
// for. A failing descriptor loses the item; a reader thus never sees an
// item cut short, except when the program ends with abandon() in the middle
// of one. The items lost are counted (lost()); the failure is logged
// ("Couldn't write to STDOUT : ..." at PNC) once, not once per item, and
// again only when a later failure has another cause or writes succeeded in
// between: a reader that went away (EPIPE) fails every later write.
//
//   auto out = std::make_shared<StdoutWriter>(1);
//   out->write(event, event->text());                // any length, never blocks long
//   ...
//   out->giveUpAwaitedBlocks();                       // at the end of the run
//   if (!out->waitDrained(deadline))
//       LOG(..., "%zu events not written", out->abandon());
//
// Thread: write, expectBlock, writeBlock and giveUpAwaitedBlocks on one
// producer thread at a time (the UI loop); the counters, waits, abandon
// and the listener setting on any thread. The service-hold listener is called on the
// producer's thread or on "OUT", outside the writer's lock.
// Ownership: shared (std::shared_ptr) by the events processor and the
// handlers that write through it. The destructor gives up the awaited
// blocks that hold others back, then waits until everything queued is
// written, unless abandon() was called.

#include "RefObj.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

class StdoutWriter
{
public:
    static constexpr size_t kHoldCommands = 10000;
    static constexpr size_t kHoldCommandsBytes = 16u << 20;
    static constexpr size_t kHoldService = 50000;
    static constexpr size_t kHoldServiceBytes = 64u << 20;
    static constexpr size_t kHeldBlocks = kHoldCommands;
    static constexpr size_t kHeldBlocksBytes = kHoldCommandsBytes;
    // The bounds of the backlog (see the class comment).
    struct Bounds
    {
        size_t holdCommands = kHoldCommands;
        size_t holdCommandsBytes = kHoldCommandsBytes;
        size_t holdService = kHoldService;
        size_t holdServiceBytes = kHoldServiceBytes;
        size_t heldBlocks = kHeldBlocks;
        size_t heldBlocksBytes = kHeldBlocksBytes;
    };

    // What waits now: the items queued and the raw blocks held back.
    struct Backlog
    {
        size_t items = 0;
        size_t bytes = 0;
        // Wall-clock time (ms since the epoch) at which the oldest of them
        // was queued or held back; 0 when nothing waits.
        int64_t sinceMs = 0;
    };

    explicit StdoutWriter(int fd);
    StdoutWriter(int fd, Bounds bounds);
    ~StdoutWriter();
    StdoutWriter(const StdoutWriter&) = delete;
    StdoutWriter& operator=(const StdoutWriter&) = delete;

    // Writes one item: first, then second (a raw block's header and bytes),
    // both kept alive by owner until written. Never waits for the reader.
    void write(RefObj::Ptr<RefObj> owner, std::string_view first, std::string_view second = {});

    // A ListenAudioChunk line of the call was just written and its block is
    // still on its way: the blocks written from now on wait until it has
    // come.
    void expectBlock(uint32_t callId);
    // Writes a raw block (header, then bytes, kept alive by owner) once the
    // blocks expected before it have been written. owed: it is the call's
    // oldest expected block; else it belongs to the line just written (or,
    // when no line announced it, to none) and takes its place behind every
    // block expected so far.
    void writeBlock(uint32_t callId, bool owed, RefObj::Ptr<RefObj> owner, std::string_view header,
                    std::string_view bytes);
    // Nothing more can come: every awaited block that holds others back is
    // given up (see the class comment) and they are written.
    void giveUpAwaitedBlocks();

    Backlog backlog() const;
    bool commandsHeld() const;
    // Waits until commands are no longer held, at most for limit; true when
    // they are not held.
    bool waitForRoom(std::chrono::milliseconds limit);
    // Waits until nothing is queued or held back, or until the time; true
    // when drained.
    bool waitDrained(std::chrono::steady_clock::time_point until);
    // Stops writing at once: the writer thread leaves its wait (also one for
    // a stalled reader) and ends, and abandon() returns once it has ended
    // (so never call it on that thread); later writes are dropped. Returns the
    // items left unwritten: those queued (the one cut short, if any, among
    // them), the blocks held back, the blocks expected whose lines are out
    // (each a chunk line's block that will not follow it), and those
    // dropped since: called again, after the producer gave more, it counts
    // those too (a block that comes, or is given up, after the first call
    // is counted once). A raw block cut short counts with its chunk line:
    // that line went out whole, but a reader drops it with the block it
    // has not whole, so both are lost.
    size_t abandon();
    // The items a failing descriptor lost so far.
    size_t lost() const noexcept { return m_lost.load(); }
    // The descriptor stands in for one that was closed (the reader was gone
    // before the program started): from now on every item is lost, as on a
    // descriptor whose writes fail with error, and counted in lost(); the
    // first is logged as such a failure is.
    void loseEverything(int error) noexcept { m_loseAll.store(error); }

    // Called with true when the service hold begins and with false when it
    // ends. Set it before the first write; a listener set while the hold is
    // on is told at once.
    void setServiceHoldListener(std::function<void(bool)> listener);

    int fd() const noexcept { return m_fd; }

private:
    struct Item
    {
        RefObj::Ptr<RefObj> owner;
        std::string_view parts[2];
        size_t written = 0; // bytes of both parts taken so far
        int64_t queuedAtMs = 0;
        bool block = false; // a raw block (its ListenAudioChunk line went before it)
        size_t size() const noexcept { return parts[0].size() + parts[1].size(); }
    };
    void joinWriter();
    enum class Outcome { Written, Failed, Blocked, Abandoned };
    // A raw block in the order of the chunk lines: expected (no owner yet)
    // or come and held back behind one expected before it.
    struct Block
    {
        uint32_t callId;
        RefObj::Ptr<RefObj> owner;
        std::string_view header;
        std::string_view bytes;
        int64_t sinceMs; // wall clock: when it was expected, or when it came
        size_t size() const noexcept { return header.size() + bytes.size(); }
    };
    // The blocks held back, as the backlog counts them, and those awaited.
    struct Held
    {
        size_t items = 0;
        size_t bytes = 0;
        int64_t sinceMs = 0; // the oldest one's; 0 when none is held
        // The blocks expected that have not come: their lines are out, so
        // each counts as unwritten when the writer is given up.
        size_t awaited = 0;
    };

    void run();
    // Writes what the descriptor takes of item; with wait, blocks until it
    // is all taken (or abandon() is called). Logs a failure.
    Outcome writeItem(Item& item, bool wait);
    // An item lost to error: counted, and logged unless the last write
    // failed the same way.
    Outcome failed(int error);
    // Writes the items in order (behind the queue, if any) and sets the
    // blocks held back to held, in one step: items may be blocks that were
    // held back a moment ago. Producer.
    void submit(std::span<Item> items, const Held& held);
    // Writes the blocks at the front that have come; while the blocks held
    // behind the awaited one at the front reach the bounds (with all: while
    // any is held back), gives that one up. held: the blocks held back,
    // before. Producer.
    void release(Held held, bool all);
    // Recomputes the holds after the backlog changed; returns whether the
    // service hold changed. Lock held.
    bool updateHolds();
    // Tells the listener the service hold's state when it has not heard it
    // yet. Lock not held.
    void tellServiceHold();

    const int m_fd;
    const Bounds m_bounds;
    // Blocks from the oldest expected one on, in the order of their lines;
    // the producer's alone (not under the lock).
    std::deque<Block> m_blocks;
    // The blocks given up (an empty block took their place) that have not
    // come yet, by call; the producer's alone.
    std::unordered_map<uint32_t, size_t> m_givenUp;
    size_t m_chunk; // the largest piece one write may take
    bool m_pollFirst;
    int m_wake[2] = {-1, -1}; // abandon() wakes the writer thread's poll

    mutable std::mutex m_mutex;
    std::condition_variable m_work;    // the writer thread: an item or the end
    std::condition_variable m_changed; // waiters: room, drained
    std::deque<Item> m_queue;
    size_t m_queuedBytes = 0;
    Held m_held; // changed by the producer alone, who reads it without the lock
    bool m_commandsHeld = false;
    bool m_serviceHeld = false;
    bool m_ending = false;
    bool m_abandoned = false;
    size_t m_dropped = 0; // items given after abandon()
    std::atomic<size_t> m_lost{0};
    std::atomic<int> m_loseAll{0}; // loseEverything's error, 0 when writes go out
    // The errno of the last write, 0 when it succeeded: a failure is logged
    // when it differs from the one before.
    std::atomic<int> m_lastError{0};
    std::function<void(bool)> m_serviceHoldListener; // guarded by m_listenerMutex
    bool m_toldServiceHeld = false;                  // guarded by m_listenerMutex
    std::mutex m_listenerMutex;                      // taken before m_mutex
    std::thread m_thread;
    std::once_flag m_joined; // abandon() or the destructor joins m_thread
};
