#pragma once
// RoboPCM: the robot's phone-call manager. It keeps one RoboCall per call of
// the served personas, by call id (the call's local number), turns the
// model's reports into CallIncoming, CallOutgoing and the call's own events,
// and lets the robot client answer, place and hang up calls.
//
// Thread: the UI thread (the io_context given to the constructor), every
// operation but activeFlag. Ownership: reference counted; made by the robot
// client's factory and held by the client model and by the robot client,
// which detaches itself before it goes. The manager owns its RoboCalls.

#include "DVL/UI/Calls/APhoneCallManager.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace boost::asio {
class io_context;
}

class RoboCall;
class RoboClient;

class RoboPCM : public DVL::UI::APhoneCallManager
{
public:
    RoboPCM(DVL::UI::NetClient& netClient, RoboClient* client, boost::asio::io_context& ui);
    ~RoboPCM() override;

    // The call of a robot command; a miss logs "Couldn't find call ID".
    RoboCall* findCall(uint32_t callId) const;
    // A new RoboCall for the model's call; false when its id is taken.
    bool addCall(DVL::UI::PhoneCall& call);
    // Places an outgoing call and reports CallOutgoing.
    void startCall(const DVL::UI::OutCallRequest& request);
    // Hangs up every call, in call-id order.
    void hangupAll();
    // The session ends: every call whose end has not been reported reports
    // CallHangup, in call-id order (the calls go with the client).
    void endCalls();
    // Whether a call still has its model call and a running leg.
    bool hasActiveCalls() const;
    // hasActiveCalls as last published on the UI thread. Thread: any.
    bool activeFlag() const noexcept { return m_active.load(); }
    // Publishes hasActiveCalls for activeFlag.
    void refreshActive();
    // The robot client goes: every call and its leg go with it, and later
    // reports of the model are not followed any more.
    void detachClient();

    void onNewcall(DVL::UI::PhoneCall& call) override;
    void onCallStateChanged(DVL::UI::PhoneCall& call, bool infoChanged) override;
    void onCallClosed(DVL::UI::PhoneCall& call) override;

    boost::asio::io_context& ioContext() const noexcept { return m_ui; }
    size_t callCount() const noexcept { return m_calls.size(); }

private:
    void dropCalls();
    // The call's events for a new call; incoming adds LocalName and ChatCall.
    void postNewCall(uint32_t type, DVL::UI::PhoneCall& call, bool incoming) const;

    RoboClient* m_client;
    boost::asio::io_context& m_ui;
    std::map<uint32_t, std::unique_ptr<RoboCall>> m_calls;
    std::atomic<bool> m_active{false};
};
