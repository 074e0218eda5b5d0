#pragma once
// ClientsManager: holder of the one current robot client.
//
// CONNECT and RECONNECT post connect (and drop) to the UI loop; the command
// handlers read the client on the main thread and post their calls with the
// counted reference they got, so a client lives until every call posted to
// it has run, even after RECONNECT replaced it here. A client that leaves
// the holder (RECONNECT, end of the run) is destroyed first: its session
// ends and its network bridge closes before the next client connects, so
// one account never has two sessions and no network-side code calls into a
// client that is gone; calls still posted to it then find it closed.
//
// Thread: connect, drop and shutdown on the UI loop; client,
// hasActiveCalls and close on the main thread. The mutex guards the holder;
// a client's destroy runs outside it.
// Ownership: a member of FlowProcessor; holds the one reference to the
// client that it created, so the client goes when the holder and every
// pending call let go of it.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "RefObj.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class RoboClient;

class ClientsManager
{
public:
    ClientsManager();
    ~ClientsManager();
    ClientsManager(const ClientsManager&) = delete;
    ClientsManager& operator=(const ClientsManager&) = delete;

    // Creates the robot client, gives it the personas and starts its
    // connection with automatic reconnection. With a client present it logs
    // "Connection already exists" at WRN and changes nothing.
    void connect(const std::string& sbc, const std::string& login, const std::string& token,
                 const std::vector<uint32_t>& personas);

    // Destroys the current client (its session ends, its bridge closes)
    // and lets go of it; the holder is empty afterwards.
    void drop();

    // The end of the run: drop() on the UI loop, waited for up to the limit
    // (the NET loop must still run). False when it did not finish in time.
    static constexpr std::chrono::milliseconds kCloseLimit{30000};
    bool close(std::chrono::milliseconds limit = kCloseLimit);

    // The model's delays of the clients made from now on (main sets the
    // reconnect scale of the environment). Thread: before the first connect.
    void setTimings(const DVL::UI::ClientTimings& timings) { m_timings = timings; }

    // Tells the current client, if any, to hang up all its calls.
    void shutdown();

    // Stops (held) or resumes reading the service's connection, of the
    // current client and of those made later. Thread: UI loop.
    void holdServiceReading(bool held);

    // Whether the current client still holds a call; false without one.
    bool hasActiveCalls();

    // The current client, or empty after logging "Connection does not exist"
    // at FLT.
    RefObj::Ptr<RoboClient> client();

private:
    // The thread that made the holder: the main thread.
    const ASIO::OwnerThread m_main;
    RefObj::Ptr<RoboClient> m_client;
    DVL::UI::ClientTimings m_timings;
    bool m_serviceHeld = false;
    boost::mutex m_mutex;
};
