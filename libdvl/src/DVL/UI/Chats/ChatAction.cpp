/*
 * Gives a chat's queued operations their common life: they run, wait for an answer, and then leave
 * the queue or ask to run again. Callbacks and deferred removals hold a counted reference to the
 * action and check its chat pointer when they run, since the action may have been detached in
 * between. For actions that carry a message, an answer leads either to approval in the chat's
 * store or to a reported failure. A message that repeatedly closes the connection is counted and
 * finally given up. Everything after construction is asserted to run on the thread fixed when the
 * action was made.
 */
#include "DVL/UI/Chats/ChatAction.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ChatRequests.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatsList.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/ScheduledMessages.h"
#include "DVL/UI/Client/AClient.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"
#include "Utils/functions.h"

namespace DVL::UI {

// Raised in the constructor and lowered in the destructor; atomic, so the count can be read from
// other threads.
std::atomic<uint32_t> ChatAction::s_live{0};

namespace {

// An empty text gives a default-constructed string, which is how the setters below clear a field.
Utils::SharedString share(const std::string& text)
{
    Utils::SharedString out;
    if (!text.empty())
        out.assign(text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// Server error 8: the service refuses the message for good (blocked).
constexpr uint32_t kBlocked = ProgressStatus::kServerCodeMark | 8;

} // namespace

// The thread mark is taken once, here, so the thread checks still work after detach has cleared
// the chat pointer.
ChatAction::ChatAction(AChat* chat, const char* name)
    : m_chat(chat), m_name(name), m_thread(chat ? ASIO::ThreadMark(chat->uiThread()) : ASIO::ThreadMark())
{
    ++s_live;
    LOG(Log::DBG, "DVL::UI::%s[%p]::ChatAction()", m_name, static_cast<void*>(this));
}

ChatAction::~ChatAction()
{
    LOG(Log::DBG, "DVL::UI::%s[%p]::~ChatAction()", m_name, static_cast<void*>(this));
    --s_live;
}

bool ChatAction::stop()
{
    ASSERT_ON(m_thread);
    m_running = false;
    return true;
}

void ChatAction::complete()
{
    ASSERT_ON(m_thread);
    if (m_chat)
        m_chat->removeAction(this);
}

void ChatAction::restart()
{
    ASSERT_ON(m_thread);
    m_running = false;
    if (m_chat)
        m_chat->restartAction(this);
}

void ChatAction::postCompleted()
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return;
    // The smart pointer takes over one reference without adding its own, so each one built from a
    // raw pointer here is paired with an addRef.
    RefObj::Ptr<NetClient> client(m_chat->netClient());
    client->addRef();
    AClient* ui = client->client();
    if (!ui)
        return;
    RefObj::Ptr<ChatAction> self(this);
    addRef();
    // The conditions are tested again when the posted call runs: by then the client may be gone or
    // the action detached, and there is no queue to remove it from.
    ui->safePostToUI([client, self] {
        if (client->client() && self->m_chat)
            self->m_chat->removeAction(self.get());
    });
}

uint32_t ChatAction::statusCallback(std::function<void(const ProgressStatus&)> fn)
{
    ASSERT_ON(m_thread);
    RefObj::Ptr<ChatAction> self(this);
    addRef();
    // The chat is used without a check, so this may be called only while the action is attached.
    return m_chat->netClient()->addProgressCall(m_chat->persona()->clientNumber(),
                                                [self, fn = std::move(fn)](const ProgressStatus& status) {
                                                    ASSERT_ON(self->m_thread);
                                                    if (self->m_chat)
                                                        fn(status);
                                                });
}

// ---- ChatMessageAction

ChatMessageAction::ChatMessageAction(AChat* chat, const char* name, AMessage* message)
    : ChatAction(chat, name), m_message(message)
{
    // Pairs with the reference that m_message gives back when the action is destroyed.
    message->addRef();
    message->setActiveAction(this);
}

ChatMessageAction::~ChatMessageAction()
{
    // The link is cleared only if it still points here; another action may have taken the message
    // over since.
    if (m_message->activeAction() == this)
        m_message->setActiveAction(nullptr);
}

bool ChatMessageAction::closedOnTooOften(const ProgressStatus& status)
{
    ASSERT_ON(uiThread());
    // Other outcomes, including a plain abort for which closedOn is not set, do not count.
    if (!status.aborted() || !status.closedOn)
        return false;
    ++m_closedOn;
    LOG(Log::WRN, "DVL::UI::%s[%p] the connection closed on message %p (%u of %u)", name(),
        static_cast<void*>(this), static_cast<void*>(m_message.get()), m_closedOn, kMaxClosedOnSends);
    // With a limit of 3 the first two such closes return false and the third returns true. The
    // count is never reset, so the closes need not follow one another directly.
    return m_closedOn >= kMaxClosedOnSends;
}

std::string ChatMessageAction::closedOnReason()
{
    return "the service closed the connection on the message " + std::to_string(kMaxClosedOnSends) +
           " times; it is not sent again";
}

void ChatMessageAction::giveUp(const std::string& reason)
{
    ASSERT_ON(uiThread());
    LOG(Log::FLT, "DVL::UI::%s[%p] give up message %p: %s", name(), static_cast<void*>(this),
        static_cast<void*>(m_message.get()), reason.c_str());
    // complete() can make the chat's queue drop its reference, so one is held here until the
    // function ends.
    RefObj::Ptr<ChatAction> keep(this);
    addRef();
    // Reported before complete(), because onRefused needs the chat that the action is still
    // attached to.
    onRefused(0, reason);
    complete();
}

std::string ChatMessageAction::tooLargeToSend(const AChat& chat, const ChatMessage& message)
{
    return ChatMessageRequest::tooLargeToSend(message, chat.userState());
}

void ChatMessageAction::setScheduledTime(uint32_t time)
{
    ASSERT_ON(uiThread());
    m_message->setScheduledTime(time);
}

void ChatMessageAction::setText(const std::string& text)
{
    ASSERT_ON(uiThread());
    m_message->setText(share(text));
}

void ChatMessageAction::setMeta(const std::string& text)
{
    ASSERT_ON(uiThread());
    m_message->setMeta(share(text));
}

void ChatMessageAction::setAppMeta(const std::string& text)
{
    ASSERT_ON(uiThread());
    m_message->setAppMeta(share(text));
}

void ChatMessageAction::setAltText(const std::string& text)
{
    ASSERT_ON(uiThread());
    m_message->setAltText(share(text));
}

void ChatMessageAction::setMentions(const std::vector<Mention>& mentions)
{
    ASSERT_ON(uiThread());
    m_message->setMentions(mentions);
}

void ChatMessageAction::onAcknowledged(uint64_t serverTime)
{
    ASSERT_ON(uiThread());
    AChat* owner = chat();
    AMessage& message = *m_message;
    ChatMessagesManager& store = owner->messages();
    // Only a pending message is approved with the server time. One that is no longer pending, such
    // as a message already approved, is just reported as changed, and serverTime is not used.
    if (message.isPending()) {
        store.approveMessage(message, serverTime);
        return;
    }
    owner->onMessageChanged(&message, true);
    if (owner->flags() & AChat::VISIBLE)
        store.updateMRS(0);
}

bool ChatMessageAction::isRefusal(const ProgressStatus& status) noexcept
{
    // Both parts matter: a failure whose code lacks the server mark is no refusal.
    return status.status != ProgressStatus::SUCCESS && (status.code & ProgressStatus::kServerCodeMark) != 0;
}

std::string ChatMessageAction::refusalReason(const ProgressStatus& status)
{
    std::string reason;
    // The mark is masked out for the reader: kServerCodeMark | 8 is shown as code 8.
    Utils::appendFormat(reason, "the service refused the message (code %u): %s",
                        status.code & ~ProgressStatus::kServerCodeMark, status.text.c_str());
    return reason;
}

void ChatMessageAction::onRefused(uint32_t code, const std::string& reason)
{
    ASSERT_ON(uiThread());
    AChat* owner = chat();
    AMessage& message = *m_message;
    // Compared with the server mark still in place, so callers must pass the code as it came in
    // the status; a bare 8 would not match, and giveUp passes 0.
    if (code == kBlocked)
        message.setDeliveryCode(Utils::SharedString("BLOCKED"));
    // A non-zero scheduled time sends the failure to the persona's scheduled-message manager, and
    // the chat's own handler is not called.
    if (message.scheduledTime() != 0) {
        if (ScheduledMessageManager* scheduled = scheduledMessagesOf(owner->persona()))
            scheduled->onMessageSentFailed(message, reason);
    } else {
        owner->onMessageSentFailed(&message, reason);
    }
}

} // namespace DVL::UI
