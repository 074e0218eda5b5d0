#pragma once
// Event: one output event of the robot, built as one line of compact JSON.
//
//   RefObj::Ptr<Event> e = makeRef<CallEvent>(EventType::CallHangup, callId);
//   e->addHeader("Reason", "busy");
//   Event::post(e);   // -> {"headers":{"Event":"CallHangup","CallID":7,"Reason":"busy"}}\n
//
// The line is written as the operations are called: construction opens the
// root and the header object and writes "Event" and the id header of the
// subclass; headers follow; setBody closes the headers and adds "body";
// finish closes what is open and adds the line feed. Names and text values
// are escaped (quotation mark, backslash and control bytes) and well-formed
// UTF-8 passes unchanged, while bytes that are not UTF-8 become U+FFFD, so a
// line is always one line of valid JSON in UTF-8 whatever the robot puts
// into it.
//
// Kinds (fixed by the subclass) decide where an event goes: a client event
// to standard output, a channel event to the event channel that asked, call,
// chat and meeting events to the event channel of that call, chat or meeting
// (see EventHandlerChannel).
//
// Thread: built on any thread, posted only on the UI thread (the event
// handler lives there). Ownership: reference counted, count 1 at creation;
// an event channel that queues the event holds its own reference.

#include "RefObj.h"

#include <cstdint>
#include <string>
#include <string_view>

// Event type numbers; Event::typeName gives their names.
namespace EventType {
enum : uint32_t {
    Connected = 1,
    Error = 2,
    ChatMessage = 3,
    ChatMessageSent = 4,
    ChatMessageFailed = 5,
    ChatMessageChanged = 6,
    ChatMessageObjectId = 7,
    ChatMessageStatus = 8,
    ChatTitle = 9,
    CallAnswer = 10,
    CallHangup = 11,
    CallRT = 12,
    CallFailed = 13,
    CallIncoming = 14,
    CallOutgoing = 15,
    CallPeerAnswer = 16,
    MeetingLive = 17,
    ConferenceReady = 18,
    ConferenceRestart = 19,
    RecordingStatus = 20,
    RecordingChunk = 21,
    ListenAudioChunk = 22,
    PlaybackStatus = 23,
    MediaProxyStatus = 24,
    DTMFStatus = 25,
    DTMFChar = 26,
    ChatHistoryItem = 27,
    ChatHistoryBulk = 28,
    ContactItem = 29,
    NewChannel = 30,
    CloseChannel = 31,
    ShutdownComplete = 32,
    InvalidChat = 33,
    InvalidPersona = 34,
    Timer = 35,
    DelayComplete = 36,
    PhoneNumberInfo = 37,
    Alarm = 38,
};
} // namespace EventType

class Event : public RefObj
{
public:
    enum Kind : uint32_t {
        KindClient = 1,
        KindChannel = 2,
        KindCall = 3,
        KindChat = 4,
        KindMeeting = 5,
    };

    static constexpr size_t kChatIdSize = 16;

    // The name of a type number; "Unknown" for 0 and every number above 38.
    static const char* typeName(uint32_t type) noexcept;

    // Appends a header member whose value is a JSON string.
    void addHeader(std::string_view name, std::string_view value);
    // Appends a header member whose value is an unquoted decimal number.
    void addHeaderU64(std::string_view name, uint64_t value);
    // The same for a signed number ("-" before the digits when negative).
    void addHeaderI64(std::string_view name, int64_t value);
    // Appends a header member whose value is a bare true or false.
    void addHeaderBool(std::string_view name, bool value);
    // Appends a header member whose value is the text form of a chat id: a
    // string of the 32 upper-case hex digits of the 16 bytes at chatId.
    void addHeaderChatId(std::string_view name, const uint8_t* chatId);
    // Closes the header object and appends "body" with the text as a JSON
    // string. At most once, after the last header; later headers would land
    // outside the header object.
    void setBody(std::string_view text);
    // Closes what is still open and ends the line with a line feed; a second
    // call does nothing.
    void finish();

    // Finishes the event, logs it (EVT) and hands it to the current event
    // handler, synchronously; a second answer to a command (AnswerLedger)
    // is dropped instead. UI thread only. Without an events processor
    // (before start-up or after shutdown) the event is dropped.
    static void post(const RefObj::Ptr<Event>& event);
    // post() for an event that carries a secret for its consumer (an access
    // token): the log line shows "***" in place of each occurrence of it.
    static void post(const RefObj::Ptr<Event>& event, std::string_view secret);

    uint32_t type() const noexcept { return m_type; }
    uint32_t kind() const noexcept { return m_kind; }
    // The id of the subclass: channel id (kind 2), call id (kind 3),
    // meeting id (kind 5); 0 for the other kinds.
    uint32_t channelId() const noexcept;
    uint32_t callId() const noexcept;
    uint64_t meetingId() const noexcept;
    // The 16 bytes of the chat id (kind 4).
    const uint8_t* chatId() const noexcept { return m_id; }
    // The id slot of any kind: the id's bytes in memory order, then zeroes
    // (the key of the event channel the event opens).
    const uint8_t* idBytes() const noexcept { return m_id; }

    uint64_t personaUid() const noexcept { return m_personaUid; }
    void setPersonaUid(uint64_t uid) noexcept { m_personaUid = uid; }

    // The command the event answers: its entry in the answer ledger
    // (AnswerLedger), 0 for none given (the command being run, if any).
    uint64_t answerTo() const noexcept { return m_answerTo; }
    void setAnswerTo(uint64_t entry) noexcept { m_answerTo = entry; }

    // The line as built so far; after finish the whole line with its line feed.
    const std::string& text() const noexcept { return m_text; }
    bool isFinished() const noexcept { return m_finished; }

protected:
    // Opens the line: {"headers":{"Event":"<name>"
    Event(uint32_t type, uint32_t kind);
    ~Event() override;

    // The id slot, written by the subclass constructors.
    uint8_t m_id[kChatIdSize] = {};

private:
    void appendName(std::string_view name);

    std::string m_text;
    uint64_t m_personaUid = 0;
    uint64_t m_answerTo = 0;
    const uint32_t m_type;
    const uint32_t m_kind;
    bool m_headersClosed = false;
    bool m_finished = false;
};

// Kind 1: goes to standard output; no id.
class ClientEvent : public Event
{
public:
    explicit ClientEvent(uint32_t type);
};

// Kind 2: the answer to a command, for the event channel whose id the
// command carried as its context id; header "ChanID".
class ChannelEvent : public Event
{
public:
    ChannelEvent(uint32_t type, uint32_t channelId);
};

// Kind 3: an event of a call; header "CallID".
class CallEvent : public Event
{
public:
    CallEvent(uint32_t type, uint32_t callId);
};

// Kind 4: an event of a chat; header "ChatID" with the 32 upper-case hex
// digits of the 16 id bytes (memory order) at chatId.
class ChatEvent : public Event
{
public:
    ChatEvent(uint32_t type, const void* chatId);
};

// Kind 5: an event of a meeting; header "MeetingID".
class MeetingEvent : public Event
{
public:
    MeetingEvent(uint32_t type, uint64_t meetingId);
};
