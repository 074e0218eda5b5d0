/*
 * Turns the repeated packets of a telephone event into one DTMFChar event, using the last start
 * seen and a flag that marks the current event as dealt with.
 */
#include "Media/RTP/DTMFListener.h"

#include "ASIO/ThreadCheck.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Media/RTP/RTPStream.h"

DTMFListener::DTMFListener(Robo::RTPStream& stream) : RTPReceiver("DTMFListener", stream) {}

char DTMFListener::character(uint8_t code) noexcept
{
    if (code <= 9)
        return static_cast<char>('0' + code);
    if (code == 10)
        return '*';
    if (code == 11)
        return '#';
    return 0;
}

void DTMFListener::onRtpPacket(RefObj::Ptr<RTPFrame>& frame)
{
    ASSERT_ON(stream().ioService());
    const RTP::BasePacket& p = frame->packet;
    if (p.payloadSize < 4)
        return;
    const char c = character(p.payload[0]);
    if ((p.payload[1] & 0x80) == 0) {
        m_reported = false;
        m_last = c;
        return;
    }
    if (m_reported)
        return;
    // Set before the comparison, so an end that does not match its start also uses up the event
    // and its repeats stay silent.
    m_reported = true;
    if (c != m_last)
        return;
    LOG(Log::DBG, "DTMFListener[%p]::onRtpPacket : got dtmf: %c", static_cast<void*>(this), c ? c : '?');
    RefObj::Ptr<Event> event = makeRef<CallEvent>(EventType::DTMFChar, stream().callId());
    // Codes above 11 give 0 and are reported with an empty Char.
    event->addHeader("Char", c ? std::string_view(&c, 1) : std::string_view());
    Event::post(event);
}
