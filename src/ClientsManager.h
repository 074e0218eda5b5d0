#pragma once
// ClientsManager: holder of the one current robot client.
//
// CONNECT and RECONNECT post connect (and drop) to the UI loop; the command
// handlers read the client on the main thread and post their calls with the
// counted reference they got, so a client lives until every call posted to
// it has run, even after RECONNECT replaced it here.
//
// Thread: connect, drop and shutdown on the UI loop; client and
// hasActiveCalls on the main thread. Every operation holds the mutex for its
// whole run.
// Ownership: a member of FlowProcessor; holds the one reference to the
// client that it created, so the client goes when the holder and every
// pending call let go of it.

#include "RefObj.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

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

    // Lets go of the current client; the holder is empty afterwards.
    void drop();

    // Tells the current client, if any, to hang up all its calls.
    void shutdown();

    // Whether the current client still holds a call; false without one.
    bool hasActiveCalls();

    // The current client, or empty after logging "Connection does not exist"
    // at FLT.
    RefObj::Ptr<RoboClient> client();

private:
    RefObj::Ptr<RoboClient> m_client;
    boost::mutex m_mutex;
};
