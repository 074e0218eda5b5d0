/*
 * Loads the messages around one search hit in two independent directions that share one message
 * store. loadMore sets the direction's requested count, and sendRequest registers callbacks that
 * carry the direction and a page number before it asks the core for a history page. Messages reach
 * m_messages through onMessage, then onLoadStatus updates that direction's cursor and haveMore. A
 * count left by an aborted or unsent page marks it as pending, and resend sends it again.
 */
#include "DVL/UI/Chats/MessageSearchResult.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Chats/MessageSearchPaging.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

namespace DVL::UI {

std::atomic<uint32_t> ASearchResult::s_live{0};

// The hit is cloned because a message can be in only one history at a time, and the original
// already sits in the search's store.
ASearchResult::ASearchResult(BasePersona& persona, const ZWT::ChatID& chat, const AMessage& hit)
    : m_chat(chat), m_hit(hit.clone())
{
    persona.addRef();
    m_persona.attach(&persona);
    // The store is empty, so no anchor is needed. insert adds a reference of its own next to the
    // one in m_hit.
    m_messages.insert(m_hit.get(), nullptr);
    m_backward.backward = true;
    // Both cursors start at the hit: for id 500 each direction begins at 500 and then moves on
    // with its own pages.
    m_backward.from = m_forward.from = m_hit->id();
    ++s_live;
    LOG(Log::MA1, "DVL::UI::ASearchResult[%p]::ASearchResult()", static_cast<void*>(this));
}

ASearchResult::~ASearchResult()
{
    LOG(Log::MA1, "DVL::UI::ASearchResult[%p]::~ASearchResult()", static_cast<void*>(this));
    m_persona.reset();
    --s_live;
}

void ASearchResult::loadMore(LoadState& state, uint32_t count)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    // The check is for one direction only, so a pending backward page does not hold up a forward
    // one.
    if (state.requested != 0) {
        LOG(Log::PNC, "DVL::ASearchResult::loadMore(%i) ignored, have pending request", state.backward ? 1 : 0);
        return;
    }
    state.requested = count;
    if (m_persona->isReady())
        sendRequest(state);
}

void ASearchResult::sendRequest(LoadState& state)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    if (state.requested == 0) {
        LOG(Log::PNC, "DVL::UI::ASearchResult zero reuquest for %i", state.backward ? 1 : 0);
        return;
    }
    // Without a core the count stays set, so a later resend can still send the page.
    DVL::Client* core = m_persona->netClient().core();
    if (!core)
        return;
    RefObj::Ptr<ASearchResult> forStatus(this), forMessages(this);
    addRef();
    addRef();
    const bool backward = state.backward;
    // Both directions draw from one counter, so their numbers differ: backward 1, forward 2,
    // backward sent again 3. state.page keeps the latest, and an answer to page 1 is then dropped.
    const uint32_t page = state.page = ++m_pages;
    const uint32_t number = searchpaging::registerPage(
        *m_persona,
        [self = std::move(forStatus), backward, page](const ProgressStatus& status) {
            if (self->isCurrentPage(backward, page, "status"))
                self->onLoadStatus(backward, status);
        },
        [self = std::move(forMessages), backward, page](const MessageInfo& info) {
            if (self->isCurrentPage(backward, page, "message"))
                self->onMessage(info);
        });
    core->loadHistoryPage(static_cast<uint32_t>(m_persona->channel()), m_chat, state.from, state.requested,
                          backward ? -1 : 1, number);
}

bool ASearchResult::isCurrentPage(bool backward, uint32_t page, const char* what) const
{
    if ((backward ? m_backward : m_forward).page == page)
        return true;
    LOG(Log::DBG, "DVL::UI::ASearchResult ignore %s of a replaced page request (%i)", what, backward ? 1 : 0);
    return false;
}

void ASearchResult::onMessage(const MessageInfo& info)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    // The direction does not matter here, as store places by id. A page that brings the hit itself
    // again has it dropped as a duplicate.
    if (AMessage* message = searchpaging::store(m_messages, createMessage(info), "DVL::UI::ASearchResult"))
        onMessageAdded(message);
}

void ASearchResult::onLoadStatus(bool backward, const ProgressStatus& status)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    LoadState& state = backward ? m_backward : m_forward;
    if (status.aborted()) {
        // Kept pending: resend sends it again when the persona is ready.
        LOG(Log::DBG, "DVL::UI::ASearchResult page aborted, kept for persona ready (%i)", backward ? 1 : 0);
        return;
    }
    if (status.status != ProgressStatus::SUCCESS) {
        // The cursor and haveMore stay as they were, so the same page can be asked for again, even
        // from the hook.
        state.requested = 0;
        onSearchFailed(backward, status.code, status.text);
        return;
    }
    LOG(Log::DBG, "DVL::UI::ASearchResult::onLoadStatus(%i, %u, %u.%u)", backward ? 1 : 0,
        static_cast<uint32_t>(status.value), static_cast<uint32_t>(status.time >> 32),
        static_cast<uint32_t>(status.time));
    // A full page suggests more: 50 of 50 keeps haveMore true, 49 of 50 clears it. The comparison
    // must come before the count is reset.
    state.haveMore = status.value >= state.requested;
    state.requested = 0;
    // A zero time leaves the cursor where it was.
    if (status.time != 0)
        state.from = status.time;
    onLoaded(backward, static_cast<uint32_t>(status.value));
}

void ASearchResult::resend()
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    // A non-zero count covers pages that were aborted and pages that never went out because the
    // persona was not ready. Idle directions are skipped.
    if (m_backward.requested != 0)
        sendRequest(m_backward);
    if (m_forward.requested != 0)
        sendRequest(m_forward);
}

AMessage* ASearchResult::createMessage(const MessageInfo& info)
{
    return AMessage::createMessage(info, &m_persona->netClient());
}

void ASearchResult::onMessageAdded(AMessage*) {}
void ASearchResult::onLoaded(bool, uint32_t) {}

void ASearchResult::onSearchFailed(bool backward, uint32_t code, const std::string& text)
{
    LOG(Log::FLT, "DVL::UI::ASearchResult::onSearchFailed(%i, %u, %s)", backward ? 1 : 0, code, text.c_str());
}

} // namespace DVL::UI
