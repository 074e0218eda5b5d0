// The message store: outgoing messages in send order, their edits and
// deletes, received messages and the approval of pending ones. Read
// position, removal and loading: ChatMessagesManagerState.cpp.

#include "DVL/UI/Chats/ChatMessagesManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Links.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AppMetaMgr.h"
#include "DVL/UI/Chats/ChatActions.h"
#include "DVL/UI/Chats/MessageComposer.h"
#include "DVL/UI/Chats/MsgPreProcessor.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Calls/ChatCallInfo.h"
#include "Log/Log.h"
#include "Utils/IntrusiveList.h"

#include <algorithm>
#include <utility>

namespace DVL::UI {

namespace {

// A message id packs two 32-bit numbers, which the logs print as high.low: 0x0000000500000002
// appears as 5.2.
unsigned high(uint64_t ts) { return static_cast<unsigned>(ts >> 32); }
unsigned low(uint64_t ts) { return static_cast<unsigned>(ts); }

std::vector<std::string> linksOf(const std::string& text)
{
    std::vector<std::string> links;
    DVL::extractLinks(Utils::EString(text.data(), static_cast<int32_t>(text.size())), links);
    return links;
}

std::string textOf(const Utils::SharedString& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

Utils::SharedString share(const std::string& text)
{
    // Empty text gives a default constructed string, with no assign call for zero bytes.
    Utils::SharedString out;
    if (!text.empty())
        out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// Whether the message, as its send action hands it to the core of its
// chat, goes in a packet that the service reads; it would close the
// connection on a larger one every time it came.
bool fitsOnTheWire(const AChat& chat, const AMessage& message, std::string* refusal)
{
    RefObj::Ptr<ChatMessage> core(new ChatMessage);
    message.fillCoreMessage(*core, false);
    // An empty reason means that the message fits. Otherwise it is logged and, if the caller
    // passed a place for it, handed back.
    std::string why = ChatMessageAction::tooLargeToSend(chat, *core);
    if (why.empty())
        return true;
    LOG(Log::FLT, "DVL::UI refuse to send message: %s", why.c_str());
    if (refusal)
        *refusal = std::move(why);
    return false;
}

} // namespace

ChatMessagesManager::ChatMessagesManager(AChat* chat) : m_chat(chat) {}

ChatMessagesManager::~ChatMessagesManager()
{
    // Cancelled before it is dropped: a processor that lives on through another reference is then
    // ignored by onPreProcessed.
    while (MsgPreProcessor* processor = m_preHead) {
        processor->cancel();
        dropPreProcessor(processor);
    }
}

void ChatMessagesManager::addPreProcessor(MsgPreProcessor* processor)
{
    // The list takes over the creator's reference, and dropPreProcessor gives it back.
    Utils::linkBack(m_preHead, m_preTail, processor);
}

void ChatMessagesManager::dropPreProcessor(MsgPreProcessor* processor)
{
    Utils::unlinkNode(m_preHead, m_preTail, processor);
    processor->release();
}

MsgPreProcessor* ChatMessagesManager::findPreProcessor(const AMessage& message) const
{
    // Messages are compared by address, so a processor is still found after its message got
    // another id on approval.
    for (MsgPreProcessor* processor = m_preHead; processor; processor = processor->next)
        if (processor->message() == &message)
            return processor;
    return nullptr;
}

void ChatMessagesManager::startSend(AMessage& message) { m_chat->execAction(new SendMessageAction(m_chat, &message)); }

// ---- outgoing messages

AMessage* ChatMessagesManager::addOutgoingMessage(const MessageInfo& info, bool start, std::string* refusal)
{
    ASSERT_ON(m_chat->uiThread());
    AMessage* message = nullptr;
    if (info.request && info.request->scheduledTime != 0) {
        // made owns the new message until detach hands that reference to the scheduled list, so
        // each early return here frees it.
        RefObj::Ptr<AMessage> made(AMessage::createMessage(info, m_chat->netClient()));
        message = made.get();
        ScheduledMessageManager* scheduled = scheduledMessagesOf(m_chat->persona());
        if (!message || !scheduled || !fitsOnTheWire(*m_chat, *message, refusal))
            return nullptr;
        scheduled->addPending(made.detach()); // the persona's scheduled list, not the history
    } else {
        RefObj::Ptr<AMessage> made(m_chat->createMessage(info));
        message = made.get();
        if (!message || !fitsOnTheWire(*m_chat, *message, refusal))
            return nullptr;
        MessagesHistoryChunk& main = m_view.mainChunk();
        // find gives the place for the message's id. made is not detached in this branch: the
        // chunk holds a reference of its own, which keeps the message valid below.
        main.insert(message, main.find(message->id()));
    }
    // Without start the message is only stored: its links are not looked at and nothing is sent or
    // queued.
    if (!start)
        return message;
    const std::vector<std::string> links = linksOf(info.text);
    if (!links.empty()) {
        // The processor must be listed before the isLocked test below, which recognises a message
        // waiting for its previews by it. It is also listed before setLinks puts it to work,
        // because onPreProcessed takes it off the list.
        auto* processor = new MsgPreProcessor(m_chat, message);
        addPreProcessor(processor);
        processor->setLinks(links);
    }
    if (isLocked(*message)) {
        LOG(Log::DBG, "DVL::UI message %p is locked, add it to queue", static_cast<void*>(message));
        m_lockedQueue.push_back(message);
    } else {
        startSend(*message);
    }
    return message;
}

// Pending messages must go out in order, so one that waits for previews holds back itself and the
// newer ones. next() leads to older messages: the first loop finds the oldest of the unbroken
// pending run at the newest end, the second walks back towards the newer ones up to the given
// message. With A, B, C from old to new and B waiting, A is free while B and C are locked.
bool ChatMessagesManager::isLocked(const AMessage& message) const
{
    if (!message.isPending())
        return false;
    const MessagesHistoryChunk& main = m_view.mainChunk();
    AMessage* start = main.newest();
    if (!start || !start->isPending())
        return false;
    for (AMessage* older = start->next(); older && older->isPending(); older = older->next())
        start = older;
    for (AMessage* m = start; m; m = m->previous()) {
        // A message whose action already exists no longer holds up the others, even if it still
        // has a processor.
        if (!m->activeAction() && findPreProcessor(*m))
            return true;
        if (m == &message)
            break;
    }
    return false;
}

void ChatMessagesManager::runQueue()
{
    ASSERT_ON(m_chat->uiThread());
    while (!m_lockedQueue.empty()) {
        AMessage* message = m_lockedQueue.front();
        // The queue stops at its first locked message, which keeps the send order; the ones behind
        // it wait for the next call.
        if (isLocked(*message)) {
            LOG(Log::DBG, "DVL::UI message %p still locked", static_cast<void*>(message));
            return;
        }
        m_lockedQueue.pop_front();
        // An edit or a delete can have started an action for a message that was still queued, and
        // a second one would send it again.
        if (!message->activeAction()) {
            LOG(Log::DBG, "DVL::UI start action for queued message %p", static_cast<void*>(message));
            startSend(*message);
        } else {
            LOG(Log::DBG, "DVL::UI queued message %p already have action", static_cast<void*>(message));
        }
    }
}

void ChatMessagesManager::onPreProcessed(MsgPreProcessor& processor)
{
    ASSERT_ON(m_chat->uiThread());
    if (processor.isCancelled())
        return;
    // dropPreProcessor gives up the list's reference, so another is taken here to keep the
    // processor usable for apply and message().
    RefObj::Ptr<MsgPreProcessor> keep(&processor);
    processor.addRef();
    processor.cancel(); // done: it reports nothing more
    // It has to be off the list before runQueue, or isLocked would still count its message as
    // waiting.
    dropPreProcessor(&processor);
    processor.apply();
    AMessage& message = *processor.message();
    // A pending message was queued by addOutgoingMessage and is started by runQueue, in its turn.
    // What is started here is a message already sent, whose edit was waiting for its previews.
    if (!message.isPending() && !message.activeAction()) {
        LOG(Log::DBG, "DVL::UI start action for message %p", static_cast<void*>(&message));
        startSend(message);
    }
    runQueue();
    announceChange(message);
}

void ChatMessagesManager::announceChange(AMessage& message)
{
    m_chat->onMessageChanged(&message, true);
    if (m_chat->flags() & AChat::VISIBLE)
        updateMRS(0);
}

void ChatMessagesManager::editMessage(const EditMessageRequest& edit)
{
    ASSERT_ON(m_chat->uiThread());
    AMessage& message = *edit.message;
    // Read before the new text is set below, as the comparison needs the old links.
    const std::vector<std::string> before = linksOf(textOf(message.text()));
    const std::vector<std::string> after = linksOf(edit.text);
    std::string appMeta = edit.appMeta;
    MsgPreProcessor* processor = findPreProcessor(message);
    const std::string oldAppMeta = textOf(message.appMeta());
    // Previews belong to the links. With the same links in the same order, the old ones are
    // carried over into the edit's metadata, and no new processing is started.
    if (before == after) {
        if (oldAppMeta != appMeta) {
            LOG(Log::DBG, "DVL::UI:: message URLs unchanged after edit, copy old from [%s]", oldAppMeta.c_str());
            AppMetaMgr::keepLinkPreviews(appMeta, Utils::EString(oldAppMeta));
        }
    } else {
        LOG(Log::DBG, "DVL::UI:: message URLs changed after edit (%u vs %u)", static_cast<unsigned>(before.size()),
            static_cast<unsigned>(after.size()));
        // Changed links take one of three ways: a running processor gets the new list, even an
        // empty one; without a processor, new links start one; and if no links are left, the
        // previews are taken out of the edit's metadata.
        if (processor) {
            processor->setLinks(after);
        } else if (!after.empty()) {
            processor = new MsgPreProcessor(m_chat, &message);
            addPreProcessor(processor);
            processor->setLinks(after);
        } else if (!appMeta.empty()) {
            AppMetaMgr::dropLinkPreviews(appMeta);
        }
    }
    // Kept because the fields are overwritten below, while the scheduled list is told the old time
    // along with the message.
    const uint32_t previousSchedule = message.scheduledTime();
    // If the message has an action under way, the edit goes into that action and no second one is
    // started. Otherwise the message itself is changed and then sent.
    if (auto* action = dynamic_cast<ChatMessageAction*>(message.activeAction())) {
        LOG(Log::DBG, "DVL::UI::AChat set new text for message with active action");
        action->setScheduledTime(edit.scheduledTime);
        action->setText(edit.text);
        action->setMentions(edit.mentions);
        action->setAltText(edit.altText);
        action->setAppMeta(appMeta);
    } else {
        message.setScheduledTime(edit.scheduledTime);
        message.setText(share(edit.text));
        message.setMentions(edit.mentions);
        message.setAltText(share(edit.altText));
        message.setAppMeta(share(appMeta));
        // With a pre-processor, the send starts once the previews are done.
        if (!processor)
            startSend(message);
    }
    // A scheduled message is not part of the history, so its change is announced by way of the
    // scheduled list; the others go through announceChange.
    if (message.scheduledTime() != 0) {
        if (ScheduledMessageManager* scheduled = scheduledMessagesOf(m_chat->persona()))
            scheduled->onTimeChanged(message, previousSchedule);
        m_chat->onScheduledMessageChanged(&message);
    } else {
        announceChange(message);
    }
}

void ChatMessagesManager::deleteMessage(AMessage& message)
{
    ASSERT_ON(m_chat->uiThread());
    // Keeps the message alive to the end, since the steps below may take away the last other
    // reference.
    RefObj::Ptr<AMessage> keep(&message);
    message.addRef();
    // Otherwise the finished previews would be applied to the deleted message. Dropping the
    // processor may also unlock later messages, which is why runQueue is called at the end.
    if (MsgPreProcessor* processor = findPreProcessor(message)) {
        processor->cancel();
        dropPreProcessor(processor);
    }
    if (ChatAction* active = message.activeAction()) {
        LOG(Log::DBG, "DVL::UI::AChat delete message with active action");
        auto* action = static_cast<ChatMessageAction*>(active);
        // A delete is sent as the same message with its contents emptied. An action under way is
        // emptied in place; without one, a new send action carries the empty fields.
        action->setText({});
        action->setAltText({});
        if (auto* transaction = dynamic_cast<TransactionAction*>(action)) {
            transaction->commit({}, false);
        } else {
            action->setMeta({});
            action->setAppMeta({});
        }
    } else {
        auto* action = new SendMessageAction(m_chat, &message);
        action->setText({});
        action->setMeta({});
        action->setAppMeta({});
        action->setAltText({});
        m_chat->execAction(action);
    }
    announceChange(message);
    runQueue();
}

// ---- received messages and approval

AMessage* ChatMessagesManager::receiveMessage(const MessageInfo& info, bool force, bool)
{
    ASSERT_ON(m_chat->uiThread());
    MessagesHistoryChunk& main = m_view.mainChunk();
    const ChatMessage* core = info.message.get();
    // One's own message can come back from the service while the local copy is still pending. It
    // is then matched to that copy instead of being placed a second time. This needs a uuid or
    // force, and the walk covers just the pending run at the newest end.
    if (!(info.flags & MessageInfo::WIPE) && info.kind == MessageInfo::MESSAGE && core && core->ownFlag &&
        (force || !core->text40.empty()) && !main.empty()) {
        const std::string uuid = textOf(core->text40);
        for (AMessage* m = main.newest(); m && m->isPending(); m = m->next()) {
            if (ChatAction* active = m->activeAction()) {
                // Approval may end the action and give the message its new id, so the action is
                // held by a reference and the old id and uuid are copied for the log first.
                RefObj::Ptr<ChatAction> action(active);
                active->addRef();
                const uint64_t pendingTs = m->id();
                const std::string pendingUuid = m->uuid();
                if (action->approveByHistory(info)) {
                    LOG(Log::EVT, "DVL::UI::ChatMessagesManager message [%s] %u.%u => %u.%u approved by history",
                        pendingUuid.c_str(), high(pendingTs), low(pendingTs), high(info.id), low(info.id));
                    // Null tells the caller that no new message was placed: the pending one now
                    // stands for it.
                    return nullptr;
                }
            } else if (!uuid.empty() && m->uuid() == uuid) {
                LOG(Log::EVT, "DVL::UI::ChatMessagesManager message [%s] %u.%u => %u.%u approve by history",
                    m->uuid().c_str(), m->ts(), m->index(), high(info.id), low(info.id));
                // A pending message without an action is matched by its uuid alone. The update id
                // is set first, so approveMessage no longer finds the pending mark in it.
                m->setUpdateId(info.id);
                approveMessage(*m, info.id);
                return nullptr;
            }
        }
    }
    AMessage* placed = main.placeMessage(info, false);
    letOldestGo(placed);
    if (!placed || placed->metaType() != MetaNBQ)
        return placed;
    // The call's invite names its message by id. User data that came with the message is passed on
    // here; later changes reach the call through MUDTask.
    ACallInfo* call = m_chat->call();
    if (!call || call->invite().value48 != placed->id()) {
        LOG(Log::EVT, "DVL::UI::ChatMessagesManager call message %u.%u not for call %p", placed->ts(),
            placed->index(), static_cast<void*>(call));
    } else if (placed->userData().empty()) {
        LOG(Log::EVT, "DVL::UI::ChatMessagesManager call message %u.%u not have a user data", placed->ts(),
            placed->index());
    } else {
        LOG(Log::EVT, "DVL::UI::ChatMessagesManager call message %u.%u sync MUD value ...", placed->ts(),
            placed->index());
        call->onMUDText(*m_chat, textOf(placed->userData()));
    }
    return placed;
}

void ChatMessagesManager::approveMessage(AMessage& message, uint64_t serverTs)
{
    ASSERT_ON(m_chat->uiThread());
    // The message is taken out of its chunk, and in one case destroyed, while it is still in use
    // here.
    RefObj::Ptr<AMessage> keep(&message);
    message.addRef();
    const uint64_t oldTs = message.id();
    // Noted while the message is still in its old place, to tell after the reinsertion whether it
    // moved.
    AMessage* const older = message.next();
    AMessage* const newer = message.previous();
    const bool scheduled = message.scheduledTime() != 0;
    MessagesHistoryChunk& main = m_view.mainChunk();
    // The service's copy arrived first: the pending one goes.
    AMessage* copy = scheduled ? nullptr : main.findExact(serverTs);
    if (copy)
        m_chat->onMessageDropped(&message);
    // Taken out before setId, because the chunk places messages by id and changing the id of a
    // linked one would break the order. A segment without an owner counts as part of the main
    // chunk.
    if (!scheduled)
        if (MessagesHistorySegment* segment = message.historySegment())
            (segment->owner() ? *segment->owner() : main).remove(&message, false);
    message.setId(serverTs);
    // The local change timestamp of a pending message means nothing to the
    // service: the read position is taken from it.
    if (static_cast<uint32_t>(message.updateId() >> 32) == AMessage::PENDING_TS)
        message.setUpdateId(serverTs);
    // An upload is known under the local id and has to follow the message to its new one.
    if (message.metaType() == MetaAttachment)
        m_chat->netClient()->remapUploader(m_chat->persona()->clientNumber(), serverTs, oldTs);
    // A scheduled message has no place in the history to correct, so the new id is all it needs.
    if (scheduled)
        return;
    if (copy) {
        LOG(Log::PNC, "DVL::UI::ChatMessagesManager::approveMessage message with TS %u.%u found", high(serverTs),
            low(serverTs));
        // The service has the message all the same: it is sent, and the
        // copy stands for it from now on.
        m_chat->onMessageSent(&message, oldTs, true);
        // The sent notice comes before the removal, so the chat learns the new id first. keep
        // holds the object until this function returns.
        m_chat->onMessageRemoved(&message);
        destroyMessage(&message);
        return;
    }
    // find now searches by the service's id, which can lead to another place than the local one.
    main.insert(&message, main.find(serverTs));
    main.checkEndCall(&message, false);
    // Suppose the message was newest, with 60 as its older neighbour, and returns with id 50: it
    // now stands between 60 and 40, both neighbours differ, and moved is true. If both are the
    // same as before, the chat is told that it kept its place.
    const bool moved = message.next() != older || message.previous() != newer;
    m_chat->onMessageSent(&message, oldTs, moved);
    if (m_chat->flags() & AChat::VISIBLE)
        updateMRS(0);
    if (m_chat->info()->record().unreadMark != 0)
        m_chat->onUnreadChanged();
    letOldestGo(&message);
}

void ChatMessagesManager::onMDS(uint64_t messageTime, uint64_t statusTime, const std::string& code,
                                const std::string& text)
{
    ASSERT_ON(m_chat->uiThread());
    const std::string chat = m_chat->logName();
    // Looks through all chunks, since the message may be in one opened by a jump. A status for a
    // message that is not loaded is only logged.
    AMessage* message = m_view.findMessage(messageTime);
    if (!message) {
        LOG(Log::DBG, "DVL::UI::AChat[%p] %s message %u.%u not found for MDS", static_cast<void*>(m_chat),
            chat.c_str(), high(messageTime), low(messageTime));
        return;
    }
    // The message itself decides, with the status time at hand, whether the status counts; an
    // ignored one is logged but not announced.
    const bool accepted = message->applyDeliveryStatus(share(code), share(text), statusTime);
    LOG(Log::DBG, accepted ? "DVL::UI::AChat[%p] %s MDS %u.%u accepted for message %u.%u"
                           : "DVL::UI::AChat[%p] %s MDS %u.%u ignored for message %u.%u",
        static_cast<void*>(m_chat), chat.c_str(), high(statusTime), low(statusTime), high(messageTime),
        low(messageTime));
    if (accepted)
        announceChange(*message);
}

} // namespace DVL::UI
