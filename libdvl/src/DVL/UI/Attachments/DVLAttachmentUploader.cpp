// The resumable slot uploader: its UI part, its network part (IOUploader)
// and the protocol that sends one file after another on a connection.

#include "DVL/UI/Attachments/DVLAttachmentUploader.h"

#include "ASIO/ThreadCheck.h"
#include "ASIO/ClientConnection.h"
#include "ASIO/IOStream.h"
#include "ASIO/Post.h"
#include "ASIO/Timer.h"
#include "DVL/UI/Attachments/DVLUploader.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Client/NetClient.h"
#include "Exception.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"
#include "Utils/functions.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <exception>

namespace DVL::UI {

namespace {

// The files of one IOUploader, one at a time, on one connection.
class DVLFileUploaderProtocol : public DVLUploaderProtocol
{
public:
    // The reference keeps the network part alive for the callbacks of this connection, even after
    // the uploader has dropped it.
    explicit DVLFileUploaderProtocol(DVLAttachmentUploader::IOUploader& owner) : m_owner(retain(&owner)) {}
    ~DVLFileUploaderProtocol() override { closeFile(); }

    // Opens the slot's file and sends its first request: a POST for a file
    // never started (offset < 0), else a HEAD for the server's offset.
    void start(uint32_t slot, int64_t offset)
    {
        // The same protocol object sends several files in turn, so what is left of the previous
        // one is closed and its size and position reset first.
        closeFile();
        const AttachmentUploaderWithSlots::Slot& s = m_owner->slots()[slot];
        m_slot = slot;
        m_path = s.path;
        m_url.assign(Utils::EString(s.url));
        LOG(Log::DBG, "DVL::UI open uploading file [%s] ...", m_path.c_str());
        std::string why;
        m_file = Utils::openRegularFile(m_path.c_str(), &why);
        if (!m_file) {
            // errno is saved at once, since the calls that follow may change it.
            const int error = errno;
            // Set before raising: the exception closes the connection, and io_onConnectionClosed
            // looks at this mark to give up instead of retrying.
            m_owner->setFileIOFailure();
            Exception::raise("Fail open file [%s]: %i %s", m_path.c_str(), error, why.c_str());
        }
        // The size comes from seeking to the end, which is why the file is rewound below before
        // anything is read from it.
        if (Utils::seekFile(m_file, 0, SEEK_END) != 0 || (m_size = Utils::tellFile(m_file)) < 0) {
            const int error = errno;
            m_owner->setFileIOFailure();
            Exception::raise("Fail read uploading file [%s]: %i", m_path.c_str(), error);
        }
        m_position = 0;
        std::rewind(m_file);
        // Recorded before the request goes out, so that io_onCurrentFileProgress can check the
        // server's offsets against it.
        m_owner->io_setSlotSize(slot, m_size);
        if (offset < 0)
            sendStart(m_size, m_path, true);
        else
            sendOffsetQuery(m_path);
    }

    // May be called again when no file is open. Clearing m_bodyPending and the size makes
    // sendBlock do nothing until the next request; m_path stays, as later log lines still name the
    // file.
    void closeFile()
    {
        if (m_file) {
            LOG(Log::DBG, "DVL::UI close uploading file [%s]", m_path.c_str());
            std::fclose(m_file);
            m_file = nullptr;
        }
        m_bodyPending = false;
        m_size = m_position = 0;
    }

    void onConnected(ASIO::IOStream* s) override
    {
        BufferedStream::onConnected(s);
        guarded([&] { m_owner->io_onConnectionReady(this); });
    }

    void onAllBuffersWriten(ASIO::IOStream*) override
    {
        // Each call sends at most one block, and the next follows when the buffers have been
        // written, so a large file isn't read into memory at once.
        guarded([&] { sendBlock(); });
    }

    void onConnectionClosed(ASIO::IOStream*) override
    {
        // The file is closed before the owner hears of the break, because the owner may plan a new
        // connection that opens the same file again.
        closeFile();
        m_path.clear();
        m_owner->io_onConnectionClosed(this);
    }

protected:
    const char* name() const override { return "DVLFileUploaderProtocol"; }

    void onProgress(int64_t offset) override { m_owner->io_onCurrentFileProgress(this, offset); }

    void onCompleted(int64_t offset) override
    {
        LOG(Log::EVT, "DVL::UI file [%s] uploaded", m_path.c_str());
        m_owner->io_onCurrentFileCompleted(this, offset);
    }

