#pragma once
// EventsProcessor: holder of the current event handler, the one door through
// which every event leaves the program. Event::post and RDEvent::post reach
// it through the process-wide pointer; the commands SET-HANDLER, PUMP-QUEUE,
// SHUTDOWN and RECONNECT, the event channels and the HTTP service call it.
//
// It starts with the standard-output handler; a valid SET-HANDLER CHANNEL
// replaces it by a channel handler (and a later one by a new channel
// handler); no command goes back to standard output, only the end of the
// run does (finish).
//
// The handlers live on the UI loop: setLoop tells the processor which loop
// that is, before the first raw event or channel handler (raw events are
// deferred to it, channel handlers run their timer and connections on it).
//
// Thread: the constructor, destructor and setLoop on the main thread before
// and after the UI loop runs; every other operation on the UI thread. The
// processor must be destroyed before the UI loop is: a channel handler's
// timer and sockets must not outlive their loop.
// Ownership: a member of FlowProcessor; owns its handler.

#include "ASIO/Fwd.h"
#include "RefObj.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class Event;
class EventHandler;
class RDEvent;
class StdoutWriter;

class EventsProcessor
{
public:
    // Installs the standard-output handler and publishes the instance.
    // outputFd: standard output; tests and benchmarks pass another descriptor.
    explicit EventsProcessor(int outputFd = 1);
    // Clears the process-wide pointer and deletes the handler (closing its
    // channels, whose waiting events go to standard output), then waits until
    // standard output's writer has written what it holds, unless it was
    // abandoned (StdoutWriter::abandon).
    ~EventsProcessor();
    EventsProcessor(const EventsProcessor&) = delete;
    EventsProcessor& operator=(const EventsProcessor&) = delete;

    // The published instance, or null.
    static EventsProcessor* instance() noexcept;

    // The UI loop; null until set.
    void setLoop(boost::asio::io_context* uiLoop) noexcept { m_loop = uiLoop; }
    boost::asio::io_context* loop() const noexcept { return m_loop; }
    int outputFd() const noexcept { return m_outputFd; }
    // Standard output's writer, which every handler writes client events
    // through. Thread: any (as StdoutWriter says).
    StdoutWriter& output() noexcept { return *m_output; }
    // Standard output's backlog for the status service: "stdout_queued",
    // "stdout_queued_bytes" and "stdout_waiting_since" (the Unix time in
    // seconds at which the oldest queued event was queued, 0 when none is)
    // and "stdout_lost" (the events a failing standard output lost), one
    // line each.
    std::string outputStatus() const;

    // SET-HANDLER. With the name "CHANNEL" (any case) and data
    // "<host>:<port>" (the port's digits end at the first non-digit),
    // installs a new channel handler on the loop in place of the current one,
    // whose channels close (their waiting events go to standard output). Data without a host, a colon or a port from 1 to
    // 65535 logs "Couldn't parse tcp queue address <data>" (PNC) and keeps
    // the current handler; any other name is logged (FLT) and changes
    // nothing.
    void setHandler(std::string_view name, std::string_view data);

    // The end of the run, on the loop while it still runs: the channel
    // handler, if any, goes with its channels (their connections must close
    // on their loop; what they hold goes to standard output), and whatever
    // comes later goes to standard output.
    void finish();

    // The current handler's operations (see EventHandler). A raw block goes
    // to the output that took its ListenAudioChunk line (see blockToStdout);
    // on standard output the blocks keep the order of their lines there,
    // whichever way each line went out (StdoutWriter::expectBlock).
    void post(const RefObj::Ptr<Event>& event);
    void postRaw(RDEvent& event);
    void pumpQueue(uint32_t channelId);
    void closeChannel(uint32_t channelId);
    void noNewChannels();
    void allowNewChannels();
    std::string channelList();

    EventHandler& handler() noexcept { return *m_handler; }

    // The block of the call's oldest ListenAudioChunk that an event channel
    // took goes to standard output, whatever the handler is when it comes:
    // the channel has just written the line there before the block came.
    // Blocks written there after it wait until it has come.
    void blockToStdout(uint32_t callId);

private:
    // Where the block of a ListenAudioChunk line goes, fixed when the line is
    // posted: a block is posted to the loop after its line, and SET-HANDLER
    // may run in between; the block must follow its line, not the handler.
    enum class BlockRoute : uint8_t {
        Stdout,  // the line went to standard output
        Handler, // the line went to the current handler's channels
        Dropped, // the line went nowhere: its handler dropped it and is gone
    };

    // Replaces the handler; the old one's channels send what they hold to
    // standard output as it goes.
    void install(std::unique_ptr<EventHandler> handler, bool toStdout);

    const std::shared_ptr<StdoutWriter> m_output;
    std::unique_ptr<EventHandler> m_handler;
    bool m_handlerIsStdout = true;
    boost::asio::io_context* m_loop = nullptr;
    // Call id -> the routes of the blocks of its ListenAudioChunk lines that
    // have not come yet, oldest first (blocks come in the order of lines).
    std::map<uint32_t, std::deque<BlockRoute>> m_blockRoutes;
    const int m_outputFd;
};
