// The attachment uploader's common part (meta, entries, results, commit)
// and the slot negotiation of the slot kinds.

#include "DVL/UI/Attachments/AttachmentUploader.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Attachments/DVLAttachmentUploader.h"
#include "DVL/UI/Attachments/ExternalAttachmentUploader.h"
#include "DVL/UI/Attachments/VQAttachmentUploader.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Exception.h"
#include "JSON/Array.h"
#include "JSON/Object.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "Utils/functions.h"

#include <memory>

namespace DVL::UI {

namespace {

// Turns the attachments of a send request into entries and meta items, then follows the upload
// until the message is done or failed. prepare must run before start, because it fills m_entries
// and m_meta.items together and the later calls use one index for both. Results change the
// statuses and storage ids in the meta, and commit renders that meta and hands it to the
// transaction or sets it on the local message. The end of the pending state goes through finish,
// whichever of commit or onMessageApproved leads there. The slot part gives each local file or
// preview a number, publishes those numbers in the meta and waits for a JSON answer with one URL
// per number.
const std::string kEmpty;

// A URL item can't be measured here, so the size given by the request is used. A local path is
// measured on disk and the given size is ignored; a result of zero or below counts as 0 bytes.
uint64_t itemSize(const std::string& path, uint64_t given)
{
    if (AttachmentUploader::isURL(path))
        return given;
    const int64_t size = Utils::fileSize(path.c_str());
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The text as it may be logged: every URL query in it (a pre-signed
// upload URL's signature) cut off up to the next quote or blank.
std::string withoutQueries(const std::string& text)
{
    // The blank or quote that ends a query is itself kept, because inQuery is cleared before the
    // character is tested. For example {"url":"a?x=1","id":0} becomes {"url":"a","id":0}, so the
    // log still shows the shape of the answer.
    std::string out;
    out.reserve(text.size());
    bool inQuery = false;
    for (const char c : text) {
        if (c == '?')
            inQuery = true;
        else if (c == '"' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
            inQuery = false;
        if (!inQuery)
            out.push_back(c);
    }
    return out;
}

} // namespace

// ---- AttachmentUploader ---------------------------------------------------

AttachmentUploader* AttachmentUploader::create(NetClient& netClient, TransactionAction& action, uint32_t kind)
{
    const AChat* chat = action.chat();
    // A chat without a persona, or no chat at all, gives client number 0, the main client.
    const uint32_t clientNumber = chat && chat->persona() ? chat->persona()->clientNumber() : 0;
    switch (kind) {
    case KindResumable:
        return new DVLAttachmentUploader(netClient, clientNumber, action);
    case KindExternal:
        return new ExternalAttachmentUploader(netClient, clientNumber, action);
    // Kinds other than 2 and 3, unknown values included, end up with the storage client.
    default:
        return new VQAttachmentUploader(netClient, clientNumber, action);
    }
}

AttachmentUploader::AttachmentUploader(NetClient* netClient, uint32_t clientNumber, TransactionAction* action)
    : m_netClient(netClient), m_action(action), m_clientNumber(clientNumber)
{
    if (netClient)
        netClient->addRef();
    if (action) {
        action->addRef();
        // The message id is the first key; setKey can replace it later.
        m_key = action->message()->id();
    }
    LOG(Log::DBG, "DVL::UI::AttachmentUploader[%p]::AttachmentUploader()", static_cast<void*>(this));
}

AttachmentUploader::~AttachmentUploader()
{
    LOG(Log::DBG, "DVL::UI::AttachmentUploader[%p]::~AttachmentUploader()", static_cast<void*>(this));
}

AMessage* AttachmentUploader::message() const noexcept { return m_action ? m_action->message() : nullptr; }

bool AttachmentUploader::isURL(const std::string& path) noexcept
{
    const Utils::EString text(path);
    return text.startsWithNoCase("http://") || text.startsWithNoCase("https://");
}

// The result is a reference, so it has to point at a string that outlives the call; kEmpty lives
// as long as the program.
const std::string& AttachmentUploader::previewSlotURL(uint32_t) const { return kEmpty; }

const std::string& AttachmentUploader::fileSlotURL(uint32_t) const { return kEmpty; }

// An empty request leaves everything untouched, and start then returns early as well. Otherwise
// each attachment adds exactly one entry, one meta item and one UploadFile, so index n means the
// same file in all three lists.
void AttachmentUploader::prepare(const SendMessageRequest& request)
{
    ASSERT_ON(m_netClient ? m_netClient->uiThread(m_clientNumber) : ASIO::OwnerThread::unclaimed());
    if (request.attachments.empty())
        return;
    // The meta has one kind for the whole set, taken from the first attachment; the entries keep
    // the kind of each file.
    m_meta.kind = request.attachments.front().kind;
    m_meta.device = m_netClient->getDeviceId();
    UploadFiles files;
    std::string names;
    for (const SendMessageRequest::Attachment& a : request.attachments) {
        const uint64_t fileSize = itemSize(a.path, a.size);
        const uint64_t previewSize = a.previewPath.empty() ? 0 : itemSize(a.previewPath, a.previewSize);
        // The entry counts file and preview together while the meta item keeps them apart. A file
        // of 1000 bytes with a preview of 200 gives totalBytes 1200, item.size 1000 and
        // preview.size 200.
        m_entries.push_back(Entry{a.path, a.previewPath, a.name, static_cast<uint32_t>(a.kind),
                                  fileSize + previewSize, 0, 0});
        AttachmentMessage::Item item;
        item.name = a.name;
        item.size = fileSize;
        item.width = a.width;
        item.height = a.height;
        item.duration = a.duration;
        item.status = AttachmentMessage::StatusPending;
        if (!a.previewPath.empty()) {
            item.preview.size = previewSize;
            item.preview.width = a.previewWidth;
            item.preview.height = a.previewHeight;
        }
        m_meta.items.push_back(std::move(item));
        // A URL item still gets an UploadFile, with an empty path, because leaving it out would
        // shift the files after it away from their entries.
        files.push_back(UploadFile{isURL(a.path) ? std::string() : a.path,
                                   a.previewPath.empty() || isURL(a.previewPath) ? std::string() : a.previewPath});
        if (!names.empty())
            names.append(", ");
        names.append(a.name);
        m_totalBytes += fileSize + previewSize;
        LOG(Log::DBG, "DVL::UI file [%s] [%s] size %lu + %lu", a.name.c_str(), a.path.c_str(), fileSize, previewSize);
    }
    // The transaction gets two finished texts, one for the pending and one for the failed state.
    // metaText renders the current statuses, so they are switched to failed for the second text
    // and must be set back to pending before the upload starts.
    const std::string pending = metaText();
    for (AttachmentMessage::Item& item : m_meta.items)
        item.status = AttachmentMessage::StatusFailed;
    const std::string failed = metaText();
    for (AttachmentMessage::Item& item : m_meta.items)
        item.status = AttachmentMessage::StatusPending;
    message()->setAppData(std::make_unique<UploaderAppData>(std::move(files)));
    m_action->setPendingMessage(names, pending, failed);
}

void AttachmentUploader::start()
{
    ASSERT_ON(m_netClient ? m_netClient->uiThread(m_clientNumber) : ASIO::OwnerThread::unclaimed());
    if (m_entries.empty())
        return;
    // finish switches the activity off under the same condition. The return for an empty entry
    // list comes first, so nothing is switched on for an uploader that has no work.
    if (m_clientNumber == 0)
        m_netClient->ioActivity(true);
    // doStart may finish the uploader, which takes it out of the client's map; this reference
    // keeps the object alive until the function returns.
    RefObj::Ptr<AttachmentUploader> self = retain(this);
    doStart();
    // When doStart has already ended the upload, the client has been told that it finished, so a
    // start notice must not follow.
    if (m_pending)
        m_netClient->notifyUploadStarted(*this, m_totalBytes);
}

// The text is empty when there is no message or when the items can't be merged into the message's
// meta. commit handles that case.
std::string AttachmentUploader::metaText() const
{
    std::string out;
    if (const AMessage* m = message())
        m_meta.toJSON(out, *m, true);
    return out;
}

bool AttachmentUploader::validIndex(uint32_t index) const
{
    if (index < m_entries.size())
        return true;
    LOG(Log::PNC, "DVL::UI::AttachmentUploader[%p] bad file index %u, have %zu", static_cast<const void*>(this), index,
        m_entries.size());
    return false;
}

// bytes is the amount reached for this preview, not an increment: reports of 100 and then 250
// leave previewBytes at 250.
void AttachmentUploader::previewProgress(uint32_t index, uint64_t bytes)
{
    if (!validIndex(index))
        return;
    m_entries[index].previewBytes = bytes;
    m_netClient->notifyUploadProgress(*this, bytes);
}

void AttachmentUploader::fileProgress(uint32_t index, uint64_t bytes)
{
    if (!validIndex(index))
        return;
    m_entries[index].fileBytes = bytes;
    m_netClient->notifyUploadProgress(*this, bytes);
}

// The index is checked against m_entries but also used on m_meta.items, which holds because
// prepare fills both to the same length. The item's status stays as it is, since a finished
// preview doesn't make the file ready.
void AttachmentUploader::previewDone(uint32_t index, const std::string& sid, const std::string& publishURI)
{
    if (!validIndex(index))
        return;
    AttachmentMessage::Item& item = m_meta.items[index];
    item.preview.sid = sid;
    item.preview.publishURI = publishURI;
    previewProgress(index, item.preview.size);
}

// Marks this one item ready and reports its full size as progress. It doesn't commit, even for the
// last file; ending the upload is left to the caller.
void AttachmentUploader::fileDone(uint32_t index, const std::string& sid, const std::string& publishURI)
{
    if (!validIndex(index))
        return;
    AttachmentMessage::Item& item = m_meta.items[index];
    item.status = AttachmentMessage::StatusReady;
    item.sid = sid;
    item.publishURI = publishURI;
    fileProgress(index, item.size);
}

void AttachmentUploader::reportFailure(uint32_t code, int32_t subcode, const std::string& text)
{
    LOG(Log::FLT, "DVL::UI::AttachmentUploader[%p] fail %u, %i: %s", static_cast<void*>(this), code, subcode,
        text.c_str());
    m_netClient->notifyUploadFailed(*this, code, subcode, text);
}

void AttachmentUploader::commitAsOK()
{
    LOG(Log::DBG, "DVL::UI::AttachmentUploader[%p] commit as OK", static_cast<void*>(this));
    // Items that were not reported through fileDone become ready too, so the caller must know that
    // the whole upload succeeded.
    for (AttachmentMessage::Item& item : m_meta.items)
        item.status = AttachmentMessage::StatusReady;
    commit(true);
}

void AttachmentUploader::commitAsFail(bool commitTransaction, bool allFiles)
{
    LOG(Log::DBG, "DVL::UI::AttachmentUploader[%p] commit as fail", static_cast<void*>(this));
    // With allFiles false, finished files keep their state: statuses 4 and 3 become 4 and 6. With
    // allFiles true both become 6.
    for (AttachmentMessage::Item& item : m_meta.items)
        if (allFiles || item.status != AttachmentMessage::StatusReady)
            item.status = AttachmentMessage::StatusFailed;
    // The failure is announced before commit, because commit goes on to finish and that ends the
    // uploader's time with the client.
    m_netClient->notifyUploadFailed(*this, 0, 0, std::string());
    commit(commitTransaction);
}

void AttachmentUploader::commit(bool commitTransaction)
{
    ASSERT_ON(m_netClient ? m_netClient->uiThread(m_clientNumber) : ASIO::OwnerThread::unclaimed());
    RefObj::Ptr<AttachmentUploader> self = retain(this);
    const std::string meta = metaText();
    // An empty item list doesn't count as ready. Statuses 4 and 4 give true, 4 and 6 give false.
    bool allReady = !m_meta.items.empty();
    for (const AttachmentMessage::Item& item : m_meta.items)
        allReady = allReady && item.status == AttachmentMessage::StatusReady;
    if (commitTransaction) {
        m_action->commit(meta, allReady);
    } else {
        // Without a transaction commit the meta is changed on the local message alone, and the
        // chat is told so that it can show the new state. An empty meta text leaves shared
        // unassigned.
        AMessage* m = message();
        Utils::SharedString shared;
        if (!meta.empty())
            shared.assign(meta.data(), static_cast<int32_t>(meta.size()));
        m->setMeta(shared);
        if (AChat* chat = m_action->chat())
            chat->onMessageChanged(m, true);
    }
    // The meta has been written by this point even for an uploader that is no longer pending. The
    // test keeps finish from running twice, which would notify the client and switch the activity
    // off a second time.
    if (!m_pending) {
        LOG(Log::PNC, "DVL::UI try commit not pending AttachmentUploader %p", static_cast<void*>(this));
        return;
    }
    finish();
}

void AttachmentUploader::finish()
{
    RefObj::Ptr<AttachmentUploader> self = retain(this);
    // Cleared before the notifications, so that a call to abort or onMessageApproved made from one
    // of them finds nothing left to end.
    m_pending = false;
    m_netClient->notifyUploaderFinished(*this);
    if (m_clientNumber == 0)
        m_netClient->ioActivity(false);
    onFinished();
}

void AttachmentUploader::onSlotsInfo(const std::string&)
{
    LOG(Log::PNC, "DVL::UI::AttachmentUploader[%p] ignore slots info: no slot uploader", static_cast<void*>(this));
}

void AttachmentUploader::abort()
{
    // The request itself failed, so there is no transaction to commit; the failure is written to
    // the local message.
    if (m_pending)
        commitAsFail(false, true);
}

void AttachmentUploader::onMessageApproved()
{
    ASSERT_ON(m_netClient ? m_netClient->uiThread(m_clientNumber) : ASIO::OwnerThread::unclaimed());
    if (!m_pending)
        return;
    LOG(Log::EVT, "DVL::UI::AttachmentUploader[%p] message approved", static_cast<void*>(this));
    // No commit here: the server already has the finished message, so the meta and the statuses
    // stay as they are.
    finish();
}

void AttachmentUploader::onUploadFailedEvent(const std::string& messageUuid)
{
    ASSERT_ON(m_netClient ? m_netClient->uiThread(m_clientNumber) : ASIO::OwnerThread::unclaimed());
    if (!m_pending)
        return;
    const AMessage* m = message();
    const std::string own = m ? m->uuid() : std::string();
    // The event names a message by its uuid. One for another message is logged and leaves this
    // upload running.
    if (own == messageUuid) {
        LOG(Log::FLT, "DVL::UI::AttachmentUploader[%p] receive upload failed event", static_cast<void*>(this));
        commitAsFail(false, true);
        return;
    }
    LOG(Log::WRN, "DVL::UI::AttachmentUploader[%p] ignore upload failed for message [%s] have [%s]",
        static_cast<void*>(this), messageUuid.c_str(), own.c_str());
}

// ---- AttachmentUploaderWithSlots --------------------------------------------

void AttachmentUploaderWithSlots::doStart()
{
    RefObj::Ptr<AttachmentUploaderWithSlots> self = retain(this);
    netClient()->uix_safePost2UI(clientNumber(), [self](NetClient&, uint32_t) { self->assignSlots(); });
}

void AttachmentUploaderWithSlots::assignSlots()
{
    // The step was posted, so the uploader may have been aborted before it runs.
    if (!isPending())
        return;
    // The slot number is the size of m_slots before the push, with a preview ahead of its file.
    // Entry 0 with a local file and preview, entry 1 as a URL and entry 2 as a local file give
    // slot 0 for the first preview, slot 1 for the first file and slot 2 for entry 2.
    for (uint32_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        AttachmentMessage::Item& item = m_meta.items[i];
        if (!entry.previewPath.empty()) {
            if (isURL(entry.previewPath)) {
                previewDone(i, std::string(), entry.previewPath);
            } else {
                item.preview.sid = "upload-slot:" + std::to_string(m_slots.size());
                m_slots.push_back(Slot{i, true, entry.previewPath, {}});
            }
        }
        if (isURL(entry.filePath)) {
            fileDone(i, std::string(), entry.filePath);
        } else {
            item.sid = "upload-slot:" + std::to_string(m_slots.size());
            m_slots.push_back(Slot{i, false, entry.filePath, {}});
        }
    }
    // Every item was a URL and is already done, so there is nothing to ask the server for.
    if (m_slots.empty()) {
        commitAsOK();
        return;
    }
    // Set before the meta goes out, because onSlotsInfo refuses an answer while this flag is off.
    m_waiting = true;
    transaction()->updateMessageMeta(metaText());
}

void AttachmentUploaderWithSlots::onSlotsInfo(const std::string& text)
{
    ASSERT_ON(netClient()->uiThread(clientNumber()));
    if (Log::enabled(Log::DBG))
        LOG(Log::DBG, "DVL::UI::AttachmentUploader[%p] receive slots info: %s", static_cast<void*>(this),
            withoutQueries(text).c_str());
    if (!isPending() || !m_waiting) {
        LOG(Log::PNC, "DVL::UI::AttachmentUploader[%p] ignore slots info %i %i", static_cast<void*>(this),
            isPending() ? 1 : 0, m_waiting ? 1 : 0);
        return;
    }
    // Cleared before parsing, so one answer is used at most: after a bad one the upload fails and
    // a later answer is ignored.
    m_waiting = false;
    try {
        acceptSlots(text);
    } catch (const std::exception& e) {
        commitAsFail(false, true);
        LOG(Log::PNC, "DVL::UI fail accept uploader slots info [%s]: %s", withoutQueries(text).c_str(), e.what());
    }
}

void AttachmentUploaderWithSlots::acceptSlots(const std::string& text)
{
    Utils::EString trimmed(text);
    trimmed.trimLeft();
    if (trimmed.empty() || trimmed.data()[0] != '[')
        Exception::raise("slots info is not a JSON array");
    JSON::Array array;
    array.parse(trimmed);
    // The count alone doesn't prove the answer complete. For two slots, an answer with id 0 twice
    // passes here and fails in the last loop, because slot 1 still has no URL.
    if (array.size() != m_slots.size())
        Exception::raise("receive %u slots info, expected %u", static_cast<unsigned>(array.size()),
                         static_cast<unsigned>(m_slots.size()));
    for (size_t i = 0; i < array.size(); ++i) {
        const JSON::Object& element = array.safeObjectTry(i);
        // The id picks the slot, not the position in the array, so the server may list the slots
        // in any order. An element without an id counts as slot 0.
        const uint32_t id = element.getUInt("id", 0);
        if (id >= m_slots.size())
            Exception::raise("bad slot id %u (have %u slots)", id, static_cast<unsigned>(m_slots.size()));
        m_slots[id].url = element.getString("url", std::string());
    }
    for (uint32_t n = 0; n < m_slots.size(); ++n)
        if (m_slots[n].url.empty())
            Exception::raise("URL for slot %u not received", n);
    onSlotsReady();
}

} // namespace DVL::UI
