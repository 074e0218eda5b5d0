/*
 * Runs one request and answer for a voice message. The constructor gives the chat to the sender's
 * observer, which creates the UUID; doExec sends that UUID in the start request; the request's
 * onOk or onError hands a URL, or an empty string, to onUploadURL. Success and failure thus share
 * one way back, which sets the sender going or cancels it and then completes the action.
 */
#include "DVL/UI/Attachments/VoiceMessageStartAction.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/UI/Attachments/VoiceMessageObserver.h"
#include "DVL/UI/Attachments/VoiceStreamSender.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "ZWT/KVReader.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL::UI {

const char VoiceMessageStartAction::NAME[] = "VoiceMessageStart";

namespace {

// The first four are written into the request; kKeyUrl is looked for in the answer.
constexpr uint32_t kKeyChat = 22, kKeyTag = 5, kKeyMode = 172, kKeyUuid = 40, kKeyUrl = 85;

ZWT::PKT::BasePacket* startPacket(const AChat& chat, uint32_t tag, uint32_t mode, const std::string& uuid)
{
    auto* packet = new ZWT::PKT::APIRequest(VoiceMessageStartAction::kApiCommand,
                                            static_cast<uint32_t>(64 + uuid.size()));
    packet->addChatID(kKeyChat, chat.id().chat);
    packet->addU32(kKeyTag, tag);
    packet->addU32(kKeyMode, mode);
    packet->addString(kKeyUuid, uuid);
    // A missing persona or a negative channel is sent as channel 0, since the cast would turn -1
    // into 255.
    const int32_t channel = chat.persona() ? chat.persona()->channel() : 0;
    packet->setChannel(static_cast<uint8_t>(channel > 0 ? channel : 0));
    return packet;
}

class VMStartRequest : public DVLClientRequest
{
public:
    VMStartRequest(NetClient& netClient, uint32_t clientNumber, ZWT::PKT::BasePacket* packet,
                   VoiceMessageStartAction& action)
        : DVLClientRequest("VMStartRequest", netClient, packet, clientNumber), m_action(retain(&action))
    {
    }

    void onOk(ZWT::PKT::Ok& packet) override
    {
        std::string url;
        ZWT::KVReader reader = packet.entries();
        while (reader.valid()) {
            if (reader.key() == kKeyUrl && !reader.isGroupMarker())
                reader.getString(url);
            else
                LOG(Log::PNC, "DVL::UI ignore entry 0x%04x in VMStart response", reader.key());
            // Runs for every entry, used or ignored, so that the loop gets past entries it does
            // not know.
            reader.skip();
        }
        if (url.empty())
            LOG(Log::PNC, "DVL::UI not received URL in VMStart response");
        else
            // Pre-signed: the query stays out of the log.
            LOG(Log::EVT, "DVL::UI receive voice message upload URL [%s]",
                url.substr(0, url.find_first_of("?#")).c_str());
        // Delivered even when empty: onUploadURL has to run for the action to complete.
        deliver(url);
    }

    void onError(const ProgressStatus& status) override
    {
        LOG(Log::PNC, "DVL::UI VMStart request failed, error %u: %s", status.code, status.text.c_str());
        deliver(std::string());
    }

private:
    void deliver(const std::string& url)
    {
        // The step captures the action and not the request, so it does not depend on the request
        // still being there.
        RefObj::Ptr<VoiceMessageStartAction> action = m_action;
        postUICall([action, url](NetClient&, uint32_t) { action->onUploadURL(url); });
    }

    RefObj::Ptr<VoiceMessageStartAction> m_action;
};

} // namespace

VoiceMessageStartAction::VoiceMessageStartAction(AChat* chat, VoiceStreamSender* sender, uint32_t mode)
    : ChatAction(chat, NAME), m_sender(retain(sender)), m_mode(mode)
{
    // This must happen before doExec, which reads the UUID that setChat makes. As setChat asserts
    // the UI thread, the action has to be constructed there.
    if (sender && chat)
        sender->observer()->setChat(*chat, mode == 1);
}

VoiceMessageStartAction::~VoiceMessageStartAction() = default;

void VoiceMessageStartAction::doExec(BaseChat& core)
{
    ASSERT_ON(chat() ? chat()->uiThread() : ASIO::OwnerThread::unclaimed());
    AChat* owner = chat();
    if (!owner || !m_sender)
        return;
    // The same UUID as in the pending message, if there is one.
    const std::string uuid = m_sender->observer()->uuid();
    auto* request = new VMStartRequest(*owner->netClient(), owner->persona() ? owner->persona()->clientNumber() : 0,
                                       startPacket(*owner, core.getTag(), m_mode, uuid), *this);
    request->send();
}

void VoiceMessageStartAction::onUploadURL(const std::string& url)
{
    ASSERT_ON(chat() ? chat()->uiThread() : ASIO::OwnerThread::unclaimed());
    // Cancelling without a URL opens no connection, as the sender has no address to send a DELETE
    // to; it still takes the pending message away.
    if (m_sender) {
        if (url.empty())
            m_sender->cancel();
        else
            m_sender->setUploadURL(url);
    }
    postCompleted();
}

} // namespace DVL::UI
