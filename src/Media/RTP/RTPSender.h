#pragma once
// RTPSender: the producer of a call leg's outgoing audio. The leg's media
// clock asks its one current sender for one step per 20 ms tick; a step
// sends at most one packet. A sender reports its end from its destructor, so
// replacing or releasing it is what reports it. While the leg cannot carry
// audio (its media not up yet, or a call's new leg after a restart) the
// clock asks for an idle step instead, which sends nothing.
//
// Thread: the UI thread. Ownership: reference counted, held by the leg as
// its current sender; the stream is the leg's and outlives its senders. A
// call that moves to a new leg hands its sender over and rebinds it to the
// new leg's stream.

#include "RefObj.h"

namespace Robo { class RTPStream; }

class RTPSender : public RefObj
{
public:
    ~RTPSender() override;
    RTPSender(const RTPSender&) = delete;
    RTPSender& operator=(const RTPSender&) = delete;

    // One 20 ms step.
    virtual void step() = 0;
    // One 20 ms step of a leg that cannot carry audio: nothing goes out, so
    // by default the sender waits where it is (a playback, a DTMF string);
    // a sender that keeps time or drops what it cannot send overrides it.
    virtual void idleStep() {}
    // Sends on the stream of a new leg of the same call from now on.
    virtual void rebind(Robo::RTPStream& stream);
    // Whether the sender has nothing more to do.
    virtual bool finished() = 0;

    const char* name() const noexcept { return m_name; }
    Robo::RTPStream& stream() const noexcept { return *m_stream; }
    // Set when a new playback or a media-proxy start replaces the sender,
    // or by the playback's STOP.
    void interrupt() noexcept;
    bool interrupted() const noexcept { return m_interrupted; }

protected:
    RTPSender(const char* name, Robo::RTPStream& stream);

private:
    const char* const m_name;
    Robo::RTPStream* m_stream;
    bool m_interrupted = false;
};
