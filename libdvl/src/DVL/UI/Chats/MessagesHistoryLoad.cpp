// A history chunk's pages: asking for older and newer messages, sending a
// page when the chat can, taking its answer (messages, then the status) and
// giving up a page the service does not answer in time.

#include "DVL/UI/Chats/MessagesHistoryChunk.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/ChatMessagesManager.h"
#include "DVL/UI/Chats/MessageInfo.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <string>

namespace DVL::UI {

std::atomic<uint32_t> MessagesHistoryChunk::s_pageTimeoutMs{MessagesHistoryChunk::kDefaultPageTimeoutMs};

namespace {

unsigned high(uint64_t ts) { return static_cast<unsigned>(ts >> 32); }
unsigned low(uint64_t ts) { return static_cast<unsigned>(ts); }

// The main chunk keeps loading older pages of this size until it holds as
// many messages or reaches what the persona has read.
constexpr uint32_t kMainPage = 100;

} // namespace

std::string MessagesHistoryChunk::timedOutText(uint32_t waitedMs)
{
    return "the service did not answer the history page within " + Utils::waitText(waitedMs);
}

void MessagesHistoryChunk::requestBack(uint32_t quantity)
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return;
    if (quantity == 0) {
        LOG(Log::PNC, "DVL::UI Ignore back history request for chat %s with zero quantity", m_chat->logName().c_str());
        return;
    }
    if (m_back.quantity != 0) {
        LOG(Log::PNC, "DVL::UI Ignore backhistory request for chat %s, have pending request",
            m_chat->logName().c_str());
        return;
    }
    LOG(Log::DBG, "DVL::UI request back load history for chat %s quantity %u", m_chat->logName().c_str(), quantity);
    request(m_back, -1, quantity);
}

void MessagesHistoryChunk::requestFront(uint32_t quantity)
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return;
    if (quantity == 0) {
        LOG(Log::PNC, "DVL::UI Ignore front history request for chat %s with zero quantity", m_chat->logName().c_str());
        return;
    }
    if (m_front.quantity != 0) {
        LOG(Log::PNC, "DVL::UI Ignore front history request for chat %s, have pending request",
            m_chat->logName().c_str());
        return;
    }
    LOG(Log::DBG, "DVL::UI request front load history for chat %s quantity %u", m_chat->logName().c_str(), quantity);
    request(m_front, 1, quantity);
}

void MessagesHistoryChunk::request(LoadingState& state, int32_t direction, uint32_t quantity)
{
    state.quantity = quantity;
    if (canSend())
        sendLoadRequest(state, direction);
}

bool MessagesHistoryChunk::canSend() const
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return false;
    if (m_chat->netClient()->isLimitedSession())
        return m_chat->core() != nullptr;
    return m_chat->persona()->isReady() && !m_chat->id().chat.isZero();
}

void MessagesHistoryChunk::resume()
{
    ASSERT_ON(m_thread);
    if (!canSend())
        return;
    if (m_front.quantity != 0 && !m_front.pending())
        sendLoadRequest(m_front, 1);
    if (m_back.quantity != 0 && !m_back.pending())
        sendLoadRequest(m_back, -1);
}

void MessagesHistoryChunk::clearPending()
{
    ASSERT_ON(m_thread);
    m_front.flags &= ~PENDING;
    m_back.flags &= ~PENDING;
}

void MessagesHistoryChunk::sendLoadRequest(LoadingState& state, int32_t direction)
{
    ASSERT_ON(m_thread);
    state.flags |= PENDING;
    if (++m_pages == 0)
        m_pages = 1;
    const uint32_t page = state.page = m_pages;
    RefObj::Ptr<MessagesHistoryChunk> self(this);
    addRef();
    NetClient* client = m_chat->netClient();
    const uint32_t clientNumber = m_chat->persona()->clientNumber();
    const uint32_t number = client->addProgressCallWithMessages(
        clientNumber,
        [self, direction, page](const ProgressStatus& status) { self->onPageStatus(direction, status, page); },
        [self, direction, page](const MessageInfo& info) { self->onPageMessage(direction, info, page); });
    LOG(Log::EVT, "DVL::UI load history for chat %s, quantity %u, from %u.%u direction %i ...",
        m_chat->logName().c_str(), state.quantity, high(state.ts), low(state.ts), direction);
    const uint32_t waitMs = s_pageTimeoutMs.load();
    UITimer::singleShot(client, clientNumber, waitMs,
                        [self, direction, page, waitMs] { self->onPageTimeout(direction, page, waitMs); });
    state.request = number;
    m_chat->coreLoadHistoryPage(state.ts, state.quantity, direction, number);
}

