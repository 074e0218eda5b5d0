/*
 * Files each uploader under the key it carries itself, and keeps the two in step: add reads the
 * key from the uploader, and remap changes that key before it files the uploader again through
 * add. Both can therefore push out another uploader that held the key, which is then stopped.
 */
#include "DVL/UI/Attachments/UploadersMap.h"

#include "Log/Log.h"

namespace DVL::UI {

void UploadersMap::add(AttachmentUploader& uploader)
{
    ASSERT_ON(m_thread);
    LOG(Log::DBG, "DVL::UI AttachmentUploader[%p] added to map with key %lu", static_cast<void*>(&uploader),
        uploader.key());
    // Keys of live messages do not repeat; one that does displaces the
    // uploader filed before, which is stopped rather than left running
    // without a place.
    RefObj::Ptr<AttachmentUploader>& slot = m_uploaders[uploader.key()];
    RefObj::Ptr<AttachmentUploader> displaced = std::move(slot);
    slot = &uploader;
    // The slot is already filled here, so a stop that looks the key up finds the new uploader.
    // Adding the same uploader twice stops nothing.
    if (displaced && displaced.get() != &uploader)
        displaced->stop();
}

AttachmentUploader* UploadersMap::find(uint64_t key) const
{
    ASSERT_ON(m_thread);
    auto it = m_uploaders.find(key);
    if (it != m_uploaders.end())
        return it->second.get();
    LOG(Log::DBG, "DVL::UI uploader with key %lu not found", key);
    return nullptr;
}

void UploadersMap::remap(uint64_t newKey, uint64_t oldKey)
{
    ASSERT_ON(m_thread);
    auto it = m_uploaders.find(oldKey);
    if (it == m_uploaders.end())
        return;
    // Takes over the map's reference, so that the uploader outlives the erase until add files it
    // again.
    RefObj::Ptr<AttachmentUploader> uploader = std::move(it->second);
    LOG(Log::DBG, "DVL::UI AttachmentUploader[%p] remap from %lu to %lu", static_cast<void*>(uploader.get()), oldKey,
        newKey);
    m_uploaders.erase(it);
    uploader->setKey(newKey);
    add(*uploader);
}

bool UploadersMap::remove(AttachmentUploader& uploader)
{
    ASSERT_ON(m_thread);
    auto it = m_uploaders.find(uploader.key());
    // The key alone is not enough: an uploader displaced by add still carries its key and must not
    // take out its successor.
    if (it == m_uploaders.end() || it->second.get() != &uploader) {
        LOG(Log::PNC, "DVL::UI uploader %lu not found", uploader.key());
        return false;
    }
    LOG(Log::DBG, "DVL::UI uploader with key %lu removed from map", uploader.key());
    m_uploaders.erase(it);
    return true;
}

void UploadersMap::clear()
{
    // The map is emptied before the first stop, so a stop that reaches back into it cannot disturb
    // the loop.
    auto uploaders = std::move(m_uploaders);
    m_uploaders.clear();
    for (auto& [key, uploader] : uploaders)
        uploader->stop();
}

} // namespace DVL::UI
