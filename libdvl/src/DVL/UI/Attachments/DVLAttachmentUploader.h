#pragma once
// DVL::UI::DVLAttachmentUploader: the slot uploader (kind 2) that sends
// every item to its server slot URL by the resumable HTTP upload. It does
// not commit on success: the server completes the message once every slot
// is confirmed, and the uploader ends when the message is approved.
//
// IOUploader, its network part, sends the slots one after another over one
// connection, each file as a POST with its bytes in blocks of 64 KiB (the
// next file's POST right behind the last block), counting the slot being
// sent and the first slot the server has not confirmed. A broken connection
// is retried after a delay (10 s), resuming each unconfirmed file that was
// started with HEAD and PATCH at the server's offset. A slot whose URL is
// on another host than the connection's waits until the slots before it are
// confirmed and then gets a connection of its own. A file that cannot be
// read ends the upload as failed.
//
// Thread: the uploader on the UI thread; IOUploader's io_ operations and
// the file protocol on the network thread.
// Ownership: the uploader holds its IOUploader while attached; every post
// and the file protocol hold the IOUploader too.

#include "DVL/UI/Attachments/AttachmentUploader.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ASIO {
class ClientConnection;
class Timer;
}

namespace DVL::UI {

class DVLUploaderProtocol;

class DVLAttachmentUploader : public AttachmentUploaderWithSlots
{
public:
    class IOUploader;

    // Block of a file read per drained output queue.
    static constexpr uint32_t kBlockSize = 65536;
    static constexpr uint32_t kDefaultRetryMs = 10000;

    DVLAttachmentUploader(NetClient& netClient, uint32_t clientNumber, TransactionAction& action);
    ~DVLAttachmentUploader() override;

    void stop() override { detachIO(); }

    // The delay before a broken connection is opened again (tests shorten
    // it); applies to uploads started afterwards.
    static void setRetryDelay(uint32_t ms) noexcept { s_retryMs = ms; }
    static uint32_t retryDelay() noexcept { return s_retryMs; }

    IOUploader* io() const noexcept { return m_io.get(); }

    // UI steps posted by the network part.
    void onSlotProgress(uint32_t slot, int64_t offset);
    void onSlotCompleted(uint32_t slot);
    void onFileIOError(uint32_t slot);
    void onSlotURLError(uint32_t slot);

protected:
    void onSlotsReady() override;
    void onFinished() override { detachIO(); }

private:
    void detachIO();
    bool validSlot(uint32_t slot) const;

    RefObj::Ptr<IOUploader> m_io;
    inline static std::atomic<uint32_t> s_retryMs{kDefaultRetryMs};
};

class DVLAttachmentUploader::IOUploader : public RefObj
{
public:
    explicit IOUploader(DVLAttachmentUploader& owner);
    ~IOUploader() override;

    // UI thread.
    void postStart();
    void postStop();
    DVLAttachmentUploader* owner() const noexcept { return m_owner; }

    // Network thread.
    void io_start();
    void io_stop();
    void io_onConnectionReady(DVLUploaderProtocol* protocol);
    void io_onConnectionClosed(DVLUploaderProtocol* protocol);
    void io_onCurrentFileProgress(DVLUploaderProtocol* protocol, int64_t offset);
    void io_onCurrentFileSent(DVLUploaderProtocol* protocol);
    void io_onCurrentFileCompleted(DVLUploaderProtocol* protocol, int64_t offset);
    // The file protocol learnt the size of the slot's file; -1 unknown.
    void io_setSlotSize(uint32_t slot, int64_t size);
    void setFileIOFailure() noexcept { m_fileIOFailure = true; }

    const std::vector<Slot>& slots() const noexcept { return m_slots; }
    const std::vector<int64_t>& offsets() const noexcept { return m_offsets; }
    uint32_t sentSlot() const noexcept { return m_sentSlot; }
    uint32_t confirmedSlot() const noexcept { return m_confirmedSlot; }

private:
    // Starts the sent slot on the current connection.
    void startSentSlot();
    bool isCurrent(DVLUploaderProtocol* protocol, const char* what);
    void postUI(std::function<void(DVLAttachmentUploader&)> step);
    void retryLater();

    RefObj::Ptr<NetClient> m_client;
    const uint32_t m_clientNumber;
    const std::vector<Slot> m_slots;
    DVLAttachmentUploader* m_owner; // UI thread
    const uint32_t m_retryMs;
    boost::shared_ptr<ASIO::ClientConnection> m_connection;
    DVLUploaderProtocol* m_current = nullptr;
    std::string m_origin; // of the current connection's URL
    std::vector<int64_t> m_offsets;
    std::vector<int64_t> m_sizes;
    uint32_t m_sentSlot = 0;
    uint32_t m_confirmedSlot = 0;
    bool m_waitForHost = false; // the sent slot waits for a connection of its own
    RefObj::Ptr<ASIO::Timer> m_retryTimer;
    bool m_fileIOFailure = false;
};

} // namespace DVL::UI