    // Handles the answer to the offset query. For a file of 1000 bytes, an offset of 1500 is an
    // error, 1000 means that nothing is left to send, and 400 moves the file to byte 400 and sends
    // the remaining 600.
    void onOffset(int64_t offset) override
    {
        LOG(Log::EVT, "DVL::UI receive progress %" PRId64 " for uploading file [%s]", offset, m_path.c_str());
        if (offset > m_size)
            Exception::raise("Recive upload offset %" PRId64 " for file [%s] size %" PRId64, offset, m_path.c_str(),
                             m_size);
        if (offset == m_size) {
            // The server holds the whole file: its 201 was lost (or the
            // file is empty). Sending nothing more completes it.
            LOG(Log::EVT, "DVL::UI file [%s] already uploaded", m_path.c_str());
            // Must come before the completion call, which may start the next slot on this same
            // object; closing afterwards would close the next slot's file.
            closeFile();
            m_owner->io_onCurrentFileCompleted(this, offset);
            return;
        }
        m_position = offset;
        if (Utils::seekFile(m_file, offset, SEEK_SET) != 0) {
            const int error = errno;
            m_owner->setFileIOFailure();
            Exception::raise("Fail read uploading file [%s]: %i", m_path.c_str(), error);
        }
        m_owner->io_onCurrentFileProgress(this, offset);
        sendContinue(m_position, m_size - m_position, m_path);
    }

private:
    // Turns an exception from a step into a closed connection. The close then reaches
    // io_onConnectionClosed, which decides between failing the upload and trying again.
    template <class Step>
    void guarded(Step step)
    {
        try {
            step();
        } catch (const std::exception& e) {
            LOG(Log::FLT, "DVL::UI uploader %s[%p] %s", name(), static_cast<void*>(this), e.what());
            closeLater();
        }
    }

    void sendBlock()
    {
        // Buffers also run empty after a request without a body or after the last block; in those
        // cases there is nothing to read.
        if (!m_bodyPending || m_size == 0 || !m_file)
            return;
        // The last block is shorter: with 10 bytes left and a larger block size, block is 10. The
        // minimum is taken in 64 bits, so files beyond 4 GB don't overflow the cast.
        const auto block = static_cast<uint32_t>(
            std::min<int64_t>(DVLAttachmentUploader::kBlockSize, m_size - m_position));
        m_position += block;
        auto* buffer = new Utils::Buffer(block);
        // A short read, for instance because the file shrank, can't be sent on: the request was
        // opened for the size measured in start.
        if (std::fread(buffer->data(), 1, block, m_file) != block) {
            const int error = errno;
            // The buffer hasn't been handed to the stream yet, so it must be released here before
            // the exception leaves.
            buffer->release();
            m_owner->setFileIOFailure();
            Exception::raise("Fail read uploading file [%s]: %i", m_path.c_str(), error);
        }
        LOG(Log::DG2, "DVL::UI send %u bytes of uploading file [%s]", block, m_path.c_str());
        stream->sendBuffer(buffer);
        if (m_position < m_size)
            return;
        LOG(Log::EVT, "DVL::UI last block of uploading file [%s] readed", m_path.c_str());
        // Closed before the report, since io_onCurrentFileSent may call start on this object for
        // the next slot. Sent doesn't mean stored: the server's confirmation comes separately
        // through onCompleted.
        closeFile();
        m_owner->io_onCurrentFileSent(this);
    }

