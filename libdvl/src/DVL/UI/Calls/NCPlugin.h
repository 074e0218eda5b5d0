#pragma once
// DVL::UI::NCPlugin: the network bridge's one optional chat plug-in, told by
// the chats (and the start-call action) about the calls that happen in
// them: started, failed to start, changed, finished. The telephony side
// implements it to present chat calls as phone calls (PhoneCallPlugin).
// Each caller checks first that the bridge has a plug-in; every hook has an
// empty default.
//
// Thread: UI thread. Ownership: the NetClient keeps it and disposes of it
// with release() when it is replaced or the client closes; a plug-in that
// keeps a call info takes its own reference.

namespace DVL::UI {

class AChat;
class ACallInfo;

class NCPlugin
{
public:
    NCPlugin() = default;
    NCPlugin(const NCPlugin&) = delete;
    NCPlugin& operator=(const NCPlugin&) = delete;

    virtual ~NCPlugin() = default;
    // Disposes of the plug-in (by default deletes it).
    virtual void release() { delete this; }
    // Nothing calls it.
    virtual void reservedHook() {}
    virtual void dvlOnCallStarted(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnStartCallFail(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnCallUpdated(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnCallFinished(AChat* chat, ACallInfo* call) {}
};

} // namespace DVL::UI
