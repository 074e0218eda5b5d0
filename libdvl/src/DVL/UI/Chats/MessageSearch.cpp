/*
 * Runs a paged message search for one persona in one chat and keeps the hits. search and loadMore
 * record the wanted count in m_requested, which stays non-zero while a page is pending.
 * sendRequest numbers the page, registers two callbacks and asks the core. Messages then pass
 * through onMessage into m_found, and completed ends the page and moves the cursor m_from for the
 * next loadMore. A page that could not go out, or was aborted, waits for onPersonaReady. getResult
 * turns a stored hit into an ASearchResult, which lives in m_results until clear.
 */
#include "DVL/UI/Chats/MessageSearch.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Chats/MessageSearchPaging.h"
#include "DVL/UI/Chats/MessageSearchResult.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <vector>

namespace DVL::UI {

std::atomic<uint32_t> ASearchRequest::s_live{0};

namespace {

uint32_t high(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t low(uint64_t value) { return static_cast<uint32_t>(value); }

} // namespace

const std::string& ASearchRequest::kindText(uint32_t kind)
{
    // Index 0 doubles as the answer for unknown kinds: kind 2 gives "file", kind 7 gives "". The
    // array is static, so the returned reference stays valid.
    static const std::string texts[] = {"", "message", "file", "url"};
    return texts[kind <= KIND_URL ? kind : 0];
}

ASearchRequest::ASearchRequest(BasePersona& persona, const ZWT::ChatID& chat) : m_chat(chat)
{
    // attach takes over a reference without adding one, so the addRef has to go with it. The
    // persona then lives at least as long as the search uses it.
    persona.addRef();
    m_persona.attach(&persona);
    addRef(); // the persona's list
    persona.linkSearch(this);
    ++s_live;
    LOG(Log::MA1, "DVL::UI::ASearchRequest[%p]::ASearchRequest()", static_cast<void*>(this));
}

ASearchRequest::~ASearchRequest()
{
    LOG(Log::MA1, "DVL::UI::ASearchRequest[%p]::~ASearchRequest()", static_cast<void*>(this));
    clear();
    m_persona.reset();
    --s_live;
}

NetClient& ASearchRequest::netClient() const { return m_persona->netClient(); }

void ASearchRequest::search(const std::string& text, uint32_t kind, uint32_t count, uint64_t user,
                            const std::string& extension)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    clear();
    // m_requested still holds the old search's count here, and its page can still be answered
    // under the current page number. The lock makes onMessage drop those messages and completed
    // send the new search.
    if (m_requested != 0) {
        m_locked = true;
        LOG(Log::DBG, "DVL::UI::ASearchRequest have pending request, lock this object");
    }
    m_kind = kind;
    m_user = user;
    m_text = text;
    m_extension = extension;
    m_from = 0;
    m_requested = count;
    m_completed = false;
    // If locked, completed sends this page after the old status; if the persona is not ready,
    // onPersonaReady does.
    if (m_persona->isReady() && !m_locked)
        sendRequest();
}

void ASearchRequest::loadMore(uint32_t count)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    // m_requested and m_from describe a single page, so a second count would overwrite the one
    // that completed compares the answer with.
    if (m_requested != 0) {
        LOG(Log::PNC, "DVL::UI::ASearchRequest::loadMore(%u) - ignored, already have pending request", count);
        return;
    }
    m_requested = count;
    if (m_persona->isReady())
        sendRequest();
}

void ASearchRequest::sendRequest()
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    if (m_requested == 0) {
        LOG(Log::PNC, "DVL::UI::ASearchRequest try found zero items");
        return;
    }
    LOG(Log::DBG, "DVL::UI send search request [%s], ext [%s] from %u.%u", m_text.c_str(), m_extension.c_str(),
        high(m_from), low(m_from));
    // Without a core nothing is registered and m_requested stays set, so onPersonaReady can still
    // send the page.
    DVL::Client* core = netClient().core();
    if (!core)
        return;
    // Both pointers adopt a reference without adding one; the two addRef calls below supply them.
    // A callback that owns its reference keeps the object alive even after close() and the
    // creator's release.
    RefObj::Ptr<ASearchRequest> forStatus(this), forMessages(this);
    addRef();
    addRef();
    // A resend takes a new number: when page 4 goes out again as page 5, late answers to 4 fail
    // isCurrentPage and can neither add hits nor end page 5.
    const uint32_t page = ++m_page;
    const uint32_t number = searchpaging::registerPage(
        *m_persona,
        [self = std::move(forStatus), page](const ProgressStatus& status) {
            if (self->isCurrentPage(page, "status"))
                self->completed(status);
        },
        [self = std::move(forMessages), page](const MessageInfo& info) {
            if (self->isCurrentPage(page, "message"))
                self->onMessage(info);
        });
    // Registration comes first because the request carries its number.
    core->searchMessages(m_chat, m_text, m_extension, kindText(m_kind), m_user, m_from, m_requested, number,
                         static_cast<uint32_t>(m_persona->channel()));
}

