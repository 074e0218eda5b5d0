#pragma once
// StreamHold: a counted reference to a call leg's stream, as the first base
// of the media proxy's sender and receiver. Bases are destroyed in reverse
// order, so the stream outlives the RTPSender or RTPReceiver base, whose
// destructor still reaches it; the proxy's objects may outlive the leg
// (a client keeps its connector) and must not leave the stream to it.
//
// Thread: the UI thread. Ownership: holds one reference to the stream.

#include "Media/RTP/RTPStream.h"
#include "RefObj.h"

struct StreamHold
{
    explicit StreamHold(RefObj::Ptr<Robo::RTPStream> stream) noexcept : m_held(std::move(stream)) {}
    RefObj::Ptr<Robo::RTPStream> m_held;
};
