#pragma once
// ClientsManager: holder of the one current robot client.
//
// CONNECT and RECONNECT post connect (and drop) to the UI loop, and every
// robot command posts its call there too, to run(), which hands it the
// client the holder has when it runs: the calls run in the order of the
// command lines, so a command finds the client that the commands before it
// left (the new one right behind RECONNECT, the one CONNECT made right
// behind CONNECT), and one without a client is answered there that the
// robot is not connected. A client that leaves the holder (RECONNECT, end
// of the run) is destroyed first: its session ends and its network bridge
// closes before the next client connects, so one account never has two
// sessions and no network-side code calls into a client that is gone.
//
// The end of the run drops the client on the UI loop too, after the
// commands posted before it. A stop signal whose time runs short gives up
// the commands still queued there (giveUpCommands): each is answered that
// it was not run, so that the session's end is not held up behind them.
//
// Thread: connect, drop, run, shutdown and owesMessages on the UI loop;
// hasActiveCalls on the main thread; giveUpCommands on any. The mutex
// guards the holder; a client's destroy runs outside it.
// Ownership: a member of FlowProcessor; holds the one reference to the
// client that it created, so the client goes when the holder lets go of it
// and the calls running on it have returned.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "RefObj.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Robot/RoboClient.h"

class ClientsManager
{
public:
    ClientsManager();
    ~ClientsManager();
    ClientsManager(const ClientsManager&) = delete;
    ClientsManager& operator=(const ClientsManager&) = delete;

    // Creates the robot client, gives it the personas and starts its
    // connection with automatic reconnection. A client present that gave up
    // connecting is dropped first; with one still connected or trying it
    // logs "Connection already exists" at WRN, posts it as an Error event
    // and changes nothing; after giveUpCommands it logs that the connection
    // is not made and answers the command (CONNECT or RECONNECT) with an
    // Error that says so (kStopped).
    void connect(const char* command, const std::string& sbc, const std::string& login, const std::string& token,
                 const std::vector<uint32_t>& personas);

    // Destroys the current client (its session ends, its bridge closes)
    // and lets go of it; the holder is empty afterwards. Every command
    // still owed its answer (AnswerLedger) is answered then. The NET loop
    // must still run.
    void drop();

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
    // The messages that owesMessages asks about.
    enum class Messages
    {
        All,  // every message given: waiting for the login or for its confirmation
        Sent, // those whose send is out on the live connection
    };
    // Whether the current client still owes such messages their answer
    // (RoboClient::owesMessages, RoboClient::owesSentMessages); false
    // without a client.
    bool owesMessages(Messages which) const;

    // From now on the commands that come to run() are not run: each is
    // answered with kStopped, and connect makes no client. The first call
    // logs it.
    void giveUpCommands() noexcept;
    static constexpr const char* kStopped = "the program stopped before the command ran";

    // What a robot command needs of the client to run.
    enum class Needs
    {
        Client, // the client, in whatever state
        Login,  // the client once it has logged in (RoboClient::whenLoggedIn)
        Message, // as Login, for a message: the end of the run waits for it
    };
    // Why a command that finds no client is refused.
    static constexpr const char* kNotConnected = "the robot is not connected";
    // Runs a robot command's step on the current client as needs says (for
    // Login, also once the data that wait names has come). Without a client
    // it logs "Connection does not exist" at FLT and refuse answers the
    // command with kNotConnected; after giveUpCommands refuse answers it
    // with kStopped.
    void run(std::function<void(RoboClient&)> step, RoboClient::Refusal refuse, Needs needs,
             RoboClient::Wait wait = {});

private:
    // The thread that made the holder: the main thread.
    const ASIO::OwnerThread m_main;
    RefObj::Ptr<RoboClient> m_client;
    DVL::UI::ClientTimings m_timings;
    bool m_serviceHeld = false;
    std::atomic<bool> m_givenUp{false};
    boost::mutex m_mutex;
};