bool ASearchRequest::isCurrentPage(uint32_t page, const char* what) const
{
    if (page == m_page)
        return true;
    LOG(Log::DBG, "DVL::UI::ASearchRequest ignore %s of a replaced page request", what);
    return false;
}

void ASearchRequest::onMessage(const MessageInfo& info)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    if (m_closed) {
        LOG(Log::DBG, "Ignore message for closed search request");
        return;
    }
    if (m_locked) {
        LOG(Log::DBG, "DVL::UI::ASearchRequest ignore message, request is locked");
        return;
    }
    // store gives null for a message that could not be made and for an id already held, so the
    // hook runs only for new hits.
    if (AMessage* message = searchpaging::store(m_found, createMessage(info), "DVL::UI::ASearchRequest"))
        onMessageAdded(message);
}

void ASearchRequest::completed(const ProgressStatus& status)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    if (m_closed) {
        LOG(Log::DBG, "Ignore status for closed search request");
        return;
    }
    if (m_locked) {
        // The status of the previous search's page: the new one goes now.
        LOG(Log::DBG, "DVL::UI::ASearchRequest ignore status, request is locked");
        // The fields already describe the new search, so the old status must not reach the code
        // below. This check also comes before the aborted one: an aborted old page still unlocks,
        // and if the persona is not ready the new page waits for onPersonaReady.
        m_locked = false;
        if (m_persona->isReady())
            sendRequest();
        return;
    }
    if (status.aborted()) {
        // The connection went before the answer: the page stays pending and
        // goes again when the persona is ready.
        LOG(Log::DBG, "DVL::UI::ASearchRequest page aborted, kept for persona ready");
        return;
    }
    if (status.status != ProgressStatus::SUCCESS) {
        // m_from is left alone, so a loadMore after a failure asks from the same place. The count
        // is cleared before the hook, which may therefore call loadMore itself.
        m_requested = 0;
        onSearchFailed(status.code, status.text);
        return;
    }
    LOG(Log::DBG, "DVL::UI::ASearchRequest::completed(%u, %u.%u)", static_cast<uint32_t>(status.value),
        high(status.time), low(status.time));
    // A short page marks the end: 13 hits for 20 requested complete the search, 20 for 20 do not,
    // even if no more exist. The comparison needs m_requested, so it has to come before the reset.
    m_completed = status.value < m_requested;
    m_requested = 0;
    // A zero time carries no new cursor, so the old one is kept.
    if (status.time != 0)
        m_from = status.time;
    onCompleted(static_cast<uint32_t>(status.value));
}

void ASearchRequest::onPersonaReady()
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    // The lock is no longer needed: the page sent here takes a new number, so late answers to the
    // old search are dropped by isCurrentPage.
    m_locked = false;
    if (m_requested != 0)
        sendRequest();
    // Resends may end in hooks that drop results: walk a copy.
    std::vector<RefObj::Ptr<ASearchResult>> results;
    results.reserve(m_results.size());
    for (const auto& [id, result] : m_results)
        results.push_back(result);
    for (const auto& result : results)
        result->resend();
}

ASearchResult* ASearchRequest::getResult(uint64_t messageId)
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    auto it = m_results.find(messageId);
    if (it != m_results.end())
        return it->second.get();
    // An exact match is needed, since find may also give a newer neighbour of the id.
    AMessage* message = m_found.findExact(messageId);
    if (!message) {
        LOG(Log::PNC, "DVL::UI::ASearchRequest result and message not found for %lu", messageId);
        return nullptr;
    }
    ASearchResult* result = createResult(message);
    // An override of createResult may return null; nothing is stored then, and the next call tries
    // again.
    if (!result)
        return nullptr;
    // The map takes over the new object's first reference. The caller gets a borrowed pointer that
    // clear or a new search can end.
    m_results[messageId].attach(result);
    return result;
}

void ASearchRequest::close()
{
    ASSERT_ON(searchpaging::uiThread(*m_persona));
    if (m_closed)
        return;
    // Callbacks still registered can keep the object alive past this call; onMessage and completed
    // test this flag to ignore what they bring.
    m_closed = true;
    m_persona->unlinkSearch(this);
    release(); // the list's reference; the caller still holds one
}

void ASearchRequest::clear()
{
    m_results.clear();
    m_found.clear();
}

AMessage* ASearchRequest::createMessage(const MessageInfo& info)
{
    return AMessage::createMessage(info, &netClient());
}

ASearchResult* ASearchRequest::createResult(AMessage* message)
{
    return new ASearchResult(*m_persona, m_chat, *message);
}

void ASearchRequest::onMessageAdded(AMessage*) {}
void ASearchRequest::onCompleted(uint32_t) {}

void ASearchRequest::onSearchFailed(uint32_t code, const std::string& text)
{
    LOG(Log::PNC, "DVL::UI::ASearchRequest::onSearchFailed(%u, %s)", code, text.c_str());
}

} // namespace DVL::UI
