// The bridge's attachment forwarding on the UI thread: uploader and
// downloader events reach the UI client that their client number selects.

#include "DVL/UI/AClient.h"
#include "DVL/UI/AttachmentDownloader.h"
#include "DVL/UI/AttachmentUploader.h"
#include "DVL/UI/NetClient.h"
#include "DVL/UI/UploadersMap.h"

namespace DVL::UI {

// Only client number 0 selects the UI client; any other number gives null, as does 0 while no
// client is set. The upload methods below treat null as nothing to do, so their events are dropped
// silently.
AClient* NetClient::attachmentTarget(uint32_t clientNumber) const
{
    return clientNumber == 0 ? m_client.load() : nullptr;
}

void NetClient::addUploader(AttachmentUploader& uploader)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->uploaders().add(uploader);
}

// Null also when the client number selects no client, so a caller can't tell that from a null
// result of the client's own look-up.
AttachmentUploader* NetClient::findUploader(uint32_t clientNumber, uint64_t key) const
{
    AClient* client = attachmentTarget(clientNumber);
    return client ? client->uploaders().find(key) : nullptr;
}

// The new key comes before the old one, here and in the map's remap; both are uint64_t, so the
// compiler won't catch a swap.
void NetClient::remapUploader(uint32_t clientNumber, uint64_t newKey, uint64_t oldKey)
{
    if (AClient* client = attachmentTarget(clientNumber))
        client->uploaders().remap(newKey, oldKey);
}

void NetClient::notifyUploadStarted(AttachmentUploader& uploader, uint64_t value)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadStarted(uploader, value);
}

void NetClient::notifyUploaderReady(AttachmentUploader& uploader, uint64_t value)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploaderReady(uploader, value);
}

// The uploader's own client number decides the target, so progress of an uploader with a number
// other than 0 doesn't reach the UI client.
void NetClient::notifyUploadProgress(AttachmentUploader& uploader, uint64_t progress)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadProgress(uploader, progress);
}

void NetClient::notifyUploadFailed(AttachmentUploader& uploader, uint32_t code, int32_t detail,
                                   const std::string& text)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->onUploadFailed(uploader, code, detail, text);
}

// Ends in processUploaderFinished, not in an on... handler as the other upload events do.
void NetClient::notifyUploaderFinished(AttachmentUploader& uploader)
{
    if (AClient* client = attachmentTarget(uploader.clientNumber()))
        client->processUploaderFinished(uploader);
}

// The download methods take m_client directly and don't look at a client number. The pointer is
// loaded once into a local, so the null check and the call use the same value.
void NetClient::notifyDownloadProgress(AttachmentDownloader& downloader, uint64_t progress)
{
    if (AClient* client = m_client.load())
        client->onDownloadProgress(downloader, progress);
}

void NetClient::notifyDownloadFailed(AttachmentDownloader& downloader, uint32_t code, int32_t detail,
                                     const std::string& text)
{
    if (AClient* client = m_client.load())
        client->onDownloadFailed(downloader, code, detail, text);
}

void NetClient::notifyDownloaderFinished(AttachmentDownloader& downloader)
{
    if (AClient* client = m_client.load())
        client->onDownloaderFinished(downloader);
}

// Without a client this does nothing, so the caller gets no sign that the downloader was not
// removed.
void NetClient::removeDownloader(AttachmentDownloader& downloader)
{
    if (AClient* client = m_client.load())
        client->removeDownloader(downloader);
}

} // namespace DVL::UI
