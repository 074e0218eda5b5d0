#pragma once
// DVL::UI::VoiceStreamSender: streams a voice message to the service while
// it is being recorded. The application hands over one encoded frame of
// 120 ms at a time; each becomes a record (u16 length = frame + 4, u16 5760,
// the frame's bytes, little-endian) queued at its stream offset. Once the
// chat's start action has delivered the upload URL, the records flow to it
// as one resumable upload without a length (POST, after a break HEAD and
// PATCH from the last confirmed record); a record is freed as soon as the
// service's offset covers it. flush() appends the end record (u16 4, u16 0,
// or u16 8, u16 0, u32 scheduled time) and the upload ends when everything
// before it is confirmed; cancel() asks the service to DELETE the upload.
// A lost connection is opened again after 10 s, without limit, while the
// sender is active; a 404 ends it.
//
// A frame that does not fit the record's 16-bit length (more than 65531
// bytes) is refused.
//
// The sender's observer (VoiceMessageObserver) shows a pending voice
// message in the chat while the recording runs (mode 1).
//
// Thread: pushFrame, setScheduledTime, flush and cancel from any thread
// (each posts its work to the network thread); everything else on the
// network thread.
// Ownership: reference counted; the application, the start action, an open
// protocol and every posted step hold references.

#include "DVL/UserChatID.h"
#include "RefObj.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ASIO {
class ClientConnection;
}

namespace DVL::UI {

class NetClient;
class VoiceMessageObserver;
class DVLVMUploadProtocol;

class VoiceStreamSender : public RefObj
{
public:
    // Flag bits.
    static constexpr uint32_t ACTIVE = 1, WAITING = 2, ENDING = 4, CANCELLING = 8;
    // The second word of an audio record: the samples of 120 ms at 48 kHz.
    static constexpr uint16_t kFrameSamples = 5760;
    static constexpr uint32_t kFrameMs = 120;
    static constexpr uint32_t kMaxFrame = 0xFFFF - 4;
    static constexpr uint32_t kDefaultReconnectMs = 10000;

    VoiceStreamSender(NetClient& netClient, const UserChatID& chat, uint32_t mode);
    ~VoiceStreamSender() override;

    // One encoded frame; false (nothing queued) when it does not fit a record.
    bool pushFrame(const void* bytes, uint32_t length);
    void setScheduledTime(uint32_t time);
    // The recording ended: the end record follows the last frame.
    void flush();
    // The recording is discarded.
    void cancel();
    // The start action's URL.
    void setUploadURL(const std::string& url);

    uint32_t duration() const noexcept { return m_duration.load(); }
    const UserChatID& chat() const noexcept { return m_chat; }
    uint32_t mode() const noexcept { return m_mode; }
    VoiceMessageObserver* observer() const noexcept { return m_observer.get(); }

    // The delay before a lost connection is opened again (tests shorten
    // it); applies to senders made afterwards.
    static void setReconnectDelay(uint32_t ms) noexcept { s_reconnectMs = ms; }

    // Network thread: the state, for the protocol and for tests.
    uint32_t flags() const noexcept { return m_flags.load(); }
    uint64_t committedOffset() const noexcept { return m_committed; }
    uint64_t streamOffset() const noexcept { return m_streamOffset; }
    size_t queuedRecords() const noexcept { return m_queue.size(); }

    // ---- network thread, from the upload protocol
    void io_onSendStreamClosed(DVLVMUploadProtocol* protocol);
    // The service's offset: 104 and 201 (afterOffsetQuery false) or the 204
    // answer to the offset query (true), which continues from there.
    void onCommitted(uint64_t offset, bool afterOffsetQuery);
    void onCancelConfirmed();
    void onFatalError();
    // The next record, when one waits, to the connection.
    void sendNext();
    // The cursor back to the first unconfirmed record.
    void rewind();

private:
    struct Record
    {
        uint64_t offset = 0;
        std::vector<char> bytes; // what goes on the wire
        bool isEnd = false;
    };
    using RecordPtr = std::shared_ptr<Record>;
    class RecordBuffer;

    void onFrameQueued(RecordPtr record);
    void queue(RecordPtr record);
    void kick();
    void connect();
    void closeConnection();
    void io_flush();
    void io_cancel();
    bool hasFlag(uint32_t bit) const noexcept { return (m_flags.load() & bit) != 0; }
    void setFlag(uint32_t bit) noexcept { m_flags.fetch_or(bit); }
    void clearFlag(uint32_t bit) noexcept { m_flags.fetch_and(~bit); }

    RefObj::Ptr<NetClient> m_netClient;
    const UserChatID m_chat;
    const uint32_t m_mode;
    const uint32_t m_reconnectMs;
    std::atomic<uint32_t> m_flags{ACTIVE};
    std::atomic<uint32_t> m_duration{0};
    uint64_t m_streamOffset = 0;
    uint64_t m_committed = 0;
    std::deque<RecordPtr> m_queue;
    size_t m_cursor = 0; // index in m_queue of the next record to send
    std::string m_url;
    boost::shared_ptr<ASIO::ClientConnection> m_connection;
    DVLVMUploadProtocol* m_protocol = nullptr;
    uint32_t m_scheduledTime = 0;
    RefObj::Ptr<VoiceMessageObserver> m_observer;

    inline static std::atomic<uint32_t> s_reconnectMs{kDefaultReconnectMs};
};

} // namespace DVL::UI
