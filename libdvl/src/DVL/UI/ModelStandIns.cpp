#include "DVL/UI/ModelStandIns.h"

#include "DVL/ListenerRecords.h"
#include "Log/Log.h"

namespace DVL::UI {

void AUsersList::createMe(uint64_t account) { m_me = makeRef<AUser>(account); }

AUser* AUsersList::findOrCreateUser(uint64_t uid, int mode)
{
    RefObj::Ptr<AUser>& user = m_users[uid];
    if (!user)
        user = makeRef<AUser>(uid);
    return user.get();
}

APersonalInvite::APersonalInvite(NetClient&, const PersonalInviteRecord& invite) : m_uuid(invite.text40) {}

void UploadersMap::add(uint64_t key, AttachmentUploader* uploader) { m_uploaders[key] = uploader; }

AttachmentUploader* UploadersMap::find(uint64_t key) const
{
    auto it = m_uploaders.find(key);
    if (it != m_uploaders.end())
        return it->second.get();
    LOG(Log::WRN, "uploader with key %lu not found", key);
    return nullptr;
}

bool UploadersMap::remove(AttachmentUploader* uploader)
{
    for (auto it = m_uploaders.begin(); it != m_uploaders.end(); ++it)
        if (it->second.get() == uploader) {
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
