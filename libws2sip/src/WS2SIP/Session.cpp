/*
 * Wires the session to its parser and writer at construction; the accessors downcast without a
 * check, so both must stay the types the constructor installed.
 */
#include "WS2SIP/Session.h"

#include "WS2SIP/FrameParser.h"
#include "WS2SIP/FrameWriter.h"

namespace WS2SIP {

Session::Session(bool clientMode, FrameParserListener* listener) : XFL::WSSession(clientMode)
{
    setParser(new FrameParser(*this, listener));
    setWriter(new FrameWriter(*this));
}

Session::~Session() = default;

FrameWriter& Session::frameWriter() const
{
    return static_cast<FrameWriter&>(*writer());
}

FrameParser& Session::frameParser() const
{
    return static_cast<FrameParser&>(*parser());
}

} // namespace WS2SIP
