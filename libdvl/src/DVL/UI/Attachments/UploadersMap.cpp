#include "DVL/UI/Attachments/UploadersMap.h"

#include "Log/Log.h"

namespace DVL::UI {

void UploadersMap::add(AttachmentUploader& uploader) { m_uploaders[uploader.key()] = &uploader; }

AttachmentUploader* UploadersMap::find(uint64_t key) const
{
    auto it = m_uploaders.find(key);
    if (it != m_uploaders.end())
        return it->second.get();
    LOG(Log::WRN, "uploader with key %lu not found", key);
    return nullptr;
}

void UploadersMap::remap(uint64_t newKey, uint64_t oldKey)
{
    auto it = m_uploaders.find(oldKey);
    if (it == m_uploaders.end()) {
        LOG(Log::WRN, "uploader with key %lu not found", oldKey);
        return;
    }
    RefObj::Ptr<AttachmentUploader> uploader = std::move(it->second);
    m_uploaders.erase(it);
    uploader->setKey(newKey);
    m_uploaders[newKey] = std::move(uploader);
}

bool UploadersMap::remove(AttachmentUploader& uploader)
{
    for (auto it = m_uploaders.begin(); it != m_uploaders.end(); ++it)
        if (it->second.get() == &uploader) {
            m_uploaders.erase(it);
            return true;
        }
    return false;
}

void UploadersMap::clear()
{
    auto uploaders = std::move(m_uploaders);
    m_uploaders.clear();
    for (auto& [key, uploader] : uploaders)
        uploader->abort();
}

} // namespace DVL::UI
