#pragma once
// DVL::UI::VoiceMessageObserver: the pending voice message a chat shows
// while a recording streams (mode 1): made once the chat is known and the
// first frame has been queued, with the text "Voice message" and a pending
// voice-message meta; removed again when the recording is cancelled or the
// service refuses it, as long as it was never sent.
//
// Thread: setChat and the UI steps on the UI thread; io_onPCMStarted and
// io_cancel on the network thread (each posts its UI step).
// Ownership: reference counted; held by its sender and by posted steps.

#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AChat;
class AMessage;
class NetClient;

class VoiceMessageObserver : public RefObj
{
public:
    static constexpr char kText[] = "Voice message";
    static constexpr char kPendingMeta[] = R"({"type":"voice-message","status":"pending","duration":0})";

    VoiceMessageObserver(NetClient& netClient, uint32_t mode);
    ~VoiceMessageObserver() override;

    // A new UUID; the chat; a pending message is wanted (mode 1).
    void setChat(AChat& chat, bool pendingWanted);
    void io_onPCMStarted();
    void io_cancel();

    const std::string& uuid() const noexcept { return m_uuid; }
    AMessage* pendingMessage() const noexcept { return m_message.get(); }
    uint32_t mode() const noexcept { return m_mode; }

private:
    void onPCMStarted();
    void onCancel();
    void createPendingMessage();

    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<AChat> m_chat;
    RefObj::Ptr<AMessage> m_message;
    std::string m_uuid;
    bool m_started = false;
    bool m_wanted = false;
    const uint32_t m_mode;
};

} // namespace DVL::UI
