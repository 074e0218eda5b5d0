#pragma once
// EventHandlerStdout: hands every event line and every raw block to
// standard output's writer (StdoutWriter), which writes them in order,
// whole, without ever blocking the UI loop on a reader who stops taking
// them. A failing descriptor loses the item ("Couldn't write to STDOUT :
// ..." at PNC).
//
// Thread: the UI thread (the events processor's loop). Ownership:
// EventsProcessor, or the channel handler that writes client events through
// one; the writer is shared with them.

#include "Events/EventHandler.h"

#include <memory>

class StdoutWriter;

class EventHandlerStdout : public EventHandler
{
public:
    // Writes through a writer of its own on fd (tests).
    explicit EventHandlerStdout(int fd = 1);
    // Writes through the events processor's writer.
    explicit EventHandlerStdout(std::shared_ptr<StdoutWriter> writer);
    ~EventHandlerStdout() override;

    void post(const RefObj::Ptr<Event>& event) override;
    void postRaw(RDEvent& event) override;
    // Nothing to do without channels.
    void pumpQueue(uint32_t channelId) override;
    void closeChannel(uint32_t channelId) override;
    void noNewChannels() override;
    void allowNewChannels() override;
    // Always "[]".
    std::string channelList() override;

private:
    const std::shared_ptr<StdoutWriter> m_writer;
};
