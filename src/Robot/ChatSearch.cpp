/*
 * Turns a chat's loaded messages into answer events, either one message or a JSON array of them.
 * The base class keeps the answered flag, and the subclasses supply searchOnce for a try and
 * notFound for the fallback. A try that returns false leaves the search open, so the chat can call
 * answer again after more history has loaded. The bulk search carries its partial array from try
 * to try, while the item search starts afresh each time.
 */
#include "Robot/ChatSearch.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AMessage.h"
#include "Events/AnswerLedger.h"
#include "Events/Event.h"
#include "Log/Log.h"
#include "Robot/RoboChat.h"

namespace {

// ChatHistoryItem "found" for the message, as the item search posts it and
// the bulk search collects it.
void addFound(Event& event, const RoboChat& chat, const DVL::UI::AMessage& message, uint32_t contextId)
{
    event.addHeader("Status", "found");
    event.addHeaderU64("HistID", contextId);
    chat.addMessageHeaders(event, message);
    event.setBody(message.text().str().view());
}

// The message after the reference, or null while either is not loaded.
DVL::UI::AMessage* followerOf(RoboChat& chat, uint64_t reference)
{
    DVL::UI::AMessage* found = chat.referenceMessage(reference);
    return found ? found->next() : nullptr;
}

} // namespace

ChatSearch::ChatSearch(const char* typeName, uint32_t contextId)
    : m_typeName(typeName), m_contextId(contextId), m_answerTo(AnswerLedger::running())
{
    LOG(Log::MA1, "%s[%p]::ChatSearch()", m_typeName, static_cast<void*>(this));
}

ChatSearch::~ChatSearch()
{
    LOG(Log::MA1, "%s[%p]::~ChatSearch()", m_typeName, static_cast<void*>(this));
}

RefObj::Ptr<Event> ChatSearch::answerEvent(uint32_t type) const
{
    // The entry was taken in the constructor because an answer may be posted much later, from a
    // history callback, when the running command is no longer the one that asked.
    RefObj::Ptr<Event> event = makeRef<ChannelEvent>(type, m_contextId);
    event->setAnswerTo(m_answerTo);
    return event;
}

bool ChatSearch::answer(RoboChat& chat)
{
    if (!m_answered)
        m_answered = searchOnce(chat);
    return m_answered;
}

void ChatSearch::finish(RoboChat& chat, const std::string& why)
{
    if (answer(chat))
        return;
    // The failed try above is not wasted for a bulk search: what it collected is already in the
    // array that notFound posts.
    m_answered = true;
    notFound(chat, why);
}

// ---- one message

HistoryItemSearch::HistoryItemSearch(uint64_t reference, uint32_t contextId)
    : ChatSearch("HistoryItemSearch", contextId), m_reference(reference)
{
}

bool HistoryItemSearch::searchOnce(RoboChat& chat)
{
    ASSERT_ON(chat.uiThread());
    DVL::UI::AMessage* follower = followerOf(chat, m_reference);
    if (!follower) {
        LOG(Log::DBG, "HistoryItemSearch[%p]::searchOnce : message not found : %lu", static_cast<void*>(this),
            m_reference);
        return false;
    }
    LOG(Log::DBG, "HistoryItemSearch[%p]::searchOnce : message found : %lu", static_cast<void*>(this),
        follower->id());
    RefObj::Ptr<Event> event = answerEvent(EventType::ChatHistoryItem);
    addFound(*event, chat, *follower, m_contextId);
    Event::post(event);
    return true;
}

void HistoryItemSearch::notFound(RoboChat& chat, const std::string& why)
{
    ASSERT_ON(chat.uiThread());
    LOG(Log::DBG, "HistoryItemSearch[%p]::notFound : %lu", static_cast<void*>(this), m_reference);
    RefObj::Ptr<Event> event = answerEvent(EventType::ChatHistoryItem);
    event->addHeader("Status", "not-found");
    event->addHeaderU64("HistID", m_contextId);
    if (!why.empty())
        event->addHeader("Error", why);
    Event::post(event);
}

// ---- a run of messages

HistoryBulkSearch::HistoryBulkSearch(uint64_t reference, uint32_t contextId, uint32_t limit)
    : ChatSearch("HistoryBulkSearch", contextId), m_reference(reference), m_limit(limit)
{
}

bool HistoryBulkSearch::searchOnce(RoboChat& chat)
{
    ASSERT_ON(chat.uiThread());
    // Each try resumes behind the last message collected, because m_reference moves along with the
    // run. With limit 2, reference 50 and only 49 loaded after it, the first try takes 49 and
    // returns false; once 48 is loaded, the next try starts from 49, takes 48 and posts both.
    for (DVL::UI::AMessage* follower = followerOf(chat, m_reference); follower; follower = follower->next()) {
        if (m_count >= m_limit) {
            postBulk();
            return true;
        }
        LOG(Log::DBG, "HistoryBulkSearch[%p]::searchOnce : message found : %lu", static_cast<void*>(this),
            follower->id());
        // Made without answerEvent, since this item is never posted itself: only its text goes
        // into the array, and the enclosing bulk event carries the ledger entry.
        RefObj::Ptr<Event> item = makeRef<ChannelEvent>(EventType::ChatHistoryItem, m_contextId);
        addFound(*item, chat, *follower, m_contextId);
        item->finish();
        if (!m_first)
            m_array += ',';
        m_first = false;
        m_array += item->text();
        ++m_count;
        m_reference = follower->id();
    }
    // The loaded messages ran out. If the last of them filled the limit exactly, the answer goes
    // out now instead of waiting for another page; a limit of 0 posts "[]" at once.
    if (m_count < m_limit)
        return false;
    postBulk();
    return true;
}

void HistoryBulkSearch::notFound(RoboChat& chat, const std::string& why)
{
    ASSERT_ON(chat.uiThread());
    LOG(Log::DBG, "HistoryBulkSearch[%p]::notFound : %lu", static_cast<void*>(this), m_reference);
    postBulk(why);
}

void HistoryBulkSearch::postBulk(const std::string& why)
{
    if (!m_closed) {
        m_array += ']';
        m_closed = true;
    }
    RefObj::Ptr<Event> event = answerEvent(EventType::ChatHistoryBulk);
    if (!why.empty())
        event->addHeader("Error", why);
    event->setBody(m_array);
    Event::post(event);
}
