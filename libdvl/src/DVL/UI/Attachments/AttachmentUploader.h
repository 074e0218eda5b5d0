#pragma once
// DVL::UI::AttachmentUploader: brings the files of one message to the
// storage service. Until the uploaders are built this is the interface the
// client model uses: the client number that selects which UI client hears
// of it, the message key it is filed under, abort, and what the message's
// upload transaction tells a slot uploader (AttachmentUploaderWithSlots).
//
// Thread: UI thread. Ownership: reference counted; held by its client's
// UploadersMap while it runs.

#include "RefObj.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class AttachmentUploader : public RefObj
{
public:
    explicit AttachmentUploader(uint32_t clientNumber = 0, uint64_t key = 0) : m_clientNumber(clientNumber), m_key(key)
    {
    }

    // 0 for the main client, else the second client's id.
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    // The message's local key, replaced by the server's on approval.
    uint64_t key() const noexcept { return m_key; }
    void setKey(uint64_t key) noexcept { m_key = key; }
    // Stops every transfer; the uploader reports nothing afterwards.
    virtual void abort();
    // The upload slots the service gave (a JSON text) for the message.
    virtual void onSlotsInfo(const std::string& slots) {}
    // The service accepted the message that carries the attachments.
    virtual void onMessageApproved() {}
    // The service gave the upload up (user event 109).
    virtual void onUploadFailedEvent(const std::string& messageUuid) {}

private:
    const uint32_t m_clientNumber;
    uint64_t m_key;
};

// The uploader kind that obtains upload slots from the service; only this
// kind hears of slots, approval and aborts from the transaction.
class AttachmentUploaderWithSlots : public AttachmentUploader
{
public:
    using AttachmentUploader::AttachmentUploader;
};

} // namespace DVL::UI
