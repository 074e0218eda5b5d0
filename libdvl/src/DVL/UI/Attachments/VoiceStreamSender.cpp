// The voice-message stream: the record queue, the upload connection and
// the protocol that speaks the resumable upload on it.

#include "DVL/UI/Attachments/VoiceStreamSender.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/ClientConnection.h"
#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "ASIO/Timer.h"
#include "DVL/UI/Attachments/DVLUploader.h"
#include "DVL/UI/Attachments/VoiceMessageObserver.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/IBuffer.h"
#include "Utils/LittleEndian.h"

#include <cinttypes>
#include <cstring>

namespace DVL::UI {

namespace {
const char* const kName = "voice message";
}

// ---- the protocol on the upload connection -----------------------------------------

class DVLVMUploadProtocol : public DVLUploaderProtocol
{
public:
    explicit DVLVMUploadProtocol(VoiceStreamSender& sender) : m_sender(retain(&sender)) {}

    // The sender lets go of the connection: nothing reaches it any more.
    void detach() { m_sender.reset(); }

    void onConnected(ASIO::IOStream* s) override
    {
        BufferedStream::onConnected(s);
        if (!m_sender)
            return;
        // Tested first: a cancel goes before any resuming, and this branch sends no audio.
        if (m_sender->flags() & VoiceStreamSender::CANCELLING) {
            std::string request = requestHead("DELETE") + "\r\n";
            // Lets onOtherStatus take a later 200 on this connection as the answer to the DELETE.
            m_deleteSent = true;
            sendRequestText(std::move(request), "DELETE request");
            return;
        }
        // Committed records have left the queue, so the upload cannot start again at 0. The
        // service is asked for its offset, and the body follows from onCommitted once onOffset has
        // the answer.
        if (m_sender->committedOffset() > 0) {
            sendOffsetQuery(kName);
            return;
        }
        // Nothing is committed, so every record is still queued and the stream can start from the
        // first one.
        sendStart(0, kName, false);
        m_sender->rewind();
        m_sender->sendNext();
    }

    // Asks for one more record each time the stream has written what it had; the backlog stays in
    // the sender's queue, where a reconnect can send it again.
    void onAllBuffersWriten(ASIO::IOStream*) override
    {
        if (m_sender && m_bodyPending)
            m_sender->sendNext();
    }

    void onConnectionClosed(ASIO::IOStream*) override
    {
        // Moving the reference out ends the cycle of sender, connection and protocol, and the
        // local keeps the sender alive during the call. After detach there is no sender, so a
        // close the sender asked for is not reported to it.
        if (RefObj::Ptr<VoiceStreamSender> sender = std::move(m_sender))
            sender->io_onSendStreamClosed(this);
    }

protected:
    const char* name() const override { return "DVLVMUploadProtocol"; }

    void onProgress(int64_t offset) override
    {
        // False: the body is under way, so committed records are dropped and nothing is sent
        // again.
        if (m_sender)
            m_sender->onCommitted(static_cast<uint64_t>(offset), false);
    }
    void onCompleted(int64_t offset) override { onProgress(offset); }
    void onOffset(int64_t offset) override
    {
        // True: this answers the query made on reconnecting, so the sender has to continue the
        // body.
        if (m_sender)
            m_sender->onCommitted(static_cast<uint64_t>(offset), true);
    }

    bool onOtherStatus(const DVLUploadResponse& response) override
    {
        if (!m_deleteSent || response.status() != 200)
            return false;
        if (m_sender)
            m_sender->onCancelConfirmed();
        closeLater();
        return true;
    }

