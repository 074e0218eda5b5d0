#pragma once
// DVL::UI::AttachmentDownloader: saves the attached files of one message to
// local disk. Until the downloader is built this is the interface the
// client model uses: the key it is filed under in its client's map (message
// id, attachment index) and cancel.
//
// Thread: UI thread. Ownership: reference counted; held by the AClient's
// downloader map.

#include "RefObj.h"

#include <cstdint>

namespace DVL::UI {

class NetClient;

class AttachmentDownloader : public RefObj
{
public:
    AttachmentDownloader(NetClient& netClient, uint64_t messageId, int32_t index)
        : m_messageId(messageId), m_index(index)
    {
    }

    uint64_t messageId() const noexcept { return m_messageId; }
    int32_t index() const noexcept { return m_index; }
    // Stops a running download.
    void cancel();

private:
    const uint64_t m_messageId;
    const int32_t m_index;
};

} // namespace DVL::UI
