/*
 * Tells the client that the upload URLs are known and then looks them up by entry index, without
 * sending any data itself. Both lookups share one search that differs only in the preview flag.
 */
#include "DVL/UI/Attachments/ExternalAttachmentUploader.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {
// Lives as long as the program, so slotURL can return a reference to it when nothing matches.
const std::string kNone;
}

void ExternalAttachmentUploader::onSlotsReady()
{
    ASSERT_ON(netClient() ? netClient()->uiThread(clientNumber()) : ASIO::OwnerThread::unclaimed());
    LOG(Log::INF, "DVL::UI ExternalAttachmentUploader[%p] ready for upload data", static_cast<void*>(this));
    // The value counts slots, not entries: an entry with both a file and a preview counts twice.
    netClient()->notifyUploaderReady(*this, slots().size());
}

const std::string& ExternalAttachmentUploader::slotURL(uint32_t index, bool preview) const
{
    for (const Slot& slot : slots())
        if (slot.index == index && slot.preview == preview)
            return slot.url;
    LOG(Log::PNC, preview ? "DVL::UI slot for preview %u not found" : "DVL::UI slot for file %u not found", index);
    return kNone;
}

const std::string& ExternalAttachmentUploader::previewSlotURL(uint32_t index) const
{
    ASSERT_ON(netClient() ? netClient()->uiThread(clientNumber()) : ASIO::OwnerThread::unclaimed());
    return slotURL(index, true);
}

const std::string& ExternalAttachmentUploader::fileSlotURL(uint32_t index) const
{
    ASSERT_ON(netClient() ? netClient()->uiThread(clientNumber()) : ASIO::OwnerThread::unclaimed());
    return slotURL(index, false);
}

} // namespace DVL::UI