void MessagesHistoryChunk::onPageMessage(int32_t direction, const MessageInfo& info, uint32_t page)
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return;
    if (stateOf(direction).page != page) {
        LOG(Log::DBG, "DVL::UI drop message %u.%u of history page %u given up for chat %s", high(info.id),
            low(info.id), page, m_chat->logName().c_str());
        return;
    }
    ChatHistoryView& view = m_chat->messages().view();
    if ((direction == 1 || empty()) && prev && prev->m_back.ts <= info.id) {
        LOG(Log::DBG, "DVL::UI need merge prev chunk for [%p] by message %u.%u", static_cast<void*>(this),
            high(info.id), low(info.id));
        view.merge(*prev, *this);
        return;
    }
    if ((direction == -1 || empty()) && next && info.id <= next->m_front.ts) {
        LOG(Log::DBG, "DVL::UI need merge next chunk for [%p] by message %u.%u", static_cast<void*>(this),
            high(info.id), low(info.id));
        view.merge(*this, *next);
    }
    placeMessage(info, true);
}

void MessagesHistoryChunk::onPageStatus(int32_t direction, const ProgressStatus& status, uint32_t page)
{
    ASSERT_ON(m_thread);
    if (!m_chat)
        return;
    LoadingState& state = stateOf(direction);
    if (state.page != page) {
        LOG(Log::EVT, "DVL::UI drop status %u of history page %u given up for chat %s", status.status, page,
            m_chat->logName().c_str());
        return;
    }
    if (status.status != ProgressStatus::FAILED && status.status != ProgressStatus::SUCCESS) {
        // Not the end of the page: it stays in flight (and timed).
        LOG(Log::PNC, "DVL::UI unknown load history status %u", status.status);
        return;
    }
    state.flags &= ~PENDING;
    state.page = 0;
    state.request = 0;
    if (status.status == ProgressStatus::FAILED) {
        LOG(Log::FLT, "DVL::UI Can't load history for chat %s, error:%u [%s]", m_chat->logName().c_str(), status.code,
            status.text.c_str());
        // A page lost with the connection goes again on resume; any other
        // failure gives it up, and the next request asks anew.
        if (!status.aborted())
            state.quantity = 0;
        m_chat->onHistoryLoadFailed(status.code, status.text);
        return;
    }
    const auto delivered = static_cast<uint32_t>(status.value);
    const uint64_t reached = status.time;
    LOG(Log::EVT, "DVL::UI loaded %u of %u messages for chat %s up to %u.%u, direction %i", delivered, state.quantity,
        m_chat->logName().c_str(), high(reached), low(reached), direction);
    state.flags |= READY;
    if (delivered >= state.quantity)
        state.flags |= HAVE_MORE;
    else
        state.flags &= ~HAVE_MORE;
    state.quantity = 0;
    if (reached != 0 && (state.ts == 0 || (direction == 1 ? reached > state.ts : reached < state.ts)))
        state.ts = reached;
    RefObj::Ptr<MessagesHistoryChunk> keep(this); // the hook may drop the chat
    addRef();
    m_chat->onHistoryLoaded(delivered);
    if (!m_chat || !isMain() || m_count >= kMainPage || !state.haveMore() || state.quantity != 0)
        return;
    if (empty() || oldest()->id() > m_chat->messages().ownMRS())
        requestBack(kMainPage);
}

void MessagesHistoryChunk::onPageTimeout(int32_t direction, uint32_t page, uint32_t waitedMs)
{
    ASSERT_ON(m_thread);
    const LoadingState& state = stateOf(direction);
    // Answered, lost with the connection or given up meanwhile: nothing to do.
    if (!m_chat || state.page != page || !state.pending())
        return;
    // The request and its callbacks (which hold this chunk) go first: the
    // failure below answers the commands waiting for the page, and a late
    // answer that reached the core after that would still pass for the
    // page's, handled there as a live one, instead of being dropped.
    m_chat->netClient()->giveUpRequest(state.request);
    ProgressStatus timedOut;
    timedOut.status = ProgressStatus::FAILED;
    timedOut.code = kPageTimedOutCode;
    timedOut.text = timedOutText(waitedMs);
    onPageStatus(direction, timedOut, page);
}

} // namespace DVL::UI
