// The chat's operations on its messages and its read state: sending,
// re-sending, deleting, wiping, publishing and editing messages, marking
// the chat read or unread.

#include "DVL/UI/Chats/AChat.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Attachments/AttachmentUploader.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/TransactionAction.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AGuest.h"
#include "DVL/UI/Chats/AMember.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Resolver/AUserInfo.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "Log/Log.h"

namespace DVL::UI {

namespace {

// Splits a 64-bit message id into the two halves logged as "%u.%u": 0x0000006400000002 reads
// 100.2.
unsigned high(uint64_t id) { return static_cast<unsigned>(id >> 32); }
unsigned low(uint64_t id) { return static_cast<unsigned>(id); }

} // namespace

// ---- messages

AMessage* AChat::sendMessage(SendMessageRequest& request)
{
    // A null result means that no message was left in the chat. Without files the message is
    // complete once m_messages has accepted it; with files it also needs a transaction and an
    // uploader, and can still be refused after it was added.
    ASSERT_ON(uiThread());
    // A style value or mention that did not fit its record was left out:
    // the composed text is not what the caller meant to send.
    if (request.hasError()) {
        LOG(Log::FLT, "DVL::UI::AChat[%p] %s refuse to send message: %s", static_cast<void*>(this), logName().c_str(),
            request.error().c_str());
        return nullptr;
    }
    // Zeroing both values ends the typing: the timer owes nothing more and the next setTyping is
    // announced at once. A request refused above leaves the typing as it was, one refused further
    // down has already ended it.
    m_typingDeadline = 0;
    m_typingAnnounced = 0;
    MessageInfo info;
    info.chat = this;
    info.chatId = id();
    info.kind = MessageInfo::MESSAGE;
    info.sender = m_persona->account();
    info.text = request.text();
    info.appMeta = request.appMeta;
    info.mentions = request.mentions();
    info.request = &request;
    m_client->makeUUID(info.uuid);
    // A uid wins over a guest key if both are set. The key is passed on even when no such guest is
    // found; only the name stays unset then.
    if (request.addresseeUID != 0) {
        info.addressee = request.addresseeUID;
        info.addresseeName = userName(request.addresseeUID);
    } else if (!request.addresseeKey.empty()) {
        info.addresseeKey = request.addresseeKey;
        if (AGuest* guest = findGuestByKey(request.addresseeKey))
            info.addresseeName = guest->info()->secondText();
    }
    const bool files = !request.attachments.empty();
    std::string refusal;
    // The flag is true only without files; with them the TransactionAction queued below carries
    // the message. A null result may come without a refusal text, and then the request is not told
    // of one.
    AMessage* message = m_messages.addOutgoingMessage(info, !files, &refusal);
    if (!message) {
        if (!refusal.empty())
            request.refuseToSend(std::move(refusal));
        return nullptr;
    }
    request.sentMessage = message;
    if (files) {
        // Until the end of this block these pointers are the holders known here, so a refusal just
        // lets both objects go: neither the client nor the queue has been given them yet.
        RefObj::Ptr<TransactionAction> transaction(new TransactionAction(this, message, request.transaction != 0));
        RefObj::Ptr<AttachmentUploader> uploader(
            AttachmentUploader::create(*m_client, *transaction, request.uploaderKind));
        uploader->prepare(request);
        // The attachment meta and the files' names have grown the message:
        // refused now, before anything is stored, if it no longer fits.
        if (std::string why = transaction->tooLargeToSend(); !why.empty()) {
            LOG(Log::FLT, "DVL::UI::AChat[%p] %s refuse to send message: %s", static_cast<void*>(this),
                logName().c_str(), why.c_str());
            // The request must drop its pointer before the message is removed, or it would keep
            // one to a message no longer in the chat. The reason is moved last, after it was
            // logged.
            request.sentMessage = nullptr;
            m_messages.removeMessage(*message);
            request.refuseToSend(std::move(why));
            return nullptr;
        }
        // The uploader is filed with the client before it starts, so that
        // the transaction's answers find it; the map keeps it alive.
        m_client->addUploader(*uploader);
        uploader->start();
        transaction->addRef(); // the queue's
        execAction(transaction.get());
    }
    return message;
}

// Empty if there is no users list, no user or no info. The lookup may create the user's entry,
// although this method is const.
std::string AChat::userName(uint64_t uid) const
{
    AUsersList* users = m_persona->usersList();
    AUser* user = users ? users->findOrCreateUser(uid, 0) : nullptr;
    return user && user->info() ? user->info()->profile().name : std::string();
}

// The request lives only for this call, so a refusal noted in it is lost here; the caller sees
// just the null result.
AMessage* AChat::sendText(const std::string& text, AMessage* source, const std::string& quote)
{
    ASSERT_ON(uiThread());
    SendMessageRequest request;
    fillText(request, text, source, quote);
    return sendMessage(request);
}

AMessage* AChat::sendTextTo(uint64_t uid, const std::string& text, AMessage* source, const std::string& quote)
{
    ASSERT_ON(uiThread());
    SendMessageRequest request;
    request.addresseeUID = uid;
    fillText(request, text, source, quote);
    return sendMessage(request);
}

// Differs from sendTextTo only in naming the addressee by guest key instead of uid; fillText
// leaves the addressee fields alone.
AMessage* AChat::sendTextToGuest(const std::string& key, const std::string& text, AMessage* source,
                                 const std::string& quote)
{
    ASSERT_ON(uiThread());
    SendMessageRequest request;
    request.addresseeKey = key;
    fillText(request, text, source, quote);
    return sendMessage(request);
}

void AChat::fillText(SendMessageRequest& request, const std::string& text, AMessage* source,
                     const std::string& quote)
{
    // The quote decides between the two uses of a source: empty means forward, otherwise reply. A
    // reply thus needs quoted text, and a quote without a source is ignored.
    request.text() = text;
    if (!source)
        return;
    if (quote.empty()) {
        request.forwarded = source;
        request.sourceChat = source->chatId().chat;
    } else {
        request.replyTo = source;
        request.quotedText = quote;
    }
}

void AChat::resendMessage(AMessage* message, uint32_t uploaderKind)
{
    ASSERT_ON(uiThread());
    if (message->isWiped()) {
        LOG(Log::PNC, "DVL::UI unable resent wiped messages %p %u.%u", static_cast<void*>(message), message->ts(),
            message->index());
        return;
    }
    // A pending attachment message goes again with its files, not with the
    // meta of its unfinished upload.
    SendMessageRequest request;
    // The content is copied before the old message gets its WIPED flag.
    request.fillFromMessage(*message);
    request.transaction = 1;
    request.uploaderKind = uploaderKind;
    message->setFlags(AMessage::WIPED);
    // sendMessage returns a borrowed pointer and the smart pointer adopts without counting, so a
    // reference is added if there is a message.
    RefObj::Ptr<AMessage> fresh(sendMessage(request));
    if (fresh)
        fresh->addRef();
    // No wipe action is queued for a message still pending; it is just taken out as failed in the
    // task below.
    if (!message->isPending())
        execAction(new WipeMessageAction(this, message->id(), false));
    // The lists change in a posted task, not in this call. By then the caller's pointers may be
    // gone, so the task holds the chat and both messages itself.
    RefObj::Ptr<AChat> self = retain(this);
    RefObj::Ptr<AMessage> old(message);
    message->addRef();
    m_client->uix_safePost2UI(m_persona->clientNumber(), [self, old, fresh](NetClient&, uint32_t) {
        // The new message may have been removed before the task runs, hence the test. Whether the
        // old one is pending is also asked anew, as that can have changed since the call.
        if (fresh && fresh->isAlive())
            self->onNewMessage(fresh.get(), false);
        if (old->isPending())
            self->m_messages.removeFailedMessage(*old);
        else
            self->m_messages.removeWipedMessage(*old);
    });
}

// Queues no wipe action and sets no flag here, unlike wipeMessage; the message list handles it
// all.
void AChat::deleteMessage(AMessage* message) { m_messages.deleteMessage(*message); }

void AChat::wipeMessage(uint64_t id)
{
    ASSERT_ON(uiThread());
    if (AMessage* message = m_messages.findMessage(id))
        message->setFlags(AMessage::WIPED);
    else
        LOG(Log::WRN, "DVL::UI message %lu not found for wipe", id);
    // Queued even if the message was not found: the id is enough for the action, the flag is just
    // the local mark.
    execAction(new WipeMessageAction(this, id, false));
}

void AChat::wipeMessage(AMessage* message)
{
    ASSERT_ON(uiThread());
    message->setFlags(AMessage::WIPED);
    // Passes on whether the message is a scheduled one; the overload taking an id passes false.
    execAction(new WipeMessageAction(this, message->id(), message->scheduledTime() != 0));
}

void AChat::publishMessage(uint64_t id)
{
    ASSERT_ON(uiThread());
    if (AMessage* message = m_messages.findMessage(id)) {
        // The flags and the uid are cleared together, so the local message no longer names an
        // addressee. The action is queued even for an id not found here.
        message->clearFlags(AMessage::ADDRESSED | AMessage::TO_GUEST);
        message->setAddresseeUid(0);
    } else {
        LOG(Log::WRN, "DVL::UI message %lu not found for public", id);
    }
    execAction(new PublishMessageAction(this, id));
}

// Changes nothing in the local message at this point and does not check that the id is known.
void AChat::setMessageUserData(uint64_t id, const std::string& text) { execAction(new MUDAction(this, id, text)); }

void AChat::editMessage(const EditMessageRequest& request) { m_messages.editMessage(request); }

void AChat::editMessage(AMessage* message, const std::string& text)
{
    ASSERT_ON(uiThread());
    EditMessageRequest request(message);
    request.setText(text, {});
    editMessage(request);
}

// An open core is not part of the answer.
bool AChat::isReadyToSend() const { return m_persona->isReady() && m_messages.lockedQueueEmpty(); }

// ---- read state

void AChat::markAsRead(uint64_t mrs)
{
    ASSERT_ON(uiThread());
    // Looks at the stored mark, not at isMarkedUnread: a mark outdated by newer messages is
    // cleared too. The local copy is zeroed at once, without waiting for the action.
    if (m_info->record().unreadMark != 0) {
        LOG(Log::EVT, "DVL:UI clear unread mark for chat %s", logName().c_str());
        execAction(new MarkAsUnread(this, 0));
        m_info->uiRecord().unreadMark = 0;
    }
    m_messages.updateMRS(mrs);
}

void AChat::markAsUnread()
{
    ASSERT_ON(uiThread());
    if (m_messages.hasUnread()) {
        LOG(Log::PNC, "DVL::UI can't mark as unread chat %s with unread messages", logName().c_str());
        return;
    }
    if (isMarkedUnread()) {
        LOG(Log::FLT, "DVL::UI can't mark as unread chat %s, already marked", logName().c_str());
        return;
    }
    // The mark is the id of the last server message. Without one the server time fills the high
    // half: 1000 gives a mark logged as 1000.0. The cast comes before the shift, as a 32-bit value
    // cannot be shifted by 32.
    uint64_t mark = m_messages.lastServerMessage();
    if (mark == 0)
        mark = static_cast<uint64_t>(m_client->getServerTime()) << 32;
    LOG(Log::EVT, "DVL:UI set unread mark to %u.%u for chat %s", high(mark), low(mark), logName().c_str());
    execAction(new MarkAsUnread(this, mark));
    m_info->uiRecord().unreadMark = mark;
}

bool AChat::isMarkedUnread() const
{
    const uint64_t mark = m_info->record().unreadMark;
    // A newer message outdates the mark: 100.2 counts while the last message is 100.2, but not
    // once 101.0 has arrived. markAsUnread may then set a new one.
    return mark != 0 && mark >= m_messages.lastServerMessage();
}

void AChat::setVisible(bool on)
{
    ASSERT_ON(uiThread());
    if (!on) {
        m_flags &= ~VISIBLE;
        return;
    }
    // Set before updateMRS, so that the update already finds the chat visible. Hiding the chat
    // leaves the read state alone.
    m_flags |= VISIBLE;
    m_messages.updateMRS(0);
}

} // namespace DVL::UI
