#pragma once
// The room requests: starting a room, and joining, kicking, leaving,
// renaming and sharing the history of an existing one. Building operations
// as in DVL/ChatRequests.h: number in, number out at once, the outcome
// through the listener operation of the class.
//
// Thread: building operations on any thread; replies on the network thread.
// Ownership: as DVL::BaseRequest.

#include "DVL/ChatRequest.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace DVL {

class BaseChatImpl;

// What a new room starts with.
struct RoomDescription
{
    std::set<uint64_t> members;
    std::string text40;
    std::string subject;     // key 3
    uint64_t peerUid = 0;    // 0: none; else key 38 names the private chat with it
    uint32_t value60 = 0;    // 0: none
    uint32_t value61 = 0;    // sent only together with value60
    uint32_t value111 = 0;
};

class StartRoomRequest : public ChatRequest
{
public:
    StartRoomRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("StartRoomRequest", client, packet, number)
    {
    }

    static uint32_t send(ClientImpl& client, uint32_t channel, const RoomDescription& room, uint32_t number);

    void onSuccess(const ProgressStatus& status) override { report(&ClientListener::dvlStartRoomProgress, status); }
    void onError(const ProgressStatus& status) override { report(&ClientListener::dvlStartRoomProgress, status); }
    // A non-final Error reports one member that could not be invited.
    void onErr(ZWT::PKT::Error& packet) override;
};

class JoinRequest : public ReportingRequest<&ClientListener::dvlRoomJoinProgress>
{
public:
    JoinRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ReportingRequest("JoinRequest", client, packet, number)
    {
    }
    static uint32_t send(BaseChatImpl& chat, uint64_t member, uint32_t number);
};

class KickRequest : public ReportingRequest<&ClientListener::dvlRoomKickProgress>
{
public:
    KickRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ReportingRequest("KickRequest", client, packet, number)
    {
    }
    static uint32_t send(BaseChatImpl& chat, uint64_t member, uint32_t number);
};

class LeaveRequest : public ReportingRequest<&ClientListener::dvlRoomLeaveProgress>
{
public:
    LeaveRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ReportingRequest("LeaveRequest", client, packet, number)
    {
    }
    static uint32_t send(BaseChatImpl& chat, uint32_t number);
};

class ShareHistoryRequest : public ReportingRequest<&ClientListener::dvlShareHistoryProgress>
{
public:
    ShareHistoryRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ReportingRequest("ShareHistoryRequest", client, packet, number)
    {
    }
    static uint32_t send(BaseChatImpl& chat, uint64_t member, uint32_t number);
};

class SetRoomSubjectRequest : public ChatRequest
{
public:
    SetRoomSubjectRequest(ClientImpl& client, ZWT::PKT::BasePacket* packet, uint32_t number)
        : ChatRequest("SetRoomSubjectRequest", client, packet, number)
    {
    }

    // Key 14 always (also empty), key 64 when a second text is given.
    static uint32_t send(BaseChatImpl& chat, const std::string& subject, const std::optional<std::string>& second,
                         uint32_t number);

    void onSuccess(const ProgressStatus& status) override { report(&ClientListener::dvlRoomSubjectProgress, status); }
    // Names the room (chat id and owner) in the failure.
    void onError(const ProgressStatus& status) override;
};

} // namespace DVL
