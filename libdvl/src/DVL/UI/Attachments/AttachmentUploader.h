#pragma once
// DVL::UI::AttachmentUploader: brings the files and preview images of one
// outgoing message to the service, keeps the message's attachment meta
// current (a status per file, storage ids, publish URIs) and ends the
// message's upload transaction with the finished meta.
//
// AChat::sendMessage makes one per message with files through
// create() (the kind picks the class: 2 resumable uploads to server slots,
// 3 the application uploads to server slots, else the storage client) and
// calls prepare(), which builds the meta; when the message fits, it files
// the uploader with the client (NetClient::addUploader) and calls start(),
// which starts the kind's work (doStart). The kinds
// report each item through the progress and result operations and end with
// commitAsOK or commitAsFail; slot kinds may also end when the server
// approves the message. An uploader stays pending until then, and leaving
// that state takes it out of its client's map.
//
// AttachmentUploaderWithSlots: the kinds that get one upload URL per item
// ("slot") from the server: the message goes out with "upload-slot:<n>" SIDs
// and the server's answer lists the URLs (onSlotsInfo).
//
// Slot URLs are pre-signed: logs show them without their query.
//
// Thread: UI thread (of the client of its client number).
// Ownership: reference counted; the client's UploadersMap holds one
// reference while it is pending, posted steps hold one each.

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL::UI {

class AMessage;
class NetClient;
class SendMessageRequest;
class TransactionAction;

class AttachmentUploader : public RefObj
{
public:
    // The uploader kinds of SendMessageRequest::uploaderKind.
    enum Kind : uint32_t { KindStorage = 1, KindResumable = 2, KindExternal = 3 };

    // One file of the message, with its preview.
    struct Entry
    {
        std::string filePath;    // local path or URL
        std::string previewPath; // local path or URL; empty: no preview
        std::string name;
        uint32_t kind = 0;       // 1 file, 2 image, 3 sound
        uint64_t totalBytes = 0; // file size + preview size
        uint64_t previewBytes = 0;
        uint64_t fileBytes = 0;
    };

    // A new uploader of the kind for the transaction's message (reference
    // count 1).
    static AttachmentUploader* create(NetClient& netClient, TransactionAction& action, uint32_t kind);
    ~AttachmentUploader() override;

    // Builds the meta and the entries from the request's attachments and
    // hands the pending meta to the transaction; start() then starts the
    // upload (the message may be refused in between, with nothing stored).
    void prepare(const SendMessageRequest& request);
    void start();

    // ---- results of single items (the kinds; the application for kind 3)
    void previewProgress(uint32_t index, uint64_t bytes);
    void fileProgress(uint32_t index, uint64_t bytes);
    void previewDone(uint32_t index, const std::string& sid, const std::string& publishURI);
    void fileDone(uint32_t index, const std::string& sid, const std::string& publishURI);
    // Tells the client of a failure; changes nothing.
    void reportFailure(uint32_t code, int32_t subcode, const std::string& text);
    void commitAsOK();
    // Marks every file (allFiles) or every file not ready as failed.
    void commitAsFail(bool commitTransaction, bool allFiles);
    // Writes the meta; ends the transaction (commitTransaction) or only
    // changes the local message; then the uploader is finished.
    void commit(bool commitTransaction);

    // ---- from the transaction, the chat and the server
    // The server's answer to the slot request (slot kinds).
    virtual void onSlotsInfo(const std::string& text);
    // The message request failed.
    void abort();
    // The server has the finished message.
    void onMessageApproved();
    // The server reports that the upload of a message failed.
    virtual void onUploadFailedEvent(const std::string& messageUuid);

    // Stops the transfer without committing anything.
    virtual void stop() = 0;
    // The upload URLs of kind 3 (empty for the other kinds).
    virtual const std::string& previewSlotURL(uint32_t index) const;
    virtual const std::string& fileSlotURL(uint32_t index) const;

    // ---- accessors
    NetClient* netClient() const noexcept { return m_netClient.get(); }
    TransactionAction* transaction() const noexcept { return m_action.get(); }
    AMessage* message() const noexcept;
    // 0 for the main client, else the second client's number.
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    // The message's time-stamp key the uploader is filed under.
    uint64_t key() const noexcept { return m_key; }
    void setKey(uint64_t key) noexcept { m_key = key; }
    const AttachmentMessage& meta() const noexcept { return m_meta; }
    const std::vector<Entry>& entries() const noexcept { return m_entries; }
    uint64_t totalBytes() const noexcept { return m_totalBytes; }
    const std::string& failedFilePath() const noexcept { return m_failedFilePath; }
    bool isPending() const noexcept { return m_pending; }

    // Whether a path is a URL item ("http://" or "https://", any case).
    static bool isURL(const std::string& path) noexcept;

protected:
    AttachmentUploader(NetClient* netClient, uint32_t clientNumber, TransactionAction* action);

    // Starts the kind's work at the end of prepare.
    virtual void doStart() = 0;
    // The uploader stopped being pending.
    virtual void onFinished() {}

    void setFailedFilePath(const std::string& path) { m_failedFilePath = path; }
    std::string metaText() const;
    bool validIndex(uint32_t index) const;

    AttachmentMessage m_meta;
    std::vector<Entry> m_entries;

private:
    // The end of being pending: out of the client's map, activity off,
    // onFinished.
    void finish();

    RefObj::Ptr<NetClient> m_netClient;
    RefObj::Ptr<TransactionAction> m_action;
    const uint32_t m_clientNumber;
    uint64_t m_key = 0;
    uint64_t m_totalBytes = 0;
    bool m_pending = true;
    std::string m_failedFilePath;
};

// The kinds that get their upload URLs from the server (2 and 3).
class AttachmentUploaderWithSlots : public AttachmentUploader
{
public:
    struct Slot
    {
        uint32_t index = 0;   // of the entry and the meta's file record
        bool preview = false; // the entry's preview, else its file
        std::string path;     // local path
        std::string url;      // the server's upload URL; empty until the reply
    };

    void onSlotsInfo(const std::string& text) override;

    const std::vector<Slot>& slots() const noexcept { return m_slots; }
    bool isWaiting() const noexcept { return m_waiting; }

protected:
    using AttachmentUploader::AttachmentUploader;

    // Posts the slot assignment, so that it runs after prepare has returned
    // and the chat has queued the transaction.
    void doStart() override;
    // The URLs of every slot are known.
    virtual void onSlotsReady() = 0;

    std::vector<Slot> m_slots;

private:
    void assignSlots();
    void acceptSlots(const std::string& text);

    bool m_waiting = false;
};

} // namespace DVL::UI
