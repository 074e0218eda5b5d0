#pragma once
// DVL::UI::TransactionAction: sends a message whose attachment files are
// still being uploaded. Between the chat's queue, the message's uploader
// (which reports the attachment meta as the uploads progress and when they
// end) and the service, it sends either a chat transaction (the message as
// it will be together with the message as it shows meanwhile) or the plain
// message; with notify it tells the chat's members about the upload
// through "upload" notifications that carry its UUID.
//
// Thread: UI thread. Ownership: as every chat action (ChatAction.h); it
// holds its message.

#include "DVL/ChatRequests.h"
#include "DVL/UI/Chats/ChatAction.h"
#include "Utils/SharedString.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AttachmentUploaderWithSlots;

class TransactionAction : public ChatMessageAction
{
public:
    static const char NAME[];

    TransactionAction(AChat* chat, AMessage* message, bool notify);

    // The uploader prepared the message: its display text (the files'
    // names), its attachment meta, and the meta it shows while the uploads
    // run. Nothing is sent.
    void setPendingMessage(const std::string& displayText, const std::string& meta, const std::string& pendingMeta);
    // The uploads ended (or were aborted) with this final meta.
    void commit(const std::string& meta, bool success);
    // A slot uploader knows the final meta: the message goes with a new
    // UUID and asks for upload slots.
    void updateMessageMeta(const std::string& meta);
    void onUploadProgress(uint64_t completed, uint64_t total);

    void doExec(BaseChat& core) override;
    // Why the message, as the next send would write it with what it holds
    // now, is larger than the service reads; empty when it fits.
    std::string tooLargeToSend() const;
    bool approveByHistory(const MessageInfo& message) override;

    const std::string& uuid() const noexcept { return m_uuid; }
    const std::string& pendingMeta() const noexcept { return m_pendingMeta; }
    bool isCommitted() const noexcept { return m_committed; }
    bool isReady() const noexcept { return m_ready; }

    // Whole seconds of the clock that spaces the progress notifications.
    using Clock = uint32_t (*)();
    static void setClock(Clock clock);

private:
    // Whether the next send is the message alone (else a transaction of
    // full with the message as it shows meanwhile, made by transactionOf).
    bool goesAlone() const;
    ChatTransaction transactionOf(const RefObj::Ptr<ChatMessage>& full) const;
    // The message fails for this reason; a slot upload stops.
    void abandon(const std::string& reason);
    // Registers onStatus for the next send; its request number.
    uint32_t createStatusCallback();
    void onStatus(const ProgressStatus& status);
    // Whether nothing is left to send: the action then ends.
    void finishIfDone();
    AttachmentUploaderWithSlots* slotUploader() const;
    void notifyUpload(const char* status);

    Utils::SharedString m_sentMeta;
    Utils::SharedString m_sentPendingMeta;
    std::string m_pendingMeta;
    bool m_notify;
    bool m_committed = false;
    bool m_ready = false;
    // The service's code of the last answer when it refused the send (0:
    // the last answer was no refusal); the end of the action reports it.
    uint32_t m_refusedCode = 0;
    std::string m_refusedReason;
    uint32_t m_lastProgressTime = 0;
    std::string m_uuid;
};

} // namespace DVL::UI
