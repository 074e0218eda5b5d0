#pragma once
// DVL::UI::VQAttachmentUploader: the uploader of every message whose
// uploader kind is neither 2 nor 3 (the default, 1): it stores each preview
// and file, one after another, through the storage client and records the
// file SID and publish URI the service returns in the message's meta. URL
// items are recorded as they are. Everything stored: commitAsOK; a storage
// upload that fails: commitAsFail, and the items after it are not tried.
//
// VQUploader is the storage upload of one item; its hooks run on the
// network thread and post their steps to the UI thread, where they act
// only while the VQUploader still has its owner (detach clears it).
//
// Thread: UI thread (the VQUploader's hooks: network thread).
// Ownership: as every uploader; it holds its current VQUploader, which
// holds no reference back.

#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "STQ7V/SCUploader.h"

#include <cstdint>
#include <string>

namespace DVL::UI {

class VQAttachmentUploader : public AttachmentUploader
{
public:
    class VQUploader : public STQ7V::SCUploader
    {
    public:
        VQUploader(NetClient& netClient, const STQ7V::StorageInfo& info, VQAttachmentUploader& owner, uint64_t size);
        ~VQUploader() override;

        // UI thread: forgets the owner and closes the loader.
        void detach();
        VQAttachmentUploader* owner() const noexcept { return m_owner; }

        // The bytes of the item in a multipart body of contentLength bytes
        // of which sent have gone out, for an item of itemSize bytes: the
        // body's framing counts first, the result is at most the item's size.
        static uint64_t itemProgress(uint64_t sent, int64_t contentLength, uint64_t itemSize) noexcept;

    protected:
        void onUploadError(unsigned kind, int code, const std::string& text) override;
        void onUploadStateChanged(uint32_t previous) override;
        void onUploadProgress(uint64_t sent) override;

    private:
        // Posts fn to the UI thread; it runs while the client and the owner
        // are there, holding the owner.
        void postToOwner(std::function<void(VQAttachmentUploader&)> fn);

        RefObj::Ptr<NetClient> m_netClient;
        VQAttachmentUploader* m_owner; // UI thread
        const uint64_t m_size;
    };

    VQAttachmentUploader(NetClient& netClient, uint32_t clientNumber, TransactionAction& action);
    ~VQAttachmentUploader() override;

    void stop() override { releaseCurrent(); }

    uint32_t entryIndex() const noexcept { return m_index; }
    bool inPreviewPhase() const noexcept { return m_previewPhase; }
    VQUploader* current() const noexcept { return m_current.get(); }

protected:
    void doStart() override { uploadCurrent(); }

private:
    void uploadCurrent();
    void releaseCurrent();
    void postNextFile();
    void startUpload(const std::string& path, const std::string& name, uint64_t size);
    void onStorageState(VQUploader& upload, uint32_t current, uint32_t previous);

    RefObj::Ptr<VQUploader> m_current;
    uint32_t m_index = 0;
    bool m_previewPhase = true;
};

} // namespace DVL::UI
