/*
 * Builds an event as one line of JSON text and sends it out. The constructor opens the headers
 * object, the addHeader methods append to it, setBody closes it, and finish ends the line with a
 * newline. The text is only ever appended to, so headers have to be added before the body. The
 * derived constructors also keep their context's id as raw bytes, which the id accessors and
 * AnswerLedger read without parsing the text. Posting finishes the line, asks the ledger whether
 * it may go out, logs it and hands it to the events processor.
 */
#include "Events/Event.h"

#include "Events/AnswerLedger.h"
#include "Events/EventText.h"
#include "Events/EventsProcessor.h"
#include "Log/Log.h"

#include <cstring>

namespace {

// Indexed by the event type's value, so the order has to follow EventType; the assertion below
// catches a missing name but not two swapped ones.
constexpr const char* kTypeNames[] = {
    "Unknown",
    "Connected",
    "Error",
    "ChatMessage",
    "ChatMessageSent",
    "ChatMessageFailed",
    "ChatMessageChanged",
    "ChatMessageObjectId",
    "ChatMessageStatus",
    "ChatTitle",
    "CallAnswer",
    "CallHangup",
    "CallRT",
    "CallFailed",
    "CallIncoming",
    "CallOutgoing",
    "CallPeerAnswer",
    "MeetingLive",
    "ConferenceReady",
    "ConferenceRestart",
    "RecordingStatus",
    "RecordingChunk",
    "ListenAudioChunk",
    "PlaybackStatus",
    "MediaProxyStatus",
    "DTMFStatus",
    "DTMFChar",
    "ChatHistoryItem",
    "ChatHistoryBulk",
    "ContactItem",
    "NewChannel",
    "CloseChannel",
    "ShutdownComplete",
    "InvalidChat",
    "InvalidPersona",
    "Timer",
    "DelayComplete",
    "PhoneNumberInfo",
    "Alarm",
};
static_assert(std::size(kTypeNames) == EventType::Alarm + 1);

// Room for a typical line, so that building it does not reallocate.
constexpr size_t kReserve = 1024;

// Copying the bytes avoids the alignment and aliasing trouble of casting the slot's pointer; T has
// to be the type that writeId stored.
template <class T>
T readId(const uint8_t* slot) noexcept
{
    T v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}

template <class T>
void writeId(uint8_t* slot, T v) noexcept
{
    std::memcpy(slot, &v, sizeof v);
}

} // namespace

const char* Event::typeName(uint32_t type) noexcept
{
    return type < std::size(kTypeNames) ? kTypeNames[type] : kTypeNames[0];
}

// The headers object is left open after its first entry, which is why appendName can begin with a
// comma unconditionally.
Event::Event(uint32_t type, uint32_t kind) : m_type(type), m_kind(kind)
{
    m_text.reserve(kReserve);
    m_text.append("{\"headers\":{\"Event\":\"");
    // Type names need no escaping.
    m_text.append(typeName(type));
    m_text.push_back('"');
}

Event::~Event() = default;

// Gives 0 for an event of another kind, whose slot holds something else or nothing.
uint32_t Event::channelId() const noexcept
{
    return m_kind == KindChannel ? readId<uint32_t>(m_id) : 0;
}

uint32_t Event::callId() const noexcept
{
    return m_kind == KindCall ? readId<uint32_t>(m_id) : 0;
}

uint64_t Event::meetingId() const noexcept
{
    return m_kind == KindMeeting ? readId<uint64_t>(m_id) : 0;
}

void Event::appendName(std::string_view name)
{
    m_text.push_back(',');
    EventText::appendQuoted(m_text, name);
    m_text.push_back(':');
}

void Event::addHeader(std::string_view name, std::string_view value)
{
    appendName(name);
    EventText::appendQuoted(m_text, value);
}

void Event::addHeaderU64(std::string_view name, uint64_t value)
{
    appendName(name);
    EventText::appendDecimal(m_text, value);
}

void Event::addHeaderI64(std::string_view name, int64_t value)
{
    appendName(name);
    if (value < 0)
        m_text.push_back('-');
    // The magnitude in unsigned arithmetic, which INT64_MIN also has.
    const uint64_t magnitude = static_cast<uint64_t>(value);
    // For -5 the cast gives 2^64 - 5, and 0 minus that wraps round to 5, written after the sign.
    EventText::appendDecimal(m_text, value < 0 ? 0 - magnitude : magnitude);
}

void Event::addHeaderBool(std::string_view name, bool value)
{
    appendName(name);
    m_text += value ? "true" : "false";
}

void Event::addHeaderChatId(std::string_view name, const uint8_t* chatId)
{
    appendName(name);
    m_text.push_back('"');
    EventText::appendChatId(m_text, chatId);
    m_text.push_back('"');
}

void Event::setBody(std::string_view text)
{
    m_text.append("},\"body\":");
    m_headersClosed = true;
    EventText::appendQuoted(m_text, text);
}

void Event::finish()
{
    // An event posted again keeps its line as it is instead of gaining a second ending.
    if (m_finished)
        return;
    if (!m_headersClosed) {
        m_text.push_back('}');
        m_headersClosed = true;
    }
    m_text.append("}\n");
    m_finished = true;
}

void Event::post(const RefObj::Ptr<Event>& event)
{
    post(event, {});
}

// A refused event is neither logged nor queued. The secret affects the log alone: the processor
// gets the event with its text unchanged.
void Event::post(const RefObj::Ptr<Event>& event, std::string_view secret)
{
    event->finish();
    // A second answer to one command goes nowhere (the ledger logs it).
    if (AnswerLedger* ledger = AnswerLedger::instance(); ledger && !ledger->admit(*event))
        return;
    const std::string& line = event->m_text;
    // The empty secret is tested first because find reports a match for it in any line.
    if (secret.empty() || line.find(secret) == std::string::npos) {
        // The length leaves out the newline that finish appended.
        LOG(Log::EVT, "POST event:\n%.*s", static_cast<int>(line.size() - 1), line.data());
    } else if (Log::enabled(Log::EVT)) {
        std::string masked = line;
        // The search resumes after the three asterisks just written, so a secret made of asterisks
        // cannot match its own mask for ever.
        for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3))
            masked.replace(at, secret.size(), "***");
        LOG(Log::EVT, "POST event:\n%.*s", static_cast<int>(masked.size() - 1), masked.data());
    }
    if (EventsProcessor* processor = EventsProcessor::instance())
        processor->post(event);
}

ClientEvent::ClientEvent(uint32_t type) : Event(type, KindClient) {}

ChannelEvent::ChannelEvent(uint32_t type, uint32_t channelId) : Event(type, KindChannel)
{
    writeId(m_id, channelId);
    addHeaderU64("ChanID", channelId);
}

CallEvent::CallEvent(uint32_t type, uint32_t callId) : Event(type, KindCall)
{
    writeId(m_id, callId);
    addHeaderU64("CallID", callId);
}

// Reads kChatIdSize bytes from chatId, so the caller has to supply at least that many.
ChatEvent::ChatEvent(uint32_t type, const void* chatId) : Event(type, KindChat)
{
    std::memcpy(m_id, chatId, kChatIdSize);
    addHeaderChatId("ChatID", m_id);
}

MeetingEvent::MeetingEvent(uint32_t type, uint64_t meetingId) : Event(type, KindMeeting)
{
    writeId(m_id, meetingId);
    addHeaderU64("MeetingID", meetingId);
}
