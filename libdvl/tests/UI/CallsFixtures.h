#pragma once
// Test helpers of the phone-call tests: a manager that records its hooks
// and holds back what is posted to it until the test runs it, a call
// description builder and the service's PhoneCall packets built with the
// wire library's writers.

#include "DVL/UI/Calls/APhoneCallManager.h"
#include "DVL/UI/Calls/PhoneCall.h"
#include "DVL/UI/Calls/PhoneCallInfo.h"
#include "ZWT/CallInfo.h"
#include "ZWT/PKT/CommandPackets.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace calltest {

// Hooks as "hook <call id>[ detail]", in order. Posted closures wait in a
// queue: run() runs them on the caller's thread (or, with direct set, they
// run at once).
class RecordingManager : public DVL::UI::APhoneCallManager
{
public:
    using APhoneCallManager::APhoneCallManager;

    void onNewcall(DVL::UI::PhoneCall& call) override { note("new", call); }
    void onCallStateChanged(DVL::UI::PhoneCall& call, bool infoChanged) override
    {
        note(infoChanged ? "info" : "state", call);
    }
    void onDTMFString(DVL::UI::PhoneCall& call, const std::string& text) override { note("dtmf", call, text); }
    void onCallClosed(DVL::UI::PhoneCall& call) override
    {
        note("closed", call, call.reason());
        closedCalls.push_back(&call);
    }
    void onMemberAdded(DVL::UI::PhoneCall& call, DVL::UI::PCMember& member) override
    {
        note("member+", call, std::to_string(member.info().memberId));
    }
    void onMemberChanged(DVL::UI::PhoneCall& call, DVL::UI::PCMember& member) override
    {
        note("member", call, std::to_string(member.info().memberId));
    }
    void onMemberRemoved(DVL::UI::PhoneCall& call, DVL::UI::PCMember& member) override
    {
        note("member-", call, std::to_string(member.info().memberId));
    }
    void postToUI(std::function<void()> closure) override
    {
        if (viaClient) {
            APhoneCallManager::postToUI(std::move(closure));
            return;
        }
        if (direct) {
            closure();
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(closure));
    }

    // Runs what was posted so far (and what that posts); how many ran.
    size_t run()
    {
        size_t ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_posted.empty())
                    return ran;
                next = std::move(m_posted.front());
                m_posted.pop_front();
            }
            next();
            ++ran;
        }
    }
    size_t posted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted.size();
    }
    std::vector<std::string> take() { return std::exchange(hooks, {}); }

    std::vector<std::string> hooks;
    std::vector<const DVL::UI::PhoneCall*> closedCalls; // not counted: identity only
    bool direct = false;
    bool viaClient = false; // the client's UI loop, as in the program
    std::thread::id hookThread;

private:
    void note(const char* hook, const DVL::UI::PhoneCall& call, const std::string& detail = {})
    {
        hookThread = std::this_thread::get_id();
        hooks.push_back(std::string(hook) + " " + std::to_string(call.callId()) + (detail.empty() ? "" : " " + detail));
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_posted;
};

// A call description as the service sends it.
struct Description
{
    uint64_t callId = 0;
    uint64_t account = 1001;
    uint32_t direction = 0;
    uint32_t intent = 0;
    uint32_t mode = 0;
    uint64_t remoteUid = 0;
    std::string remoteNumber{};
    std::string localNumber{};
    std::string device{};
    uint32_t meetingFlags = 0;
    bool extra = false;

    RefObj::Ptr<DVL::UI::PhoneCallInfo> make() const
    {
        RefObj::Ptr<DVL::UI::PhoneCallInfo> info(new DVL::UI::PhoneCallInfo);
        info->callId = callId;
        info->LocalUID = account;
        info->direction = direction;
        info->intent = intent;
        info->callMode = mode;
        info->RemoteUID = remoteUid;
        info->RemoteNumber = remoteNumber;
        info->LocalNumber = localNumber;
        info->device = device;
        info->meetingFlags = meetingFlags;
        info->extraBit = extra;
        return info;
    }
};

// A PhoneCall packet of the service: command, call id, fixed-part bytes
// from offset 16 (argument A) on, and entries added by fill.
inline RefObj::Ptr<ZWT::PKT::PhoneCall> servicePacket(uint16_t command, uint64_t callId,
                                                      const std::function<void(ZWT::PKT::PhoneCall&)>& fill = {})
{
    RefObj::Ptr<ZWT::PKT::PhoneCall> p(new ZWT::PKT::PhoneCall(command, 0, callId, 256));
    if (fill)
        fill(*p);
    return p;
}

} // namespace calltest
