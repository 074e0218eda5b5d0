#pragma once
// RoboClient: the robot's chat client for one account, the application
// subclass of the client model's DVL::UI::AClient. CONNECT makes one through
// the client holder (ClientsManager): create() runs the model's one-time
// init, connect() logs in with automatic reconnection. The model then calls
// the factory hooks (a RoboPersona per account) and the notification hooks,
// which report the Connected event each time the client becomes ready and
// the Error event for client and server errors; connection changes and
// session ready are only logged.
//
// The robot operations after connect() only log, at INF, that they ran and
// with which arguments ("RoboClient::startCall(7, \"+100\")"; texts in
// double quotes, lists in brackets), until the robot objects behind them
// exist.
//
// Teardown: the holder calls destroy() on the UI loop before it lets go of
// its reference; that ends the session and closes the network bridge at its
// barrier, so that no network-side code calls into the client afterwards.
//
// Thread: the UI loop, for every operation and hook (the command handlers
// and the model post them there); hasActiveCalls may be asked from any
// thread.
// Ownership: reference counted; create() hands over the first reference.

#include "DVL/ConnectionSettings.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/APersona.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class RoboClient;

// The robot's persona: one account of the client. Counted in
// LiveObjects::roboPersonas (robo_personas of the memory report).
// Thread: UI loop. Ownership: reference counted, held by its client.
class RoboPersona : public DVL::UI::APersona
{
public:
    RoboPersona(DVL::UI::NetClient& netClient, uint64_t account, RoboClient* client);
    ~RoboPersona() override;

    RoboClient* client() const noexcept { return m_client; }

protected:
    DVL::UI::BaseChatsList* createChatsList() override;

private:
    RoboClient* const m_client;
};

class RoboClient : public DVL::UI::AClient, public RefObj
{
public:
    // The model's delays at their defaults, reconnect delays multiplied by
    // the scale (1: the service's schedule; tests shorten it).
    static DVL::UI::ClientTimings scaledTimings(double reconnectScale);

    // A new client on the NET loop, initialised, holding one reference for
    // the caller; logs its device UUID ("My public device UUID [%s]").
    static RoboClient* create(const DVL::UI::ClientTimings& timings = DVL::UI::ClientTimings{});

    // Replaces the persona filter; call before connect.
    void setPersonas(const std::vector<uint32_t>& personas);
    // Whether messages and calls of the persona (low 32 bits of its account
    // id) are reported: the filter is empty or holds it.
    bool acceptsPersona(uint32_t persona) const;

    // Asks every call to hang up; the calls end later.
    void hangupAllCall();
    // Stops (held) or resumes reading the service's connection, this one
    // and the next ones (TCP then holds the service back).
    void holdServiceReading(bool held);
    // Whether any call is still held. Thread: any.
    bool hasActiveCalls() const noexcept { return m_activeCalls.load() != 0; }

    // Robot operations, in the argument order the command handlers bind.
    void startCall(uint64_t persona, const std::string& number);
    void startMeeting(uint64_t persona);
    void joinMeeting(uint64_t persona, uint64_t owner, const std::string& did);
    void answerCall(uint32_t callId);
    void hangupCall(uint32_t callId);
    void playFile(uint32_t callId, const std::vector<std::string>& files);
    void playCtl(uint32_t callId, const std::string& command, const std::string& param);
    void recordFile(uint32_t callId, const std::string& file, const std::string& options);
    void listenAudio(uint32_t callId, uint32_t samples, const std::string& format);
    void listenDTMF(uint32_t callId);
    void mediaProxy(uint32_t callId, const std::string& command, uint32_t samples, uint32_t format, uint32_t rate);
    void sendDTMF(uint32_t callId, const std::string& digits);
    void sendRT(uint32_t callId, const std::string& command);
    void sendMessage(uint64_t persona, const std::string& chat, uint32_t contextId, const std::string& json);
    void forwardMessage(uint64_t persona, uint64_t msgId, const std::string& fromChat, const std::string& toChat,
                        uint32_t contextId);
    void getMessageStatus(uint64_t persona, uint64_t msgOID, const std::string& chat, uint32_t contextId);
    void deleteMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId);
    void wipeMessage(uint64_t persona, const std::string& chat, uint64_t msgId, uint32_t contextId);
    void typingIndicator(uint64_t persona, const std::string& chat, uint32_t timeout, uint32_t contextId);
    void openChat(uint64_t persona, const std::string& chat, uint32_t contextId);
    void getChatTitle(uint64_t persona, const std::string& chat, uint32_t contextId);
    void getHistoryItem(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId);
    void getHistoryBulk(uint64_t persona, const std::string& chat, uint64_t origMsg, uint32_t contextId,
                        uint32_t limit);
    void getContact(uint64_t persona, uint64_t uid, uint32_t contextId);
    void meetingInvite(uint64_t persona, const std::string& action, uint64_t meetingId);
    void lookupPhoneNumber(const std::string& number, uint32_t contextId);
    void createTimer(uint32_t id, uint32_t callId, const std::string& chatId, uint32_t interval);
    void deleteTimer(uint32_t id);
    void delay(uint32_t callId, uint32_t milliseconds);

    // Live clients, for the memory report and tests.
    static uint32_t liveCount() noexcept { return s_live.load(); }

    // ---- hooks of the client model
    DVL::UI::APersona* createPersona(uint64_t account) override;
    void onSessionReady() override;
    void onClientReady() override;
    void postToUI(std::function<void()> closure) override;
    void onConnectionChanged(int state) override;
    void onError(const DVL::Error& error) override;

protected:
    RoboClient();
    ~RoboClient() override;

private:
    std::vector<uint32_t> m_personas;
    static std::atomic<uint32_t> s_live;
    // Calls held; changed on the UI loop, read by the main thread's end-of-run
    // wait.
    std::atomic<int32_t> m_activeCalls{0};
};
