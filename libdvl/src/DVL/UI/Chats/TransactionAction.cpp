/*
 * Sends one message whose attachments may still be uploading. The uploader passes metas in through
 * setPendingMessage, commit and updateMessageMeta; doExec then sends the plain message or a
 * transaction and records the metas it sent. The answer reaches onStatus, and finishIfDone
 * compares that record with the message to restart, wait or complete. Two strings carry state
 * between these calls: an empty m_pendingMeta means no interim meta is left to replace, and a
 * non-empty m_sentMeta means a send is in flight. History can acknowledge the message in place of
 * the answer, through approveByHistory.
 */
#include "DVL/UI/Chats/TransactionAction.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/BaseChat.h"
#include "DVL/ChatRequests.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/BaseChatsList.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessageMeta.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/Time.h"
#include "Utils/functions.h"

namespace DVL::UI {

const char TransactionAction::NAME[] = "TransactionAction";

namespace {

// The cast may wrap, which does no harm as long as callers only subtract two readings as unsigned
// numbers.
uint32_t monotonicSeconds() { return static_cast<uint32_t>(Utils::msecSinceStart() / 1000); }

TransactionAction::Clock s_clock = monotonicSeconds;

Utils::SharedString share(const std::string& text)
{
    Utils::SharedString out;
    if (!text.empty())
        out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace

// Null puts the monotonic clock back, so s_clock can be called without a check.
void TransactionAction::setClock(Clock clock) { s_clock = clock ? clock : monotonicSeconds; }

TransactionAction::TransactionAction(AChat* chat, AMessage* message, bool notify)
    : ChatMessageAction(chat, NAME, message), m_notify(notify)
{
    // This UUID names the upload in the notifications. The message's own UUID is a separate value,
    // which doExec replaces before it asks for slots.
    chat->netClient()->makeUUID(m_uuid);
}

void TransactionAction::setPendingMessage(const std::string& displayText, const std::string& meta,
                                          const std::string& pendingMeta)
{
    ASSERT_ON(uiThread());
    AMessage& m = *message();
    // Read before the meta is replaced. A message that already has a type keeps both that type and
    // its alt text.
    const bool untyped = m.metaType() == 0;
    m.setMeta(share(meta));
    if (untyped) {
        m.setMetaType(MetaAttachment);
        m.setAltText(share(displayText));
    }
    m_pendingMeta = pendingMeta;
}

AttachmentUploaderWithSlots* TransactionAction::slotUploader() const
{
    AChat* owner = chat();
    // A missing chat, a missing uploader and an uploader of another kind all end as null, so
    // callers need only one check.
    AttachmentUploader* uploader =
        owner ? owner->netClient()->findUploader(owner->persona()->clientNumber(), message()->id()) : nullptr;
    return dynamic_cast<AttachmentUploaderWithSlots*>(uploader);
}

void TransactionAction::doExec(BaseChat& core)
{
    ASSERT_ON(uiThread());
    AMessage& m = *message();
    RefObj::Ptr<ChatMessage> full(new ChatMessage);
    m.fillCoreMessage(*full, m_ready);
    // With notify the others follow the upload through notifications, so the message waits here
    // until commit or updateMessageMeta clears the pending meta and restarts the action.
    if (m_notify && !m_pendingMeta.empty()) {
        LOG(Log::DBG, "DVL:: skip action for not completed transaction");
        return;
    }
    // The copy was filled before the new UUID existed, so it is set on both. approveByHistory
    // later compares the UUID that comes back with the message's.
    if (m_notify && m_ready) {
        const std::string uuid = chat()->netClient()->makeUUIDBuffer();
        LOG(Log::DBG, "DVL::UI generate uuid [%s] for message %p", uuid.c_str(), static_cast<void*>(&m));
        m.setUuid(uuid);
        full->text40 = share(uuid);
        full->sendFlag = true;
    }
    // The finished meta may have grown the message past what the service
    // reads: it would close the connection on it every time it came.
    const bool alone = goesAlone();
    const ChatTransaction transaction = alone ? ChatTransaction() : transactionOf(full);
    if (const std::string why = alone ? core.tooLargeToSend(*full) : ChatMessageRequest::tooLargeToSend(transaction);
        !why.empty()) {
        abandon(why);
        return;
    }
    // Recorded only once the size check has passed: an abandoned send must not look like one in
    // flight, which would keep commit from restarting the action.
    m_sentMeta = m.meta();
    m_sentPendingMeta = m_notify ? Utils::SharedString() : share(m_pendingMeta);
    if (alone)
        core.sendMessage(*full, createStatusCallback());
    else
        core.sendTransaction(transaction, createStatusCallback());
}

bool TransactionAction::goesAlone() const
{
    // If the uploads end before the first send, the message is still pending without an interim
    // meta and goes plain. If they end after the service gave it an id, a transaction goes
    // instead, carrying that id and a true flag.
    return m_notify || (message()->isPending() && m_pendingMeta.empty());
}

ChatTransaction TransactionAction::transactionOf(const RefObj::Ptr<ChatMessage>& full) const
{
    const AMessage& m = *message();
    RefObj::Ptr<ChatMessage> pending(new ChatMessage);
    m.fillCoreMessage(*pending, false);
    // Only here does the interim meta enter a message: the AMessage itself already holds the meta
    // it will have at the end.
    pending->text16 = share(m_pendingMeta);
    ChatTransaction transaction;
    transaction.first = full;
    transaction.second = pending;
    if (!m.isPending()) {
        transaction.id = m.id();
        transaction.flag = m_pendingMeta.empty();
    }
    return transaction;
}

std::string TransactionAction::tooLargeToSend() const
{
    ASSERT_ON(uiThread());
    RefObj::Ptr<ChatMessage> full(new ChatMessage);
    message()->fillCoreMessage(*full, m_ready);
    // Makes the same choice as doExec, but registers no callback and changes nothing, so it can be
    // asked at any time.
    if (goesAlone())
        return ChatMessageAction::tooLargeToSend(*chat(), *full);
    return ChatMessageRequest::tooLargeToSend(transactionOf(full));
}

void TransactionAction::abandon(const std::string& reason)
{
    if (AttachmentUploaderWithSlots* uploader = slotUploader())
        uploader->abort();
    giveUp(reason);
}

uint32_t TransactionAction::createStatusCallback()
{
    return statusCallback([this](const ProgressStatus& status) { onStatus(status); });
}

void TransactionAction::onStatus(const ProgressStatus& status)
{
    AChat* owner = chat();
    // The Ptr takes over a reference without counting it, hence the addRef. It keeps the action
    // alive when a call below drops it from the chat.
    RefObj::Ptr<ChatAction> keep(this);
    addRef();
    m_refusedCode = 0;
    m_refusedReason.clear();
    if (status.status == ProgressStatus::SUCCESS) {
        // The answer to a slot request carries the slots in its text and does not acknowledge the
        // message here; a plain send or a transaction is acknowledged with the answer's time.
        if (m_ready) {
            if (AttachmentUploaderWithSlots* uploader = slotUploader())
                uploader->onSlotsInfo(status.text);
            else
                LOG(Log::PNC, "DVL::UI uploader not found for slots info");
        } else {
            onAcknowledged(status.time);
            AClient* client = owner->netClient()->client();
            // Only a persona with client number 0 has its chat moved in the client's list.
            BaseChatsList* list = client && owner->persona()->clientNumber() == 0 ? client->findChatsList(owner->id())
                                                                                 : nullptr;
            if (list)
                list->touchChat(owner, status.time);
        }
    } else {
        LOG(Log::PNC, "DVL::UI::TransactionAction fail, error %u: %s", status.code, status.text.c_str());
        if (status.aborted()) {
            // A request that never had its answer goes again after the next
            // open, unless the connection closed on it too often.
            if (!closedOnTooOften(status))
                return;
            abandon(closedOnReason());
            return;
        }
        // A slot uploader reports the failure as its own when aborted;
        // without one the refusal is reported when the action ends.
        if (AttachmentUploaderWithSlots* uploader = slotUploader())
            uploader->abort();
        else if (isRefusal(status)) {
            m_refusedCode = status.code;
            m_refusedReason = refusalReason(status);
        }
    }
    // The calls above may have taken the action off its chat, and then there is nothing left to
    // finish.
    if (chat())
        finishIfDone();
}

void TransactionAction::finishIfDone()
{
    AMessage& m = *message();
    // Example: a transaction went with meta A and interim P, and commit then set B and cleared P.
    // Both comparisons fail, so the action runs again with B. This comes before the refusal is
    // looked at, so a refused send whose meta has changed also goes again.
    if (!m_ready && !(m_sentMeta == m.meta() && m_sentPendingMeta == share(m_pendingMeta))) {
        LOG(Log::DBG, "DVL::UI transaction message incomplete, restart action ...");
        restart();
        return;
    }
    // Marks that nothing is in flight. If an interim meta remains, the action stays and the later
    // commit sees the empty string and restarts it.
    m_sentMeta = Utils::SharedString();
    if (!m_pendingMeta.empty())
        return;
    if (m_refusedCode != 0) {
        // Nothing more goes: the message failed, as a refused plain send.
        LOG(Log::FLT, "DVL::UI message transaction %p refused", static_cast<void*>(this));
        onRefused(m_refusedCode, m_refusedReason);
    } else {
        LOG(Log::DBG, "DVL::UI message transaction %p commited", static_cast<void*>(this));
    }
    complete();
}

void TransactionAction::notifyUpload(const char* status)
{
    std::string text;
    // The status goes into the JSON unescaped, so it must stay a plain word without quotes or
    // backslashes.
    Utils::appendFormat(text, "{\"type\":\"upload\", \"uuid\": \"%s\", \"status\": \"%s\"}", m_uuid.c_str(), status);
    chat()->sendNotification(text);
}

void TransactionAction::commit(const std::string& meta, bool success)
{
    ASSERT_ON(uiThread());
    AChat* owner = chat();
    if (!owner)
        return;
    // The first final meta wins, whether it came from here or from updateMessageMeta; both set
    // m_committed.
    if (m_committed) {
        LOG(Log::DBG, "Transaction already commited!");
        return;
    }
    m_committed = true;
    AMessage& m = *message();
    m.setMeta(share(meta));
    m_pendingMeta.clear();
    owner->onMessageChanged(&m, true);
    if (owner->flags() & AChat::VISIBLE)
        owner->messages().updateMRS(0);
    if (m_notify) {
        notifyUpload(success ? "completed" : "failed");
        // With notify nothing was sent yet, so a failed upload ends the action without a message.
        // Without notify the final meta still goes out, to replace the interim one.
        if (!success) {
            LOG(Log::FLT, "DVL:: close failed transaction for chat %s", owner->logName().c_str());
            complete();
            return;
        }
    }
    // With a send in flight its answer sees the changed meta and restarts.
    if (m_sentMeta.empty())
        owner->restartAction(this);
}

void TransactionAction::updateMessageMeta(const std::string& meta)
{
    ASSERT_ON(uiThread());
    if (m_committed) {
        LOG(Log::DBG, "Transaction already commited!");
        return;
    }
    message()->setMeta(share(meta));
    m_pendingMeta.clear();
    // m_ready turns the next doExec into the slot request, and makes onStatus read its answer as
    // slots.
    m_committed = m_ready = true;
    if (AChat* owner = chat())
        owner->restartAction(this);
}

void TransactionAction::onUploadProgress(uint64_t completed, uint64_t total)
{
    ASSERT_ON(uiThread());
    if (!m_notify || !chat())
        return;
    const uint32_t now = s_clock();
    if (completed > total) {
        LOG(Log::PNC, "DVL::UI done %lu of %lu bytes", completed, total);
        // Spacing lets one notification through every three seconds: after one at 10, a call at 12
        // is dropped and one at 13 goes. The last one, with completed equal to total, is not held
        // back, and neither is a clamped one.
        completed = total;
    } else if (now - m_lastProgressTime <= 2 && completed != total) {
        return;
    }
    std::string text;
    Utils::appendFormat(text,
                        "{\"type\":\"upload\", \"uuid\": \"%s\", \"status\": \"pending\", \"size\": %lu, "
                        "\"completed\": %lu, \"timeout\":10}",
                        m_uuid.c_str(), total, completed);
    chat()->sendNotification(text);
    m_lastProgressTime = now;
}

bool TransactionAction::approveByHistory(const MessageInfo& info)
{
    ASSERT_ON(uiThread());
    AMessage& m = *message();
    if (!m.isPending() || !info.message)
        return false;
    const ChatMessage& h = *info.message;
    if (!h.text40.empty()) {
        if (m.uuid() != std::string(h.text40.c_str(), static_cast<size_t>(h.text40.length())))
            return false;
        if (AttachmentUploaderWithSlots* uploader = slotUploader())
            uploader->onMessageApproved();
        // A matching UUID settles the identity, so the text is not compared and the meta from
        // history replaces the local one.
        m.setMeta(h.text16);
    } else if (!(m.text() == h.text) || !(h.text16 == m_sentMeta || h.text16 == m_sentPendingMeta)) {
        return false;
    }
    LOG(Log::DBG, "DVL::UI transaction message [%s] %u.%u => %u.%u approved by history", m.uuid().c_str(), m.ts(),
        m.index(), static_cast<unsigned>(info.id >> 32), static_cast<unsigned>(info.id));
    // The id holds the time in its upper half and an index in the lower: 0x0000000500000002 is
    // logged as 5.2.
    onAcknowledged(info.id);
    return true;
}

} // namespace DVL::UI
