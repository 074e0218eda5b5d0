// The bridge's attachment forwarding on the UI thread: uploader and
// downloader events reach the UI client that their client number selects.

#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/AClient2.h"
#include "DVL/UI/Attachments/AttachmentDownloader.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Attachments/UploadersMap.h"

namespace DVL::UI {

namespace {

// An event of an uploader of the second client: to its one hook.
void toClient2(const NetClient& nc, AttachmentUploader& uploader, AClient2::UploaderEvent event, uint64_t value)
{
    // Only the event and one number get through; without a second client for that number the event
    // is dropped.
    if (AClient2* client2 = nc.client2Of(uploader.clientNumber()))
        client2->onUploaderEvent(uploader, event, value);
}

// The uploaders of the main client (0) or of the second client.
UploadersMap* uploadersOf(const NetClient& nc, uint32_t clientNumber)
{
    // Number 0 without a main client is not refused here: the search goes on to client2Of(0).
    if (AClient* client = clientNumber == 0 ? nc.client() : nullptr)
        return &client->uploaders();
    AClient2* client2 = nc.client2Of(clientNumber);
    return client2 ? &client2->uploaders() : nullptr;
}

} // namespace

// Null means either another client number or no main client at present; the notify methods then
// try the second client in both cases. They keep the result in a local, so the test and the call
// use the same pointer.
AClient* NetClient::attachmentTarget(uint32_t clientNumber) const
{
    return clientNumber == 0 ? m_client.load() : nullptr;
}

void NetClient::addUploader(AttachmentUploader& uploader)
{
    // The expected thread depends on the client number, so an uploader must be handled on the UI
    // thread of its own client.
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (UploadersMap* uploaders = uploadersOf(*this, uploader.clientNumber()))
        uploaders->add(uploader);
}

// Null also when no client exists for the number, so a caller cannot take it as proof that the key
// is unknown to a client.
AttachmentUploader* NetClient::findUploader(uint32_t clientNumber, uint64_t key) const
{
    ASSERT_ON(uiThread(clientNumber));
    UploadersMap* uploaders = uploadersOf(*this, clientNumber);
    return uploaders ? uploaders->find(key) : nullptr;
}

// The new key comes first. Both keys have the same type, so swapped arguments would compile
// without a warning.
void NetClient::remapUploader(uint32_t clientNumber, uint64_t newKey, uint64_t oldKey)
{
    ASSERT_ON(uiThread(clientNumber));
    if (UploadersMap* uploaders = uploadersOf(*this, clientNumber))
        uploaders->remap(newKey, oldKey);
}

void NetClient::notifyUploadStarted(AttachmentUploader& uploader, uint64_t value)
{
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadStarted(uploader, value);
    else
        toClient2(*this, uploader, AClient2::UploaderEvent::Started, value);
}

// ExternalAttachmentUploader passes its number of slots as value.
void NetClient::notifyUploaderReady(AttachmentUploader& uploader, uint64_t value)
{
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploaderReady(uploader, value);
    else
        toClient2(*this, uploader, AClient2::UploaderEvent::ReadyForData, value);
}

void NetClient::notifyUploadProgress(AttachmentUploader& uploader, uint64_t progress)
{
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadProgress(uploader, progress);
    else
        toClient2(*this, uploader, AClient2::UploaderEvent::Progress, progress);
}

// detail and text reach only the main client; the second client gets just the code, widened to 64
// bits as the event's value.
void NetClient::notifyUploadFailed(AttachmentUploader& uploader, uint32_t code, int32_t detail,
                                   const std::string& text)
{
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadFailed(uploader, code, detail, text);
    else
        toClient2(*this, uploader, AClient2::UploaderEvent::Failed, code);
}

// The second client has a separate method for the end of an uploader, so this does not go through
// toClient2 and carries no value.
void NetClient::notifyUploaderFinished(AttachmentUploader& uploader)
{
    ASSERT_ON(uiThread(uploader.clientNumber()));
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->processUploaderFinished(uploader);
    else if (AClient2* client2 = client2Of(uploader.clientNumber()))
        client2->onUploaderFinished(uploader);
}

// Downloads carry no client number: they go to the main client alone, which is why the check uses
// m_uiThread directly. Without a main client the event is dropped.
void NetClient::notifyDownloadProgress(AttachmentDownloader& downloader, uint64_t progress)
{
    ASSERT_ON(m_uiThread);
    if (AClient* client = m_client.load())
        client->onDownloadProgress(downloader, progress);
}

// Unlike a failed upload, this has no reduced form for a second client; code, detail and text go
// on together or not at all.
void NetClient::notifyDownloadFailed(AttachmentDownloader& downloader, uint32_t code, int32_t detail,
                                     const std::string& text)
{
    ASSERT_ON(m_uiThread);
    if (AClient* client = m_client.load())
        client->onDownloadFailed(downloader, code, detail, text);
}

void NetClient::notifyDownloaderFinished(AttachmentDownloader& downloader)
{
    ASSERT_ON(m_uiThread);
    if (AClient* client = m_client.load())
        client->onDownloaderFinished(downloader);
}

// Does nothing once the main client is gone, so a caller cannot rely on the downloader having been
// removed from anything.
void NetClient::removeDownloader(AttachmentDownloader& downloader)
{
    ASSERT_ON(m_uiThread);
    if (AClient* client = m_client.load())
        client->removeDownloader(downloader);
}

} // namespace DVL::UI
