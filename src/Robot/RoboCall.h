#pragma once
// RoboCall: the robot's side of one phone call. It answers and hangs up the
// model's call, and follows the call's media: a VoIP leg (RoboVoIP) is
// started when the model marks the media active, restarted when the call
// moves to another conference target, and stopped when the media goes away
// or the call closes. It reports CallFailed, CallHangup and
// ConferenceRestart.
//
// Thread: the UI thread (its manager's), every operation. Ownership: held by
// its manager's map (RoboPCM), deleted when the call closes; it holds the
// model's call until it hangs up and its leg while the media runs.

#include "RefObj.h"

#include <cstdint>

namespace DVL::UI {
class PhoneCall;
}

class RoboPCM;
class RoboVoIP;

class RoboCall
{
public:
    RoboCall(RoboPCM& manager, DVL::UI::PhoneCall& call);
    ~RoboCall();
    RoboCall(const RoboCall&) = delete;
    RoboCall& operator=(const RoboCall&) = delete;

    // Accepts the incoming call (nothing once hung up).
    void accept();
    // Whether this side has accepted the call and not let go of it since.
    bool isAccepted() const;
    // The robot placed the call (CALL, HOST-MEETING, JOIN-MEETING): there is
    // nothing of it to accept.
    void markPlaced() noexcept { m_placed = true; }
    bool isPlaced() const noexcept { return m_placed; }
    // Reports the DTMF digits the call receives, from now on and on every
    // leg the call starts later (its media coming up, a restart).
    void listenDTMF();
    // Hangs the call up and gives up the model's call; the call stays in
    // its manager until the model reports it closed.
    void hangup();

    // The leg for the call's media endpoint and target; with previous, the
    // new leg takes over that leg's media. A leg that cannot start (an
    // endpoint that is not ws:// or wss://) is dropped and CallFailed
    // reported.
    void startLeg(RoboVoIP* previous = nullptr);
    // A new leg when the call's target changed (ConferenceRestart): what
    // runs on the call (playback, DTMF, delay, recording, LISTEN, LISTEN-DTMF,
    // the media proxy) goes on on the new leg once its media is up.
    void restartLeg();
    void stopLeg();

    // What the model reported for the call.
    void onStateChanged(DVL::UI::PhoneCall& call, bool infoChanged);
    // The call closed: the leg stops, CallHangup.
    void onClosed();
    // The session ends with the call: CallHangup unless the call's end
    // (CallHangup or CallFailed) has been reported.
    void onSessionEnded();

    // Whether the call still has its model call and a leg whose conference
    // has not ended.
    bool isActive() const;

    uint32_t callId() const noexcept { return m_callId; }
    DVL::UI::PhoneCall* phoneCall() const noexcept { return m_call.get(); }
    RoboVoIP* leg() const noexcept { return m_leg.get(); }

private:
    void postEvent(uint32_t type);

    RoboPCM& m_manager;
    RefObj::Ptr<DVL::UI::PhoneCall> m_call;
    RefObj::Ptr<RoboVoIP> m_leg;
    const uint32_t m_callId;
    bool m_endReported = false;      // CallHangup or CallFailed went out
    bool m_endedWithSession = false; // its CallHangup came from the session's end
    bool m_placed = false;           // the robot placed it
    bool m_listensDTMF = false;      // every leg gets a DTMF listener
};
