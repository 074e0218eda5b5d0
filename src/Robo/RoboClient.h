#pragma once
// RoboClient: the robot client, the account's live model that the robot
// commands act on.
//
// For now it is a stand-in with the robot's full command interface: every
// operation only logs, at INF, that it ran and with which arguments
// ("RoboClient::startCall(7, \"+100\")"; texts in double quotes, lists in
// brackets), so that the dispatch of each command can be followed in the
// log. Connecting logs the settings without the access token.
//
// Thread: the UI loop, for every operation (the command handlers post them
// there); hasActiveCalls may be asked from any thread.
// Ownership: reference counted; create() hands over the first reference.

#include "DVL/ConnectionSettings.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class RoboClient : public RefObj
{
public:
    // A new client holding one reference for the caller; logs its device
    // UUID ("My public device UUID [%s]").
    static RoboClient* create();

    // Replaces the persona list; call before connect.
    void setPersonas(const std::vector<uint32_t>& personas);
    // Stores the settings and starts connecting (reconnect: retry after a
    // lost connection).
    void connect(const DVL::UI::ConnectionSettings& settings, bool reconnect);

    // Asks every call to hang up; the calls end later.
    void hangupAllCall();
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

protected:
    RoboClient();
    ~RoboClient() override;

private:
    std::vector<uint32_t> m_personas;
    DVL::UI::ConnectionSettings m_settings;
    bool m_reconnect = false;
    // Calls held; changed on the UI loop, read by the main thread's end-of-run
    // wait.
    std::atomic<int32_t> m_activeCalls{0};
};
