#pragma once
// The media-proxy command of a call, run on the call's media leg:
//   "start": a new connector for the call (replacing and stopping an earlier
//            one), its sender made the leg's current sender (the old one is
//            interrupted), its receiver the leg's audio receiver, then
//            "started" with the address;
//   "stop":  the connector removed, and with it the sender and receiver it
//            made where the leg still holds them; a sender or receiver that
//            took the proxy's place since (PLAY, DTMF, DELAY, RECORD,
//            LISTEN) is not the proxy's and runs on.
// Either word in any case. Another word, a start whose samples, format or
// rate cannot be served, or a stop of a call without a proxy changes
// nothing, logs why and answers MediaProxyStatus "error" with the reason in
// "ErrMessage" (mp3 is an output format only: the client's audio cannot be
// mp3).
//
// The proxy shares the leg's one sender and one audio receiver with the
// other media commands: noteMediaProxyLoss logs (WRN) when a command is
// about to take the proxy's; the proxy's client stays attached.
//
// Thread: the leg's loop (its stream's). Ownership: the leg and the server keep
// what it makes.

#include "Media/FMT/AudioFormat.h"

#include <cstdint>
#include <string>

class MediaLeg;
class WSServer;

// Why a stop of a call without a proxy is refused.
extern const char* const kNoMediaProxy;

// Which of the leg's two places a media command takes.
enum class MediaProxyPart { Sender, Receiver };

// Why a start with these values is refused, or null when it is not.
const char* mediaProxyProblem(uint32_t samples, AudioFormat format, uint32_t rate) noexcept;

// Returns false when the command was refused.
bool runMediaProxyCommand(WSServer& server, MediaLeg& leg, uint32_t callId, const std::string& command,
                          uint32_t samples, AudioFormat format, uint32_t rate);

// Logs that the call's media proxy loses its sender (or receiver) to the
// command, when the leg's current one is the proxy's. Call it before the
// command replaces the leg's.
void noteMediaProxyLoss(const MediaLeg& leg, uint32_t callId, const char* command, MediaProxyPart part);