    void onFatalStatus(uint32_t status) override
    {
        // A 404 ends the recording. For other statuses this hook does nothing, and a connection
        // that then closes is retried.
        if (status != 404)
            return;
        LOG(Log::PNC, "DVL::UI VMU receive fatal error %u", status);
        if (m_sender)
            m_sender->onFatalError();
    }

private:
    // Counted, so the sender lives as long as its connection may call it; detach or the close
    // drops it.
    RefObj::Ptr<VoiceStreamSender> m_sender;
    bool m_deleteSent = false;
};

// A queued record as a send buffer: the bytes stay where they are, the
// buffer keeps the record until it has been written.
class VoiceStreamSender::RecordBuffer : public Utils::IBuffer
{
public:
    explicit RecordBuffer(RecordPtr record) : m_record(std::move(record)) {}
    const char* data() const override { return m_record->bytes.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(m_record->bytes.size()); }
    // Gives up the buffer's share of the record. The queue has its own, so a written record can be
    // sent again until it is committed, and a committed one stays valid while still being written.
    void release() override { delete this; }

private:
    RecordPtr m_record;
};

// ---- the sender ---------------------------------------------------------------------

VoiceStreamSender::VoiceStreamSender(NetClient& netClient, const UserChatID& chat, uint32_t mode)
    : m_netClient(retain(&netClient)), m_chat(chat), m_mode(mode), m_reconnectMs(s_reconnectMs),
      m_observer(makeRef<VoiceMessageObserver>(netClient, mode))
{
    LOG(Log::DBG, "DVL::UI::VoiceStreamSender[%p]::VoiceStreamSender(%s)", static_cast<void*>(this),
        chat.toLogString().c_str());
}

VoiceStreamSender::~VoiceStreamSender()
{
    LOG(Log::DBG, "DVL::UI::VoiceStreamSender[%p]::~VoiceStreamSender(%s)", static_cast<void*>(this),
        m_chat.toLogString().c_str());
}

// Builds a record of a four-byte header and the frame: total length, then sample count, both
// 16-bit little-endian. The length includes the header, so a frame of 60 bytes gives 64, stored as
// 40 00 in hex; kMaxFrame must stay at or below 65531 for it to fit. True means the record was
// posted; onFrameQueued may still drop it.
bool VoiceStreamSender::pushFrame(const void* bytes, uint32_t length)
{
    if (length > kMaxFrame) {
        LOG(Log::PNC, "DVL::UI::VoiceStreamSender[%p] refuse a frame of %u bytes", static_cast<void*>(this), length);
        return false;
    }
    auto record = std::make_shared<Record>();
    record->bytes.resize(length + 4);
    Utils::storeLE<uint16_t>(record->bytes.data(), static_cast<uint16_t>(length + 4));
    Utils::storeLE<uint16_t>(record->bytes.data() + 2, kFrameSamples);
    if (length)
        std::memcpy(record->bytes.data() + 4, bytes, length);
    m_duration += kFrameMs;
    ASIO::postTo(m_netClient->io(), retain(this),
                 [record = std::move(record)](VoiceStreamSender& s) mutable { s.onFrameQueued(std::move(record)); });
    return true;
}

void VoiceStreamSender::onFrameQueued(RecordPtr record)
{
    ASSERT_ON(m_netClient->io());
    if (!hasFlag(ACTIVE) || hasFlag(ENDING) || hasFlag(CANCELLING))
        return;
    // Each record has at least its four header bytes, so the offset is 0 for the first accepted
    // frame alone.
    if (m_streamOffset == 0)
        m_observer->io_onPCMStarted();
    // Offsets run without gaps, headers included: two records of 64 bytes start at 0 and 64.
    // onCommitted compares them with the service's offset.
    record->offset = m_streamOffset;
    m_streamOffset += record->bytes.size();
    queue(std::move(record));
}

void VoiceStreamSender::queue(RecordPtr record)
{
    m_queue.push_back(std::move(record));
    kick();
}

// Covers both reasons for standing still: no connection yet, or a connection that ran out of
// records and set WAITING.
void VoiceStreamSender::kick()
{
    if (!m_connection)
        connect();
    // A cursor past the end points at the record just queued.
    if (hasFlag(WAITING) && m_cursor < m_queue.size())
        sendNext();
}

void VoiceStreamSender::setScheduledTime(uint32_t time)
{
    ASIO::postTo(m_netClient->io(), retain(this), [time](VoiceStreamSender& s) {
        if (!s.hasFlag(ACTIVE) || s.hasFlag(CANCELLING))
            return;
        LOG(Log::EVT, "DVL::UI::VoiceStreamSender[%p] set sheduled time %u ...", static_cast<void*>(&s), time);
        // Read when io_flush builds the end record, so a time set after that has no effect; 0
        // means no scheduled time.
        s.m_scheduledTime = time;
    });
}

void VoiceStreamSender::flush()
{
    ASIO::postTo(m_netClient->io(), retain(this), [](VoiceStreamSender& s) { s.io_flush(); });
}

// Ends the stream with a record whose sample count is 0: four bytes, or eight with the scheduled
// time behind the header. ENDING then refuses later frames and a second flush.
void VoiceStreamSender::io_flush()
{
    ASSERT_ON(m_netClient->io());
    if (!hasFlag(ACTIVE) || hasFlag(CANCELLING) || hasFlag(ENDING))
        return;
    LOG(Log::EVT, "DVL::UI::VoiceStreamSender[%p] flushing ...", static_cast<void*>(this));
    auto record = std::make_shared<Record>();
    record->isEnd = true;
    record->offset = m_streamOffset;
    record->bytes.resize(m_scheduledTime ? 8 : 4);
    Utils::storeLE<uint16_t>(record->bytes.data(), static_cast<uint16_t>(record->bytes.size()));
    Utils::storeLE<uint16_t>(record->bytes.data() + 2, 0);
    if (m_scheduledTime)
        Utils::storeLE<uint32_t>(record->bytes.data() + 4, m_scheduledTime);
    setFlag(ENDING);
    queue(std::move(record));
}

void VoiceStreamSender::cancel()
{
    ASIO::postTo(m_netClient->io(), retain(this), [](VoiceStreamSender& s) { s.io_cancel(); });
}

void VoiceStreamSender::io_cancel()
{
    ASSERT_ON(m_netClient->io());
    if (!hasFlag(ACTIVE) || hasFlag(CANCELLING))
        return;
    LOG(Log::EVT, "DVL::UI::VoiceStreamSender[%p] canceling ...", static_cast<void*>(this));
    m_observer->io_cancel();
    // Needed before connect, which does nothing while a connection exists; the new one sends the
    // DELETE from onConnected.
    closeConnection();
    clearFlag(WAITING | ENDING);
    // ACTIVE stays set, so a connection lost before the DELETE is confirmed is tried again.
    setFlag(CANCELLING);
    rewind();
    connect();
}

void VoiceStreamSender::setUploadURL(const std::string& url)
{
    // Frames may have been queued before the URL came, and a cancel may have been waiting for it;
    // connect starts either.
    ASIO::postTo(m_netClient->io(), retain(this), [url](VoiceStreamSender& s) {
        s.m_url = url;
        s.connect();
    });
}

void VoiceStreamSender::connect()
{
    ASSERT_ON(m_netClient->io());
    // An empty queue gives no reason to connect, except for a cancel, which has no records to
    // send.
    if (m_url.empty() || !hasFlag(ACTIVE) || m_connection || (m_queue.empty() && !hasFlag(CANCELLING)))
        return;
    LOG(Log::EVT, "DVL::UI::VoiceStreamSender[%p] start send connection ...", static_cast<void*>(this));
    auto* protocol = new DVLVMUploadProtocol(*this);
    try {
        m_connection = DVLUploaderProtocol::connect(protocol, m_url, m_netClient->io());
    } catch (const std::exception&) {
        // The text would show the whole pre-signed URL.
        delete protocol;
        LOG(Log::PNC, "DVL::UI::VoiceStreamSender[%p] can't connect: malformed URL", static_cast<void*>(this));
        // Nowhere to send to: the recording ends as after a 404.
        onFatalError();
        return;
    }
    // Set after the connect has succeeded, so a failed one leaves neither connection nor protocol
    // behind.
    m_protocol = protocol;
}

void VoiceStreamSender::rewind()
{
    m_cursor = 0;
    clearFlag(WAITING);
}

// Sends the record at the cursor, one per call. With no stream or no record left it sets WAITING,
// which lets kick resume when the next record is queued.
void VoiceStreamSender::sendNext()
{
    ASIO::IOStream* stream = m_protocol ? m_protocol->stream : nullptr;
    if (!stream || m_cursor >= m_queue.size()) {
        setFlag(WAITING);
        return;
    }
    stream->sendBuffer(new RecordBuffer(m_queue[m_cursor]));
    ++m_cursor;
    clearFlag(WAITING);
}

// Drops the records that lie wholly below offset. With records at 0 and 64 of 64 bytes each, an
// offset of 100 drops the first and sets m_committed to 64, which is where the new front begins.
// The end record is not dropped by this loop.
void VoiceStreamSender::onCommitted(uint64_t offset, bool afterOffsetQuery)
{
    ASSERT_ON(m_netClient->io());
    while (!m_queue.empty() && !m_queue.front()->isEnd &&
           m_queue.front()->offset + m_queue.front()->bytes.size() <= offset) {
        const RecordPtr& front = m_queue.front();
        m_committed = front->offset + front->bytes.size();
        // The cursor is an index, so each dropped front moves it down by one: 3 becomes 1 after
        // two records. At 0 it stays, as it would wrap around.
        if (m_cursor == 0)
            LOG(Log::PNC, "DVL::UI send frame %p commited!", static_cast<void*>(front.get()));
        else
            --m_cursor;
        m_queue.pop_front();
    }
    // With the end record alone in the queue, all audio is committed and the upload counts as
    // complete. ACTIVE is cleared so that the close that follows is not retried.
    if (hasFlag(ENDING) && m_queue.size() == 1 && m_queue.front()->isEnd) {
        m_queue.clear();
        m_cursor = 0;
        LOG(Log::INF, "DVL::UI::VoiceStreamSender[%p] upload complted", static_cast<void*>(this));
        clearFlag(ACTIVE | WAITING);
        // Posted, because this runs inside a call from the protocol that closeConnection detaches.
        ASIO::postTo(m_netClient->io(), retain(this), [](VoiceStreamSender& s) { s.closeConnection(); });
        return;
    }
    // Continues at m_committed with the cursor on the front record, which starts at that offset.
    // If the queue is empty, sendNext waits for the next frame.
    if (afterOffsetQuery && hasFlag(ACTIVE) && (!hasFlag(ENDING) || !m_queue.empty()) && m_protocol) {
        m_protocol->sendContinue(static_cast<int64_t>(m_committed), 0, kName);
        rewind();
        sendNext();
    }
}

void VoiceStreamSender::onCancelConfirmed()
{
    if (hasFlag(ACTIVE))
        LOG(Log::EVT, "DVL::UI::VoiceStreamSender[%p] cancel confirmed", static_cast<void*>(this));
    // Without ACTIVE the closing connection is not taken for a lost one.
    clearFlag(ACTIVE);
    ASIO::postTo(m_netClient->io(), retain(this), [](VoiceStreamSender& s) { s.closeConnection(); });
}

void VoiceStreamSender::onFatalError()
{
    clearFlag(WAITING);
    // A sender that has already ended does not cancel its observer again.
    if (!hasFlag(ACTIVE))
        return;
    LOG(Log::PNC, "DVL::UI::VoiceStreamSender[%p] fatal error", static_cast<void*>(this));
    clearFlag(ACTIVE);
    m_observer->io_cancel();
    ASIO::postTo(m_netClient->io(), retain(this), [](VoiceStreamSender& s) { s.closeConnection(); });
}

void VoiceStreamSender::closeConnection()
{
    clearFlag(WAITING);
    if (m_protocol) {
        // Detached before the close, so that onConnectionClosed finds no sender and starts no
        // retry.
        m_protocol->detach();
        m_protocol = nullptr;
    }
    if (m_connection) {
        m_connection->postClose(true);
        m_connection.reset();
    }
}

void VoiceStreamSender::io_onSendStreamClosed(DVLVMUploadProtocol* protocol)
{
    ASSERT_ON(m_netClient->io());
    // A close reported by an earlier protocol must not take down the connection that replaced it.
    if (protocol != m_protocol)
        return;
    clearFlag(WAITING);
    // Queue and m_committed are kept: the next connection uses them to choose between a fresh
    // start and an offset query.
    m_protocol = nullptr;
    m_connection.reset();
    if (!hasFlag(ACTIVE))
        return;
    LOG(Log::FLT, "DVL::UI::VoiceStreamSender[%p] connection closed, retry in %u ms ...", static_cast<void*>(this),
        m_reconnectMs);
    RefObj::Ptr<VoiceStreamSender> self = retain(this);
    ASIO::Timer::startOnce(m_netClient->io(), m_reconnectMs, [self] {
        self->closeConnection();
        self->connect();
    });
}

} // namespace DVL::UI