    RefObj::Ptr<DVLAttachmentUploader::IOUploader> m_owner;
    FILE* m_file = nullptr;
    uint32_t m_slot = 0;
    int64_t m_size = 0;
    int64_t m_position = 0;
    std::string m_path;
};

} // namespace

// ---- the uploader (UI thread) ------------------------------------------------

DVLAttachmentUploader::DVLAttachmentUploader(NetClient& netClient, uint32_t clientNumber, TransactionAction& action)
    : AttachmentUploaderWithSlots(&netClient, clientNumber, &action)
{
}

// The network part keeps a plain pointer to this object, which detachIO clears before the object
// is gone.
DVLAttachmentUploader::~DVLAttachmentUploader() { detachIO(); }

void DVLAttachmentUploader::onSlotsReady()
{
    ASSERT_ON(netClient()->uiThread(clientNumber()));
    // One network part serves the whole upload, so a second call starts nothing.
    if (m_io)
        return;
    m_io.attach(new IOUploader(*this));
    m_io->postStart();
}

void DVLAttachmentUploader::detachIO()
{
    if (!m_io)
        return;
    // The posted stop holds its own reference, so the network part lives on until the stop has
    // run, although m_io is reset right after.
    m_io->postStop();
    m_io.reset();
}

bool DVLAttachmentUploader::validSlot(uint32_t slot) const
{
    if (slot < m_slots.size())
        return true;
    LOG(Log::PNC, "DVL::UI::DVLAttachmentUploader[%p] bad slot %u, have %zu", static_cast<const void*>(this), slot,
        m_slots.size());
    return false;
}

void DVLAttachmentUploader::onSlotProgress(uint32_t slot, int64_t offset)
{
    // Steps from the network thread arrive late, so the upload may have ended in the meantime; its
    // progress is then dropped.
    if (!validSlot(slot) || !isPending())
        return;
    LOG(Log::EVT, "DVL::UI upload slot %u progress %" PRId64, slot, offset);
    const Slot& s = m_slots[slot];
    if (s.preview)
        previewProgress(s.index, static_cast<uint64_t>(offset));
    else
        fileProgress(s.index, static_cast<uint64_t>(offset));
    if (AChat* chat = transaction()->chat())
        chat->setTyping(10);
}

// Slot numbers are mapped back to the entry and to its preview or file. No commit follows the last
// slot; this uploader stays pending until the message is approved or the upload fails.
void DVLAttachmentUploader::onSlotCompleted(uint32_t slot)
{
    if (!validSlot(slot))
        return;
    LOG(Log::EVT, "DVL::UI upload slot %u completed", slot);
    const Slot& s = m_slots[slot];
    if (s.preview)
        previewDone(s.index, std::string(), std::string());
    else
        fileDone(s.index, std::string(), std::string());
}

void DVLAttachmentUploader::onFileIOError(uint32_t slot)
{
    // The path is stored before commitAsFail, so that whoever is told of the failure can already
    // read it through failedFilePath.
    if (slot < m_slots.size())
        setFailedFilePath(m_slots[slot].path);
    LOG(Log::FLT, "DVL::UI::AttachmentUploader[%p] FILE IO error, upload failed", static_cast<void*>(this));
    commitAsFail(false, true);
}

void DVLAttachmentUploader::onSlotURLError(uint32_t slot)
{
    LOG(Log::FLT, "DVL::UI::AttachmentUploader[%p] slot %u has no usable URL, upload failed",
        static_cast<void*>(this), slot);
    // The message can't go out with a part of its files, so even those already uploaded are marked
    // as failed.
    commitAsFail(false, true);
}

// ---- the network part ------------------------------------------------------------

DVLAttachmentUploader::IOUploader::IOUploader(DVLAttachmentUploader& owner)
    : m_client(retain(owner.netClient())), m_clientNumber(owner.clientNumber()), m_slots(owner.slots()),
      m_owner(&owner), m_retryMs(DVLAttachmentUploader::retryDelay()), m_offsets(m_slots.size(), -1),
      m_sizes(m_slots.size(), -1)
{
    LOG(Log::DBG, "DVL::UI::IOUploader[%p]::IOUploader(%p)", static_cast<void*>(this), static_cast<void*>(&owner));
}

DVLAttachmentUploader::IOUploader::~IOUploader()
{
    LOG(Log::DBG, "DVL::UI::IOUploader[%p]::~IOUploader()", static_cast<void*>(this));
}

// Moves the start to the network thread. The client is tested when the step runs, as it may have
// gone since the step was posted.
void DVLAttachmentUploader::IOUploader::postStart()
{
    ASIO::postTo(m_client->io(), retain(this), [](IOUploader& io) {
        if (io.m_client->client())
            io.io_start();
    });
}

void DVLAttachmentUploader::IOUploader::postStop()
{
    // Cleared at once on the UI thread: steps that postUI has already queued look at it there and
    // do nothing once it is null.
    m_owner = nullptr;
    ASIO::postTo(m_client->io(), retain(this), [](IOUploader& io) { io.io_stop(); });
}

void DVLAttachmentUploader::IOUploader::postUI(std::function<void(DVLAttachmentUploader&)> step)
{
    if (!m_client->client())
        return;
    RefObj::Ptr<IOUploader> self = retain(this);
    m_client->io_safePost2UI(m_clientNumber != 0, [self, step = std::move(step)](NetClient&, uint32_t) {
        if (!self->m_owner)
            return;
        // A step may fail and finish the uploader, which can drop the last other reference to it,
        // so one is held for the length of the step.
        RefObj::Ptr<DVLAttachmentUploader> owner = retain(self->m_owner);
        step(*owner);
    });
}

// Serves the first start, the retry timer and the change to another host. Each time it drops the
// old connection and continues with m_sentSlot.
void DVLAttachmentUploader::IOUploader::io_start()
{
    ASSERT_ON(m_client->io());
    LOG(Log::EVT, "DVL::UI::IOUploader[%p] start uploading ...", static_cast<void*>(this));
    io_stop();
    if (m_sentSlot >= m_slots.size())
        return;
    m_waitForHost = false;
    auto* protocol = new DVLFileUploaderProtocol(*this);
    const uint32_t slot = m_sentSlot;
    try {
        m_connection = DVLUploaderProtocol::connect(protocol, m_slots[slot].url, m_client->io());
    } catch (const std::exception&) {
        // The text would show the whole pre-signed URL.
        delete protocol;
        LOG(Log::PNC, "DVL::UI::IOUploader[%p] can't connect for slot %u: malformed URL", static_cast<void*>(this),
            slot);
        postUI([slot](DVLAttachmentUploader& owner) { owner.onSlotURLError(slot); });
        return;
    }
    // Kept for io_onCurrentFileSent, which compares it with the next slot's URL to see whether
    // this connection can be used again.
    m_origin = DVLUploaderProtocol::originOf(protocol->url());
    m_current = protocol;
}

void DVLAttachmentUploader::IOUploader::io_stop()
{
    ASSERT_ON(m_client->io());
    if (m_connection) {
        // Cleared before the close, so that the close callback of this connection fails isCurrent.
        // Otherwise a deliberate stop would look like a break and lead to a retry.
        m_current = nullptr;
        m_connection->postClose(true);
        m_connection.reset();
    }
    if (m_retryTimer)
        m_retryTimer->stop();
}

// A replaced connection can still deliver callbacks. They are dropped here, because they would
// otherwise move the slot counters of the new connection.
bool DVLAttachmentUploader::IOUploader::isCurrent(DVLUploaderProtocol* protocol, const char* what)
{
    if (protocol == m_current && protocol)
        return true;
    LOG(Log::WRN, "DVL::UI::IOUploader[%p] ignore %s from %p, have %p", static_cast<void*>(this), what,
        static_cast<void*>(protocol), static_cast<void*>(m_current));
    return false;
}

void DVLAttachmentUploader::IOUploader::startSentSlot()
{
    const int64_t offset = m_offsets[m_sentSlot];
    // The cast holds because io_start sets m_current to a DVLFileUploaderProtocol and the other
    // assignments set it to null.
    static_cast<DVLFileUploaderProtocol*>(m_current)->start(m_sentSlot, offset);
}

void DVLAttachmentUploader::IOUploader::io_onConnectionReady(DVLUploaderProtocol* protocol)
{
    ASSERT_ON(m_client->io());
    if (!isCurrent(protocol, "connection ready"))
        return;
    if (m_sentSlot >= m_slots.size()) {
        LOG(Log::PNC, "DVL::UI bad current sent slot %u, have %zu", m_sentSlot, m_slots.size());
        m_current->closeLater();
        return;
    }
    startSentSlot();
    // From now on a break resumes the slot with HEAD.
    if (m_offsets[m_sentSlot] < 0)
        m_offsets[m_sentSlot] = 0;
}

void DVLAttachmentUploader::IOUploader::io_setSlotSize(uint32_t slot, int64_t size)
{
    if (slot < m_sizes.size())
        m_sizes[slot] = size;
}

void DVLAttachmentUploader::IOUploader::io_onCurrentFileProgress(DVLUploaderProtocol* protocol, int64_t offset)
{
    ASSERT_ON(m_client->io());
    if (!isCurrent(protocol, "progress"))
        return;
    // Answers belong to the oldest unconfirmed slot, not to the one being sent. While slot 1 is
    // being sent and slot 0 still waits for its answer, progress counts for slot 0.
    const uint32_t slot = m_confirmedSlot;
    if (slot >= m_offsets.size()) {
        LOG(Log::PNC, "DVL::UI bad current recv slot %u, have %zu", slot, m_offsets.size());
        return;
    }
    // A size of -1 means that the file hasn't been opened yet, so there is no limit to check
    // against.
    if (m_sizes[slot] >= 0 && offset > m_sizes[slot]) {
        LOG(Log::PNC, "DVL::UI::IOUploader[%p] refuse offset %" PRId64 " of slot %u beyond its size %" PRId64,
            static_cast<void*>(this), offset, slot, m_sizes[slot]);
        return;
    }
    m_offsets[slot] = offset;
    postUI([slot, offset](DVLAttachmentUploader& owner) { owner.onSlotProgress(slot, offset); });
}

void DVLAttachmentUploader::IOUploader::io_onCurrentFileSent(DVLUploaderProtocol* protocol)
{
    ASSERT_ON(m_client->io());
    if (!isCurrent(protocol, "file sent"))
        return;
    // The next file starts without waiting for the answer to this one, so m_sentSlot can run ahead
    // of m_confirmedSlot.
    ++m_sentSlot;
    if (m_sentSlot >= m_slots.size()) {
        LOG(Log::EVT, "DVL::UI::DVLAttachmentUploader[%p] all files sent, wait for confirmation",
            static_cast<void*>(m_owner));
        return;
    }
    Protocols::HTTP::URL next(m_slots[m_sentSlot].url);
    if (DVLUploaderProtocol::originOf(next) != m_origin) {
        // Another server: its connection opens once this one is done.
        LOG(Log::EVT, "DVL::UI::IOUploader[%p] slot %u waits for a connection to its own host",
            static_cast<void*>(this), m_sentSlot);
        m_waitForHost = true;
        return;
    }
    startSentSlot();
}

void DVLAttachmentUploader::IOUploader::io_onCurrentFileCompleted(DVLUploaderProtocol* protocol, int64_t offset)
{
    ASSERT_ON(m_client->io());
    if (!isCurrent(protocol, "completion"))
        return;
    const uint32_t slot = m_confirmedSlot;
    if (slot < m_offsets.size()) {
        m_offsets[slot] = offset;
        postUI([slot](DVLAttachmentUploader& owner) { owner.onSlotCompleted(slot); });
        // The server can confirm a file that was not reported as sent, for example when the offset
        // query shows that it already holds all of it. The slot is then counted as sent first, so
        // that m_sentSlot doesn't fall behind m_confirmedSlot.
        if (m_sentSlot == slot)
            io_onCurrentFileSent(protocol);
    } else {
        LOG(Log::PNC, "DVL::UI bad current recv slot %u, have %zu", slot, m_offsets.size());
    }
    ++m_confirmedSlot;
    if (m_confirmedSlot >= m_slots.size()) {
        LOG(Log::EVT, "DVL::UI::DVLAttachmentUploader[%p] all files uploaded", static_cast<void*>(m_owner));
        // The close that follows finds every slot confirmed and therefore doesn't retry.
        m_current->closeLater();
        return;
    }
    // The old connection is kept until its last answer is in. With slot 1 on another host, sending
    // slot 0 moves m_sentSlot to 1, and its confirmation moves m_confirmedSlot to 1, which starts
    // the new connection.
    if (m_waitForHost && m_confirmedSlot == m_sentSlot)
        io_start();
}

void DVLAttachmentUploader::IOUploader::io_onConnectionClosed(DVLUploaderProtocol* protocol)
{
    ASSERT_ON(m_client->io());
    if (!isCurrent(protocol, "connection close"))
        return;
    m_current = nullptr;
    m_connection.reset();
    // Files sent but not confirmed may be lost with the connection. With m_sentSlot at 3 and
    // m_confirmedSlot at 1, sending goes back to slot 1.
    m_sentSlot = m_confirmedSlot;
    m_waitForHost = false;
    if (m_confirmedSlot >= m_slots.size()) {
        LOG(Log::EVT, "DVL::UI::IOUploader[%p] all files uploaded", static_cast<void*>(this));
        return;
    }
    // A local file that can't be read won't be helped by a new connection, so the upload fails
    // instead of being retried.
    if (m_fileIOFailure) {
        LOG(Log::FLT, "DVL::UI::IOUploader[%p] failed by FILE IO, stop uploader", static_cast<void*>(this));
        const uint32_t slot = m_sentSlot;
        postUI([slot](DVLAttachmentUploader& owner) { owner.onFileIOError(slot); });
        return;
    }
    retryLater();
}

// The delay is chosen once when the network part is built and stays the same for each retry; there
// is no limit on their number here.
void DVLAttachmentUploader::IOUploader::retryLater()
{
    LOG(Log::INF, "DVL::UI::IOUploader[%p] retry in %u ms", static_cast<void*>(this), m_retryMs);
    if (!m_retryTimer)
        m_retryTimer = makeRef<ASIO::Timer>(m_client->io());
    // The timer holds no reference: io_stop stops it before the part goes.
    m_retryTimer->start(m_retryMs, [this] { io_start(); });
}

} // namespace DVL::UI
