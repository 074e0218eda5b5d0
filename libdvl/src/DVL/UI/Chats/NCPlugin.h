#pragma once
// DVL::UI::NCPlugin: the one optional component that hears about the calls
// of every chat: a call started, failed to start, changed or finished. The
// network bridge holds at most one (the telephony side's chat-call plug-in);
// the chats and the start-call action call it after their own hooks.
//
// Thread: UI thread (the hooks). Ownership: the bridge holds it and gives
// it up through release(), also when it installs another one. A plug-in
// that keeps a call info takes its own reference.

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
    virtual void onSessionReady() {}
    virtual void dvlOnCallStarted(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnStartCallFail(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnCallUpdated(AChat* chat, ACallInfo* call) {}
    virtual void dvlOnCallFinished(AChat* chat, ACallInfo* call) {}
};

} // namespace DVL::UI
