#pragma once
// EventHandlerChannel: the event handler after SET-HANDLER CHANNEL. It opens
// one TCP event channel per call, chat and meeting to the consumer's
// address and routes each event by its kind:
//
// - call, chat and meeting events to the channel of that call, chat or
//   meeting, opening one on their first event (none in shutdown mode);
// - channel events (answers to commands) to the channel whose id the command
//   carried, dropped with a log line when there is no such channel;
// - client events to standard output;
// - raw blocks to the channel of their call, never opening one.
//
// A channel whose connection closes (or could not be made) sends what it
// holds, and what comes for it until it is forgotten, to standard output
// (see EventChannel); the next event of its call, chat or meeting opens a
// new one.
//
// A timer, every 1000 ms (setTickMs changes that for the handlers made
// after it), writes CloseChannel to every idle channel (no event for
// 6 hours on a call, 5 minutes on a chat, 1 minute on a meeting) and, in
// shutdown mode, to every drained chat or meeting channel; once no channel
// is left in shutdown mode it writes ShutdownComplete to standard output,
// once per shutdown.
//
// Thread: the UI thread for everything, construction and destruction
// included (or after the UI loop has stopped, before it is destroyed).
// Ownership: EventsProcessor; owns its channels and timer.

#include "Events/EventHandler.h"
#include "Events/EventHandlerStdout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ASIO/Fwd.h"

class EventChannel;
class StdoutWriter;

class EventHandlerChannel : public EventHandler
{
public:
    // Starts the timer on loop; stdoutWriter: where client events go.
    EventHandlerChannel(boost::asio::io_context& loop, std::string host, int port,
                        std::shared_ptr<StdoutWriter> stdoutWriter);
    // Stops the timer and releases every channel (closing its connection);
    // what the channels hold goes to standard output in the order it was
    // posted across them (EventChannel::endAll).
    ~EventHandlerChannel() override;

    void post(const RefObj::Ptr<Event>& event) override;
    void postRaw(RDEvent& event) override;
    void pumpQueue(uint32_t channelId) override;
    void closeChannel(uint32_t channelId) override;
    void noNewChannels() override;
    void allowNewChannels() override;
    // [{"id":1,"queue":0,"age":3,"persona_uid":7,"cause":"call","call_id":5},...]
    std::string channelList() override;

    // The period of the timer of the handlers made from now on, in ms (at
    // least 1); 1000 unless set. Process-wide, like EventChannel's limits:
    // the program sets it once at its start, tests shorten it.
    static void setTickMs(uint32_t ms) noexcept;
    static uint32_t tickMs() noexcept;
    static constexpr uint32_t kDefaultTickMs = 1000;

    const std::string& host() const noexcept { return m_host; }
    int port() const noexcept { return m_port; }

private:
    using ChatKey = std::pair<uint64_t, uint64_t>; // the chat id's two halves

    void tick();
    void sendTo(uint32_t channelId, const RefObj::Ptr<Event>& event);
    template <class Map, class Key>
    void postKeyed(Map& map, const Key& key, uint32_t kind, const RefObj::Ptr<Event>& event);
    RefObj::Ptr<EventChannel> open(uint32_t kind, const RefObj::Ptr<Event>& event);
    void forget(const EventChannel& channel);

    boost::asio::io_context& m_loop;
    const std::string m_host;
    const int m_port;
    std::map<uint32_t, RefObj::Ptr<EventChannel>> m_channels;
    std::map<uint32_t, uint32_t> m_callChannels;
    std::map<ChatKey, uint32_t> m_chatChannels;
    std::map<uint64_t, uint32_t> m_meetingChannels;
    // The persona of each call of the session that opened a channel: the
    // NewChannel of a later channel of the call names it, also one that a
    // Timer of the call opens after its CallHangup. Emptied when a new
    // session begins (allowNewChannels).
    std::map<uint32_t, uint64_t> m_callPersonas;
    // Standard output's writer: where the events of a channel that ends go.
    const std::shared_ptr<StdoutWriter> m_output;
    EventHandlerStdout m_stdout;
    RefObj::Ptr<ASIO::Timer> m_timer;
    bool m_noNewChannels = false;
    bool m_shutdownReported = false;
};
