/*
 * Walks the entries of a message with an index and a phase, preview before file, and uploads or
 * records one item per step. uploadCurrent acts on the present position; onStorageState moves on
 * after a finished upload, postNextFile after a URL item, and both lead back to uploadCurrent
 * until the index passes the last entry. Storage hooks reach the walk through postToOwner, so
 * index, phase and owner are touched on the UI thread. An upload is detached before the next one
 * starts, which keeps its late steps from being counted for another item.
 */
#include "DVL/UI/Attachments/VQAttachmentUploader.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

// ---- VQUploader (storage upload of one item) -----------------------------------

VQAttachmentUploader::VQUploader::VQUploader(NetClient& netClient, const STQ7V::StorageInfo& info,
                                             VQAttachmentUploader& owner, uint64_t size)
    : SCUploader(netClient.io(), info), m_netClient(retain(&netClient)), m_owner(&owner), m_size(size)
{
}

VQAttachmentUploader::VQUploader::~VQUploader() = default;

// The owner is cleared before the close is asked for, so steps already posted, and those the close
// brings about, find none and do nothing.
void VQAttachmentUploader::VQUploader::detach()
{
    m_owner = nullptr;
    postClose();
}

uint64_t VQAttachmentUploader::VQUploader::itemProgress(uint64_t sent, int64_t contentLength,
                                                        uint64_t itemSize) noexcept
{
    // An unknown (zero or negative) content length counts as no framing. Example: a body of 1200
    // bytes for an item of 1000 has 200 bytes of framing, so 150 sent gives 0, 700 gives 500 and
    // 1200 gives 1000.
    const uint64_t length = contentLength > 0 ? static_cast<uint64_t>(contentLength) : 0;
    if (itemSize < length) {
        const uint64_t framing = length - itemSize;
        if (sent <= framing)
            return 0;
        sent -= framing;
    }
    return std::min(sent, itemSize);
}

void VQAttachmentUploader::VQUploader::postToOwner(std::function<void(VQAttachmentUploader&)> fn)
{
    if (!m_netClient->client())
        return;
    // The step holds the upload, so it can still ask for m_owner after the owner has let the
    // upload go.
    RefObj::Ptr<VQUploader> self = retain(this);
    m_netClient->uix_safePost2UI(0, [self, fn = std::move(fn)](NetClient&, uint32_t) {
        if (!self->m_owner)
            return;
        // Holds the owner while fn runs, since fn may commit the message and so drop other
        // references to it.
        RefObj::Ptr<VQAttachmentUploader> owner = retain(self->m_owner);
        fn(*owner);
    });
}

void VQAttachmentUploader::VQUploader::onUploadProgress(uint64_t sent)
{
    const uint64_t bytes = itemProgress(sent, contentLength(), m_size);
    if (bytes == 0)
        return;
    // Phase and index are read when the step runs. They still belong to this upload, because the
    // walk moves on and detaches it within one UI step.
    postToOwner([bytes](VQAttachmentUploader& owner) {
        if (owner.m_previewPhase)
            owner.previewProgress(owner.m_index, bytes);
        else
            owner.fileProgress(owner.m_index, bytes);
    });
}

void VQAttachmentUploader::VQUploader::onUploadStateChanged(uint32_t previous)
{
    // The state is read here, on the network thread, as it may have changed again by the time the
    // posted step runs.
    const uint32_t current = uploadState();
    RefObj::Ptr<VQUploader> self = retain(this);
    postToOwner([self, current, previous](VQAttachmentUploader& owner) {
        owner.onStorageState(*self, current, previous);
    });
}

void VQAttachmentUploader::VQUploader::onUploadError(unsigned kind, int code, const std::string& text)
{
    // The answer's data is logged with an explicit length, at most 2048 bytes, so it needs no
    // terminating zero.
    const Utils::Buffer& data = readBuffer();
    LOG(Log::FLT, "DVL::UI::VQAttachmentUploader[%p] fail %u, %i: %s. Data: [%.*s]", static_cast<void*>(this), kind,
        code, text.c_str(), static_cast<int>(std::min<uint32_t>(data.size(), 2048)), data.data());
    postToOwner([kind, code, text](VQAttachmentUploader& owner) { owner.reportFailure(kind, code, text); });
}

// ---- VQAttachmentUploader --------------------------------------------------------

