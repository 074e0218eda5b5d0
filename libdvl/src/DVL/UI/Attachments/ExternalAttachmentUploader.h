#pragma once
// DVL::UI::ExternalAttachmentUploader: the slot uploader (kind 3) whose data
// the application sends itself. Once the server's slot URLs are known the
// client hears onUploaderReady; the application reads previewSlotURL and
// fileSlotURL, uploads, and reports through the progress and result
// operations of AttachmentUploader, ending with commitAsOK or commitAsFail.
//
// Thread: UI thread. Ownership: as every uploader.

#include "DVL/UI/Attachments/AttachmentUploader.h"

namespace DVL::UI {

class ExternalAttachmentUploader : public AttachmentUploaderWithSlots
{
public:
    ExternalAttachmentUploader(NetClient& netClient, uint32_t clientNumber, TransactionAction& action)
        : AttachmentUploaderWithSlots(&netClient, clientNumber, &action)
    {
    }

    void stop() override {}
    // The upload URL of entry index's preview / file; empty (and logged)
    // when it has none.
    const std::string& previewSlotURL(uint32_t index) const override;
    const std::string& fileSlotURL(uint32_t index) const override;

protected:
    void onSlotsReady() override;

private:
    const std::string& slotURL(uint32_t index, bool preview) const;
};

} // namespace DVL::UI
