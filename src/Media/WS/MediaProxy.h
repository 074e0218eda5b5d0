#pragma once
// The media-proxy command of a call, run on the call's media leg:
//   "start": a new connector for the call (replacing and stopping an earlier
//            one), its sender made the leg's current sender (the old one is
//            interrupted), its receiver the leg's audio receiver, then
//            "started" with the address;
//   "stop":  the leg's sender and receiver released, the connector removed.
// Either word in any case. Another word, or a start whose samples, format
// or rate cannot be served, changes nothing, logs why and answers
// MediaProxyStatus "error" with the reason in "ErrMessage" (mp3 is an
// output format only: the client's audio cannot be mp3).
//
// Thread: the leg's loop (its stream's). Ownership: the leg and the server keep
// what it makes.

#include "Media/FMT/AudioFormat.h"

#include <cstdint>
#include <string>

class MediaLeg;
class WSServer;

// Why a start with these values is refused, or null when it is not.
const char* mediaProxyProblem(uint32_t samples, AudioFormat format, uint32_t rate) noexcept;

// Returns false when the command was refused.
bool runMediaProxyCommand(WSServer& server, MediaLeg& leg, uint32_t callId, const std::string& command,
                          uint32_t samples, AudioFormat format, uint32_t rate);
