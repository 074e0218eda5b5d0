#pragma once
// Live-object counters of the robot's main classes, for the local HTTP
// service's "/meminfo" answer: each class adds 1 in its constructor and
// subtracts 1 in its destructor.
//
//   RoboCall::RoboCall()  { LiveObjects::roboCalls.fetch_add(1); }
//   RoboCall::~RoboCall() { LiveObjects::roboCalls.fetch_sub(1); }
//
// Event channels count themselves (EventChannel::liveCount); the buffer
// counters are those of Utils::IBuffer.
//
// Thread: any (plain atomics).

#include <atomic>
#include <cstdint>
#include <string>

namespace LiveObjects {

extern std::atomic<int32_t> roboPersonas;
extern std::atomic<int32_t> roboCalls;
extern std::atomic<int32_t> roboVoIP;
extern std::atomic<int32_t> roboChats;
extern std::atomic<int32_t> roboMessages;
extern std::atomic<int32_t> roboUsers;
extern std::atomic<int32_t> roboContacts;
extern std::atomic<int32_t> rtpStreams;
extern std::atomic<int32_t> rtpSenders;
extern std::atomic<int32_t> rtpReceivers;
extern std::atomic<int32_t> wsConnectors;

// The "/meminfo" text: every counter read once, then the live buffers and
// the bytes they hold.
std::string memInfoText();

} // namespace LiveObjects