VQAttachmentUploader::VQAttachmentUploader(NetClient& netClient, uint32_t clientNumber, TransactionAction& action)
    : AttachmentUploader(&netClient, clientNumber, &action)
{
}

VQAttachmentUploader::~VQAttachmentUploader()
{
    // A failed upload is kept until now; its late steps find no owner.
    if (m_current)
        m_current->detach();
}

void VQAttachmentUploader::releaseCurrent()
{
    if (!m_current)
        return;
    m_current->detach();
    m_current.reset();
}

void VQAttachmentUploader::uploadCurrent()
{
    ASSERT_ON(netClient()->uiThread(clientNumber()));
    releaseCurrent();
    // Past the last entry everything is stored; a message without entries gets here at once.
    if (m_index >= m_entries.size()) {
        commitAsOK();
        return;
    }
    const Entry& entry = m_entries[m_index];
    // Entries and meta items share one index, so the meta must have an item for each entry.
    const AttachmentMessage::Item& item = m_meta.items[m_index];
    if (m_previewPhase && !entry.previewPath.empty()) {
        if (isURL(entry.previewPath)) {
            LOG(Log::INF, "DVL:: use preview [%s] URL [%s]", entry.name.c_str(), entry.previewPath.c_str());
            previewDone(m_index, std::string(), entry.previewPath);
            postNextFile();
        } else {
            LOG(Log::INF, "DVL:: start upload preview [%s] [%s]", entry.name.c_str(), entry.previewPath.c_str());
            startUpload(entry.previewPath, entry.name, item.preview.size);
        }
        return;
    }
    // Reached in the file phase, or at once for an entry without a preview path; the phase must
    // say "file" before progress or completion is recorded.
    m_previewPhase = false;
    if (isURL(entry.filePath)) {
        LOG(Log::INF, "DVL:: use attachment [%s] URL [%s]", entry.name.c_str(), entry.filePath.c_str());
        fileDone(m_index, std::string(), entry.filePath);
        postNextFile();
        return;
    }
    LOG(Log::INF, "DVL:: start upload attachment [%s] [%s]", entry.name.c_str(), entry.filePath.c_str());
    startUpload(entry.filePath, entry.name, item.size);
}

// Moves the position first, then posts the next step instead of calling uploadCurrent, so a long
// run of URL items does not nest calls.
void VQAttachmentUploader::postNextFile()
{
    if (m_previewPhase) {
        m_previewPhase = false;
    } else {
        ++m_index;
        m_previewPhase = true;
    }
    RefObj::Ptr<VQAttachmentUploader> self = retain(this);
    netClient()->uix_safePost2UI(clientNumber(), [self](NetClient&, uint32_t) {
        if (self->isPending())
            self->uploadCurrent();
    });
}

void VQAttachmentUploader::startUpload(const std::string& path, const std::string& name, uint64_t size)
{
    releaseCurrent();
    if (clientNumber() != 0) {
        LOG(Log::PNC, "DVL::UI VQAttachmentUploader is not compatable with Client2");
        return;
    }
    AClient* client = netClient()->client();
    if (!client)
        return;
    // The size is the one the meta gives for this item; itemProgress uses it to take the framing
    // off.
    m_current.attach(new VQUploader(*netClient(), client->storageInfo(), *this, size));
    m_current->start(path, name);
}

void VQAttachmentUploader::onStorageState(VQUploader& upload, uint32_t current, uint32_t previous)
{
    LOG(Log::DBG, "DVL::UI::VQAttachmentUploader[%p] state changed %u => %u", static_cast<void*>(this), previous,
        current);
    // Index and phase stay where they are, so the walk ends at the failed item.
    if (current == STQ7V::SCUploader::FAILED) {
        commitAsFail(true, false);
        return;
    }
    if (current != STQ7V::SCUploader::DONE || &upload != m_current.get())
        return;
    // SID and URI are read before uploadCurrent releases this upload. With one entry that has a
    // preview the walk goes preview 0, file 0, index 1, commit.
    if (m_previewPhase) {
        previewDone(m_index, upload.fileSID(), upload.publishURI());
        m_previewPhase = false;
    } else {
        fileDone(m_index, upload.fileSID(), upload.publishURI());
        ++m_index;
        m_previewPhase = true;
    }
    uploadCurrent();
}

} // namespace DVL::UI
