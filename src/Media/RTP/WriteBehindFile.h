#pragma once
// WriteBehindFile: a file that its owner (the media thread) writes without
// waiting for the disk. The owner appends bytes to a ring of fixed size;
// the writer thread (RecordingWriter) writes them to the file behind it.
// When the file is finished, the writer writes the rest, then the header
// the owner gave (at offset 0, over the placeholder written first: a WAV
// header that counts the data) and closes the file; only then does the
// file count as finished, and an owner that asked is told on its loop.
//
//   RefObj::Ptr<WriteBehindFile> f = WriteBehindFile::open("call.wav", 32768);
//   if (!f) ... errno tells why
//   f->append(bytes, 640);        // per frame; copies into the ring
//   f->flush();                   // let the writer have what is there now
//   f->finish(header, 44, &io);   // the end; setOnFinished() hears of it on io
//   f->waitFinished();            // or block until it is on disk
//
// The ring is a single-producer, single-consumer queue of bytes: the owner
// copies in and publishes its end (release), the writer writes up to the
// published end and publishes how far it got (release). The owner publishes
// when a quarter of the ring has filled since the last time, and on flush
// and finish; each publication queues the file with the writer unless it is
// queued already. Nothing is allocated after open.
//
// When the ring is full (the disk has fallen behind by a whole ring), the
// owner waits for the writer to make room: bounded memory, no byte lost. A
// ring holds a second or more of audio, so only a disk stalled for that long
// makes the media thread wait; each such wait is counted and logged (WRN).
//
// A write the system refuses (a full disk) is logged once, at FLT, and the
// file's later bytes are dropped, as a failed stdio stream drops them; the
// rest of the file's life (header, close, finished) goes on as usual.
//
// Thread: append, flush, finish, setOnFinished and waitFinished on the
// owner's thread (the one that opened the file; checked by ASSERT_ON);
// finished() and waits() on any; writeOut() on the writer's.
// Ownership: reference counted; the owner holds it, and the writer holds a
// reference while the file is queued. Finish the file before letting it go:
// bytes not yet published when the last reference goes are lost.

#include "ASIO/Fwd.h"
#include "ASIO/ThreadCheck.h"
#include "RefObj.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RecordingWriter;

class WriteBehindFile : public RefObj
{
public:
    // The largest header finish() takes.
    static constexpr size_t kMaxHeader = 64;

    // Opens path for writing, creating or truncating it, with a ring of
    // capacity bytes; null, with errno set and why (when given) saying why,
    // when it cannot be opened. Only a regular file, or a path that names
    // nothing yet, is opened, and the open never waits
    // (Utils::createRegularFile).
    static RefObj::Ptr<WriteBehindFile> open(const std::string& path, size_t capacity,
                                             RecordingWriter* writer = nullptr, std::string* why = nullptr);

    ~WriteBehindFile() override;
    WriteBehindFile(const WriteBehindFile&) = delete;
    WriteBehindFile& operator=(const WriteBehindFile&) = delete;

    // Copies the bytes into the ring, waiting for room when it is full.
    void append(const void* bytes, size_t length);
    // Hands what the ring holds to the writer now.
    void flush();
    // The end of the file: the writer writes the rest, then header (when
    // given) at offset 0, and closes the file. With notifyOn, the callback
    // of setOnFinished runs on that loop once the file is finished. Nothing
    // may be appended afterwards; a second finish is ignored.
    void finish(const uint8_t* header = nullptr, size_t headerLength = 0,
                boost::asio::io_context* notifyOn = nullptr);
    // What runs on the owner's loop when the file is finished (finish with
    // notifyOn); an empty callback cancels it. Set it before control goes
    // back to the loop.
    void setOnFinished(std::function<void()> callback);
    // Blocks until the file is finished (finish must have been called).
    void waitFinished();

    // Written, header rewritten and closed. Thread: any.
    bool finished() const noexcept { return m_finished.load(std::memory_order_acquire); }
    // Bytes appended so far (owner thread); times append waited for room
    // (any).
    uint64_t appended() const noexcept { return m_appended; }
    uint32_t waits() const noexcept { return m_waits.load(std::memory_order_relaxed); }
    size_t capacity() const noexcept { return m_capacity; }
    const std::string& path() const noexcept { return m_path; }

private:
    friend class RecordingWriter;

    WriteBehindFile(int fd, std::string path, size_t capacity, RecordingWriter& writer);

    void publish();
    void waitForRoom(uint64_t writtenOut);
    // Writer thread: writes what was published; closes a finished file.
    void writeOut();
    void writeRange(uint64_t from, uint64_t to);
    void close();
    void runOnFinished();

    RecordingWriter& m_writer;
    const std::string m_path;
    const size_t m_capacity;
    const std::unique_ptr<uint8_t[]> m_ring;
    const ASIO::OwnerThread m_owner;
    int m_fd;

    // Owner's side.
    uint64_t m_appended = 0;  // bytes copied into the ring
    uint64_t m_published = 0; // the last end published
    size_t m_publishEvery;
    std::function<void()> m_onFinished;
    bool m_finishing = false;

    // Between the two.
    std::atomic<uint64_t> m_end{0};     // published by the owner
    std::atomic<uint64_t> m_written{0}; // published by the writer
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_queued{false};
    std::atomic<uint32_t> m_waits{0};
    WriteBehindFile* m_next = nullptr; // the writer's stack, while queued
    boost::asio::io_context* m_notifyOn = nullptr; // set before m_closing
    uint8_t m_header[kMaxHeader];
    size_t m_headerLength = 0;

    // Writer's side.
    bool m_failed = false;
    bool m_closed = false;
};
