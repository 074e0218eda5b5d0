#pragma once
// DVL::UI::VoiceMessageStartAction: the chat action that asks the service
// for the upload URL of a voice message (an API request, command 9, with
// the chat, its tag, the mode and the voice message's UUID) and hands the
// URL to the sender. Mode 1 also asks for a pending message in the chat.
// When the service refuses, or answers without a URL, the recording cannot
// go anywhere: the action ends and the sender is cancelled, which takes the
// pending message away again.
//
// Thread: UI thread; its request's answer is read on the network thread
// and handed back to the UI thread. Ownership: as every chat action; it
// holds its sender.

#include "DVL/UI/Chats/ChatAction.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class VoiceStreamSender;

class VoiceMessageStartAction : public ChatAction
{
public:
    static const char NAME[];
    // The API command of the start request.
    static constexpr uint16_t kApiCommand = 9;

    VoiceMessageStartAction(AChat* chat, VoiceStreamSender* sender, uint32_t mode);
    ~VoiceMessageStartAction() override;

    void doExec(BaseChat& core) override;
    // The service's answer (UI thread): the URL goes to the sender; an
    // empty one gives the recording up.
    void onUploadURL(const std::string& url);

    uint32_t mode() const noexcept { return m_mode; }
    VoiceStreamSender* sender() const noexcept { return m_sender.get(); }

private:
    RefObj::Ptr<VoiceStreamSender> m_sender;
    const uint32_t m_mode;
};

} // namespace DVL::UI
