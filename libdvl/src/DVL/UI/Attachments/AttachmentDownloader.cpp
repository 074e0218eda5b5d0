#include "DVL/UI/Attachments/AttachmentDownloader.h"

#include "Log/Log.h"

namespace DVL::UI {

void AttachmentDownloader::cancel()
{
    LOG(Log::DBG, "DVL::UI cancel downloader %p %lu %i", static_cast<void*>(this), m_messageId, m_index);
}

} // namespace DVL::UI
