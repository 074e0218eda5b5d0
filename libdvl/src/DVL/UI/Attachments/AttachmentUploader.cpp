#include "DVL/UI/Attachments/AttachmentUploader.h"

#include "Log/Log.h"

namespace DVL::UI {

void AttachmentUploader::abort()
{
    LOG(Log::DBG, "DVL::UI abort uploader %p for key %lu", static_cast<void*>(this), m_key);
}

} // namespace DVL::UI
