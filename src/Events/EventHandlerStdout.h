#pragma once
// EventHandlerStdout: writes every event line and every raw block straight to
// standard output with system calls (no buffered stream in between, so
// nothing lingers in a buffer when the process ends).
//
// Every write is completed: an interrupted call is repeated, a short write
// goes on with the rest, and a descriptor in non-blocking mode that is full
// (EAGAIN) is waited for until it takes more. A consumer reading the stream
// thus never sees a line or a raw block cut short by the program; only a
// failing descriptor loses data ("Couldn't write to STDOUT : ..." at PNC).
//
// Thread: the UI thread. Ownership: EventsProcessor, or the channel handler
// that writes client events through one.

#include "Events/EventHandler.h"

#include <cstddef>

class EventHandlerStdout : public EventHandler
{
public:
    // fd: standard output; tests and benchmarks pass another descriptor.
    explicit EventHandlerStdout(int fd = 1) : m_fd(fd) {}

    void post(const RefObj::Ptr<Event>& event) override;
    void postRaw(RDEvent& event) override;
    // Nothing to do without channels.
    void pumpQueue(uint32_t channelId) override;
    void closeChannel(uint32_t channelId) override;
    void noNewChannels() override;
    void allowNewChannels() override;
    // Always "[]".
    std::string channelList() override;

    // Writes all length bytes to fd (see the class comment); false, after
    // the log line, when the descriptor fails.
    static bool writeAll(int fd, const char* bytes, size_t length);

private:
    const int m_fd;
};
