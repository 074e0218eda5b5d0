#pragma once
// EventHandler: where posted events go. EventsProcessor holds exactly one:
// EventHandlerStdout from start-up, EventHandlerChannel after a valid
// SET-HANDLER CHANNEL.
//
// Thread: the UI thread for every operation. Ownership: EventsProcessor.

#include "RefObj.h"

#include <cstdint>
#include <string>

class Event;
class RDEvent;

class EventHandler
{
public:
    EventHandler() = default;
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;
    virtual ~EventHandler();

    // A finished event line. A handler that keeps it takes its own reference.
    virtual void post(const RefObj::Ptr<Event>& event) = 0;
    // A raw-data block (header and bytes), written at once or dropped.
    virtual void postRaw(RDEvent& event) = 0;
    // PUMP-QUEUE: release one queued event of the channel.
    virtual void pumpQueue(uint32_t channelId) = 0;
    // The connection of the channel has closed: forget the channel.
    virtual void closeChannel(uint32_t channelId) = 0;
    // SHUTDOWN: open no more channels, report when the last one is gone.
    virtual void noNewChannels() = 0;
    // RECONNECT: leave the shutdown mode.
    virtual void allowNewChannels() = 0;
    // The open channels as a JSON array (compact, no line feed).
    virtual std::string channelList() = 0;
};
