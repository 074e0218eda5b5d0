/*
 * Turns a search expression and a contact source into two lists, and keeps both current as source,
 * persona and suggestion events come in. setFilter normalises the expression, reads a phone number
 * out of it, rebuilds the results through match and arms the timer. When the timer fires, a
 * request goes out, and its answer passes through onSuggestions to processSuggestions, which adds
 * contacts the persona already knows to the results and puts the rest in the extras. REQUEST_OUT
 * and m_lastSuggestionText decide whether another request may follow. A special source has to be
 * chosen before start, which otherwise installs the default one.
 */
#include "DVL/UI/Contacts/AContactsFilter.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/UITimer.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsList.h"
#include "DVL/UI/Contacts/ContactSources.h"
#include "DVL/UI/Contacts/ContactsSource.h"
#include "DVL/UI/Contacts/GroupMembersContactsSource.h"
#include "DVL/UI/Contacts/GroupsFilterSource.h"
#include "DVL/UI/Contacts/GroupsManager.h"
#include "DVL/UI/Contacts/Suggestions.h"
#include "Log/Log.h"
#include "Utils/CharRange.h"
#include "Utils/EString.h"
#include "Utils/unicode.h"

namespace DVL::UI {

// Atomic because the last reference to a filter may be dropped away from its UI thread, as the
// destructor allows for.
std::atomic<uint32_t> AContactsFilter::s_live{0};

// Asks for suggestions 500 ms after the last change of the expression.
class AContactsFilter::SuggestionsTimer : public UITimer
{
public:
    // The filter is held as a plain pointer: the filter owns the timer, so a counted reference
    // back would keep both alive for good.
    SuggestionsTimer(NetClient& client, uint32_t clientNumber, AContactsFilter* filter)
        : UITimer(&client, clientNumber), m_filter(filter)
    {
        m_singleShot = true;
    }
    // The timer is reference counted and may outlive the filter; after this call a late tick does
    // nothing.
    void forgetFilter() noexcept { m_filter = nullptr; }

protected:
    bool onTick() override
    {
        // The conditions are tested again here because the option setters change flags without
        // touching the timer, so what held when it started may no longer hold.
        if (m_filter && m_filter->timerConditions())
            m_filter->requestSuggestions();
        return false;
    }

private:
    AContactsFilter* m_filter;
};

// ---- life

AContactsFilter::AContactsFilter(NetClient& client, uint32_t clientNumber, uint64_t personaAccount)
    : m_client(&client), m_personaAccount(personaAccount), m_clientNumber(clientNumber),
      m_timer(new SuggestionsTimer(client, clientNumber, this))
{
    client.addRef();
    ++s_live;
    LOG(Log::MA1, "DVL::UI::AContactsFilter[%p]::AContactsFilter()", static_cast<void*>(this));
}

AContactsFilter::~AContactsFilter()
{
    --s_live;
    LOG(Log::MA1, "DVL::UI::AContactsFilter[%p]::~AContactsFilter()", static_cast<void*>(this));
    m_suggestions.clear();
    // Comes before the thread test, so the timer is cut off from the dying filter even where it
    // cannot be stopped.
    m_timer->forgetFilter();
    // A filter let go after its client is gone goes on the thread that let
    // it go: its timer is stopped on its UI thread only; elsewhere a pending
    // tick finds no filter.
    if (ASIO::onThreadOf(m_client->uiThread(m_clientNumber)))
        m_timer->stop();
    m_timer.reset();
    // The results own no references, so their entries are just dropped, while clearing the extras
    // also gives up the reference held on each.
    m_results.forgetAll();
    m_extras.clear();
    m_source.reset();
}

void AContactsFilter::onSourceReady() { LOG(Log::INF, "DVL::UI::AContactsFilter::onSourceReady()"); }

// Looked up afresh on each call and null when the client has no such list; callers must check.
AContactsList* AContactsFilter::contactsList() const
{
    return m_client->findContactsList(m_clientNumber, m_personaAccount);
}

void AContactsFilter::start(uint32_t mode, const std::string& expression)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // Two different attach calls meet here: the one on the smart pointer hands it the new source,
    // the one through the arrow tells the source itself to begin.
    if (!m_source)
        m_source.attach(new DefaultContactsSource(*m_client, m_clientNumber, this));
    m_source->attach();
    // m_mode begins at 0, which no valid mode uses, so a first start gets past the "same settings"
    // test even with an empty expression.
    setFilter(mode, expression, false, false);
}

void AContactsFilter::stop()
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (m_source)
        m_source->detach();
    // Only the timer and the raw suggestion records go; the source, the results and the extras
    // stay as they are.
    m_flags &= ~ACTIVE;
    m_timer->stop();
    m_suggestions.clear();
}

void AContactsFilter::setStdSource(uint32_t kind)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // A source is never replaced: the first one set stays until the filter dies, so this has to
    // run before start.
    if (m_source) {
        LOG(Log::PNC, "DVL::UI contacts filter already have source");
        return;
    }
    // Kinds 1 and 2 switch these options off, turning the initial flags 0x831 into 0x801. Options
    // set before this call are lost for those kinds; set them afterwards. Kinds 3 to 5 leave the
    // flags alone.
    constexpr uint32_t ownSuggestions = TEXT_SUGGESTIONS | NUMBER_SUGGESTIONS | HIDE_SELF;
    switch (kind) {
    case 1:
        m_flags &= ~ownSuggestions;
        m_source.attach(new MyRegularsContactsSource(*m_client, m_clientNumber, this));
        break;
    case 2:
        m_flags &= ~ownSuggestions;
        m_source.attach(new MySuggestionsContactsSource(*m_client, m_clientNumber, this));
        break;
    case 3: m_source.attach(new FavoritesFirstContactsSource(*m_client, m_clientNumber, this)); break;
    case 4: m_source.attach(new BusyFirstContactsSource(*m_client, m_clientNumber, this)); break;
    case 5: m_source.attach(new SuggestedListSource(*m_client, m_clientNumber, this)); break;
    // No source is set for an unknown kind, so a later start falls back to the default one.
    default: LOG(Log::PNC, "DVL::UI:: unsuported contacts filter std source %u", kind); break;
    }
}

void AContactsFilter::setGroupSource(uint64_t groupId, uint32_t kind)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (m_source) {
        LOG(Log::PNC, "DVL::UI contacts filter already have source");
        return;
    }
    // Cleared ahead of the persona lookup, so the options are off even when no persona is found
    // and no source gets set.
    m_flags &= ~(TEXT_SUGGESTIONS | NUMBER_SUGGESTIONS | HIDE_SELF);
    BasePersona* persona = m_client->findPersona(m_clientNumber, m_personaAccount);
    if (!persona)
        return;
    if (kind != 3) {
        m_source.attach(new GroupItemsContactsSource(*persona, this, groupId, kind));
        return;
    }
    GroupsManager* groups = persona->groups();
    const GroupInfo* group = groups ? groups->find(groupId) : nullptr;
    // Members come from the group itself only when the persona owns it and attribute bit 0x1 is
    // set; other groups, including unknown ones, are served from the persona's own contacts.
    if (group && group->isOwned() && (group->attributes & 0x1)) {
        m_source.attach(new GroupMembersContactsSource(*persona, this, groupId));
        return;
    }
    if (!group)
        LOG(Log::PNC, "DVL::UI group %lu not found for persona %lu", groupId, m_personaAccount);
    m_source.attach(new MyGroupContactsSource(*m_client, m_clientNumber, this, groupId));
    // Set on this path alone; hasUser takes a nonzero value as the sign to ask for group
    // membership instead of searching the source.
    m_groupId = groupId;
}

bool AContactsFilter::suggestionTimerRunning() const
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    return m_timer->isActive();
}

// ---- the expression

void AContactsFilter::setFilter(uint32_t mode, const std::string& expression, bool force, bool resetSuggestions)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // The comparison uses the upper-cased text, so going from "ann" to "Ann" counts as no change
    // unless force is set.
    std::string upper;
    Utils::appendUpperCase(upper, Utils::EString(expression));
    if (mode == m_mode && upper == m_searchText && !force) {
        LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] ignore same filter settings", static_cast<void*>(this));
        return;
    }
    m_mode = mode;
    m_searchText = std::move(upper);
    m_numberText.clear();
    // readNumber only ever sets these two flags, so the previous expression's values must be
    // cleared first.
    m_flags &= ~(NUMBER_SEARCH | PLUS_FIRST);
    readNumber();
    LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] set filter mode %u, expr: [%s], number: [%s], begin: %s",
        static_cast<void*>(this), m_mode, m_searchText.c_str(), m_numberText.c_str(),
        (m_flags & PLUS_FIRST) ? "YES" : "NO");
    // Forgetting the last answered text lets the same expression be asked for again. It has to
    // precede rearmTimer, which compares against it.
    if (resetSuggestions)
        m_lastSuggestionText.clear();
    rearmTimer();
    // A source that is not loaded yet is not read. The rebuild calls no item hooks, so the owner
    // has to read the results again after changing the filter.
    if (m_source && m_source->isLoaded())
        refilter();
    // A forced rebuild takes only the source's contacts, losing known contacts that suggestions
    // had added to the results, so the stored records are merged again. Without force, the old
    // extras stay until the next answer replaces them.
    if (suggestionsWanted()) {
        if (!m_suggestions.empty() && force)
            processSuggestions();
    } else {
        releaseExtras();
        // Going from "ANNA" to "AN" and back to "ANNA" therefore asks the service again, since the
        // extras of the first answer are gone.
        m_lastSuggestionText.clear();
    }
}

// Collects the digits when the whole expression reads as a phone number. "+1 (555) 010-99" gives
// "155501099" with PLUS_FIRST and NUMBER_SEARCH set; "12-a" gives nothing, because one foreign
// character rejects the whole text.
void AContactsFilter::readNumber()
{
    Utils::EString text(m_searchText);
    text.trimLeft();
    text.trimRight();
    if (text.empty())
        return;
    Utils::CharRange range(text.data(), text.data() + text.length());
    // A plus counts only as the first character after trimming; a later one rejects the number.
    if (*range.current == '+') {
        ++range.current;
        m_flags |= PLUS_FIRST;
    }
    while (range.current < range.end) {
        const char c = *range.current;
        if (c >= '0' && c <= '9') {
            m_numberText += c;
            ++range.current;
        } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') {
            // Common ASCII separators are passed over here; the branch below does the same for
            // Unicode spaces and dashes.
            ++range.current;
        } else if (!range.skipUtf8Space() && !range.skipUtf8Dash()) {
            m_numberText.clear();
            return;
        }
    }
    // Fewer than three digits are not treated as a number: "1-2" yields "12" and is dropped.
    if (m_numberText.size() < 3)
        m_numberText.clear();
    else
        m_flags |= NUMBER_SEARCH;
}

bool AContactsFilter::match(const AContact* contact) const
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // Stands ahead of the mode switch, so it also binds mode 5, which returns before the other
    // options are looked at.
    if (contact->isDuplicate() && !(m_flags & SHOW_DUPLICATES))
        return false;
    const uint64_t key = contact->getKey();
    switch (m_mode) {
    case 1: break;
    case 2:
        if (!contact->inAddressBook())
            return false;
        break;
    case 3:
        if (!contact->user())
            return false;
        break;
    case 4:
        if (!contact->isFavorite())
            return false;
        break;
    case 5: return contact->hasNumber(m_numberText, (m_flags & PLUS_FIRST) != 0);
    case 6:
        // Key 0, a contact without a user, passes as phone-only, as does a key that is itself a
        // number.
        if (key != 0 && !ContactInfo::isNumberBased(key))
            return false;
        break;
    default: LOG(Log::PNC, "DVL::UI unsuported contact filter mode %u", m_mode); return false;
    }
    if ((m_flags & HIDE_SELF) && key == m_personaAccount)
        return false;
    const uint64_t group = contact->effective().value76;
    if (((m_flags & HIDE_GROUP_CONTACTS) && group != 0) || ((m_flags & ONLY_GROUP_CONTACTS) && group == 0))
        return false;
    // A contact with key 0 is looked up by the UID of its first number, so exclude accepts either
    // kind of id.
    if (!m_excluded.empty() && m_excluded.count(key != 0 ? key : contact->firstNumberUID()))
        return false;
    if (m_searchText.empty())
        return !(m_flags & EMPTY_MATCHES_NONE);
    // A plain substring search, in the sort key first and then in the address-book names; the
    // number is tried only when both fail.
    if (contact->sortKey().find(m_searchText) != std::string::npos ||
        contact->abNames.find(m_searchText) != std::string::npos)
        return true;
    return (m_flags & NUMBER_SEARCH) && contact->findNumber(m_numberText, (m_flags & PLUS_FIRST) != 0) >= 0;
}

// Needs a source: setFilter checks for one before calling.
void AContactsFilter::refilter()
{
    m_results.forgetAll();
    if (!(m_searchText.empty() && (m_flags & EMPTY_MATCHES_NONE)))
        for (const ContactsArray::Entry& entry : m_source->getContacts())
            if (match(entry.contact))
                m_results.append(entry.contact, entry.weight);
    LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] found %u contacts in main source", static_cast<void*>(this),
        static_cast<uint32_t>(m_results.size()));
}

// ---- reading

AContact* AContactsFilter::findByLocalId(int localId) const
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (AContact* found = m_results.findByLocalId(localId))
        return found;
    return m_extras.findByLocalId(localId);
}

bool AContactsFilter::hasUser(uint64_t uid) const
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // Both branches ignore the mode and the search text: a user hidden by the current expression
    // still counts.
    if (m_groupId != 0) {
        AContactsList* list = contactsList();
        const AContact* contact = list ? list->findContact(uid, false) : nullptr;
        return contact && contact->isInGroup(m_groupId);
    }
    return m_source && m_source->getContacts().containsKey(uid);
}

void AContactsFilter::excludeSourceContacts(const AContactsFilter& other)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (!other.m_source)
        return;
    // Key 0 is skipped because it does not identify one contact.
    for (const ContactsArray::Entry& entry : other.m_source->getContacts())
        if (const uint64_t key = entry.contact->getKey(); key != 0)
            m_excluded.insert(key);
}

void AContactsFilter::addGroupFromEntry(uint32_t index)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    const size_t total = m_results.size() + m_extras.size();
    if (index >= total) {
        LOG(Log::PNC, "DVL::UI fail get entry %u, have %u", index, static_cast<uint32_t>(total));
        return;
    }
    // The index runs through the results and on into the extras: with 3 results and 2 extras,
    // index 4 is the second extra.
    const AContact* contact =
        index < m_results.size() ? m_results[index].contact : m_extras[index - m_results.size()].contact;
    BasePersona* persona = m_client->findPersona(m_clientNumber, m_personaAccount);
    GroupsManager* groups = persona ? persona->groups() : nullptr;
    if (!groups) {
        LOG(Log::PNC, "DVL::UI no groups manager available");
        return;
    }
    groups->addGroupInfo(contact->effective());
}

// ---- from the source

void AContactsFilter::onSourceContactAdded(AContact* contact, uint64_t key)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // A contact that arrives with the key of an extra takes that extra's place. Both lists are
    // changed before either hook runs, so the owner sees them in their final state.
    auto extra = m_extras.findByKey(contact->getKey());
    if (extra != m_extras.end()) {
        AContact* suggested = extra->contact;
        // Here key is the ordering weight given by the source, not the contact's getKey().
        m_results.insert(contact, key);
        m_extras.erase(extra);
        onItemAdded(contact);
        onItemRemoved(suggested);
        // The reference the extras held is given up last, so the contact is still alive while
        // onItemRemoved handles it.
        suggested->release();
        return;
    }
    if (match(contact)) {
        m_results.insert(contact, key);
        onItemAdded(contact);
    }
}

void AContactsFilter::onSourceContactChanged(AContact* contact, uint64_t key, bool orderChanged)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // A change can move a contact across the filter's border: it is reported as removed when it
    // stops matching, as added when it begins to, and as changed otherwise.
    if (!match(contact)) {
        if (m_results.tryRemove(contact))
            onItemRemoved(contact);
        return;
    }
    auto it = m_results.find(contact, false);
    if (it == m_results.end()) {
        m_results.insert(contact, key);
        onItemAdded(contact);
        return;
    }
    if (orderChanged) {
        // Writing the weight in place leaves the array out of order until resort.
        it->weight = key;
        m_results.resort();
    }
    onItemChanged(contact);
}

void AContactsFilter::onSourceContactRemoved(AContact* contact)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // The owner hears of a removal only if the contact had passed the filter.
    if (m_results.tryRemove(contact))
        onItemRemoved(contact);
}

void AContactsFilter::onSourceTmpContactChanged(AContact* contact)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (m_extras.contains(contact))
        onItemChanged(contact);
}

void AContactsFilter::onPersonaReady()
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // The same tests as timerConditions except for readiness, which the event itself brings; the
    // request goes out without the delay.
    if (suggestionsWanted() && !(m_flags & REQUEST_OUT) && m_lastSuggestionText != m_searchText)
        requestSuggestions();
}

void AContactsFilter::onPersonaDisconnected()
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    m_timer->stop();
    if (m_flags & REQUEST_OUT) {
        // Without this, requestSuggestions would refuse to ask again once the persona is back.
        m_flags &= ~REQUEST_OUT;
        onSuggestionsChanged();
    }
}

// ---- suggestions

bool AContactsFilter::suggestionsWanted() const
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // The size is in bytes, so two Cyrillic letters, four bytes in UTF-8, are enough. The number
    // rule below applies in every mode: "12345" qualifies in mode 2, "1234" does not.
    if ((m_flags & TEXT_SUGGESTIONS) && (m_mode == 1 || m_mode == 3) && m_searchText.size() > 2)
        return true;
    return (m_flags & NUMBER_SUGGESTIONS) && (m_flags & NUMBER_SEARCH) && m_numberText.size() > 4;
}

bool AContactsFilter::timerConditions() const
{
    return suggestionsWanted() && !(m_flags & REQUEST_OUT) && m_lastSuggestionText != m_searchText &&
           m_client->isReady(m_clientNumber);
}

void AContactsFilter::rearmTimer()
{
    // Typing "ANN" starts the timer if the client is ready and nothing is out; shortening it to
    // "AN" stops it.
    if (timerConditions()) {
        LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] start suggestion timer ...", static_cast<void*>(this));
        m_timer->start(m_suggestionDelayMs);
    } else if (m_timer->isActive()) {
        LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] stop suggestion timer ...", static_cast<void*>(this));
        m_timer->stop();
    } else {
        LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] suggestion timer not need (%i, %i) ...", static_cast<void*>(this),
            m_client->isReady(m_clientNumber) ? 1 : 0, (m_flags & REQUEST_OUT) ? 1 : 0);
    }
}

void AContactsFilter::suggestNow()
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    // Skips the delay and the tests for wanted and already answered text; a request already out
    // still blocks a new one.
    m_timer->stop();
    if (m_client->isReady(m_clientNumber))
        requestSuggestions();
}

void AContactsFilter::requestSuggestions()
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    if (m_flags & REQUEST_OUT) {
        LOG(Log::PNC, "DVL::UI::AContactsFilter[%p] suggestions request already sent", static_cast<void*>(this));
        return;
    }
    LOG(Log::INF, "DVL::UI::AContactsFilter[%p] send suggestions request [%s] ...", static_cast<void*>(this),
        m_searchText.c_str());
    // Stays set until an answer, a failure or a disconnect clears it, which keeps requests to one
    // at a time.
    m_flags |= REQUEST_OUT;
    (new DVLSuggestionsRequest(*this))->send();
    onSuggestionsChanged();
}

void AContactsFilter::onSuggestions(const std::string& text,
                                    const std::vector<RefObj::Ptr<CountedContactInfo>>& records)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    LOG(Log::INF, "DVL::UI::AContactsFilter[%p] receive suggestions response %u items", static_cast<void*>(this),
        static_cast<uint32_t>(records.size()));
    // Cleared first, since rearmTimer at the end will not start the timer while a request counts
    // as out.
    m_flags &= ~REQUEST_OUT;
    if (!suggestionsWanted()) {
        LOG(Log::DBG, "DVL::UI::AContactsFilter[%p] suggestions not needed any more", static_cast<void*>(this));
        return;
    }
    // If the text grew from "ANN" to "ANNA" while the request was out, the answer for "ANN" is
    // dropped and rearmTimer schedules a request for "ANNA".
    if (text == m_searchText) {
        m_suggestions = records;
        // Marks the text as answered, also when the answer is empty, so rearmTimer does not ask
        // for it again.
        m_lastSuggestionText = text;
        processSuggestions();
    } else {
        LOG(Log::EVT, "DVL::UI:AContactsFilter[%p] ignore suggestions for [%s] current filter is [%s]",
            static_cast<void*>(this), text.c_str(), m_searchText.c_str());
    }
    rearmTimer();
}

void AContactsFilter::onSuggestionsFailed(uint32_t code, const std::string& message)
{
    ASSERT_ON(m_client->uiThread(m_clientNumber));
    LOG(Log::FLT, "DVL::UI::AContactsFilter[%p] fail process suggestions request 0x%08X: %s",
        static_cast<void*>(this), code, message.c_str());
    m_flags &= ~REQUEST_OUT;
    // The failed text was not recorded as answered, so it is asked for again after the delay if it
    // is still wanted.
    rearmTimer();
    onSuggestionsChanged();
}

void AContactsFilter::releaseExtras() { m_extras.clear(); }

void AContactsFilter::processSuggestions()
{
    // The extras are rebuilt whole from m_suggestions; known contacts that an earlier answer put
    // into the results are left there.
    releaseExtras();
    AContactsList* list = contactsList();
    for (const auto& record : m_suggestions) {
        const uint64_t uid = record->userId;
        if ((m_flags & HIDE_SELF) && uid == m_personaAccount)
            continue;
        if ((m_flags & HIDE_GROUP_CONTACTS) && record->value76 != 0)
            continue;
        if ((m_flags & ONLY_GROUP_CONTACTS) && record->value76 == 0) {
            LOG(Log::WRN, "DVL::UI:: skip non group suggestion %lu", uid);
            continue;
        }
        // Without a contacts list no contact can be looked up or created, so every record is
        // passed over and only the closing hook runs.
        if (m_excluded.count(uid) || !list)
            continue;
        if (uid != 0 && !ContactInfo::isNumberBased(uid)) {
            if (AContact* known = list->findContact(uid, false)) {
                if (!m_results.contains(known)) {
                    // A contact the persona already has is shown as itself, not as a copy among
                    // the extras. match is not asked: the service found it for this expression,
                    // while the local text may not contain it.
                    m_results.insert(known, 0);
                    onItemAdded(known);
                }
                continue;
            }
            AContact* suggested = list->createContact();
            suggested->applyContactInfo(*record);
            // Users get weight 1 and phone numbers weight 0, which keeps the two kinds apart in
            // the order of the extras.
            m_extras.insert(suggested, 1);
            continue;
        }
        // What gets this far has a uid of 0 or one that stands for a phone number.
        if (!(m_flags & PSTN_SUGGESTIONS))
            continue;
        // Works on a copy because m_suggestions keeps the record and a forced setFilter merges it
        // again; local details must not leak into it.
        ContactInfo info = *record;
        std::string text;
        appendUID(uid, text);
        if (const AContact* local = list->findContactByNumber(text, true)) {
            // Local name and avatar win only when they are not empty; otherwise the service's
            // stay. The flag bit is added, never taken away.
            const ContactInfo& known = local->effective();
            if (!known.name.empty())
                info.name = known.name;
            if (!known.avatar.empty())
                info.avatar = known.avatar;
            info.flags |= known.flags & 0x04;
            LOG(Log::DBG, "DVL: add local info for PSTN suggestion [%s]", text.c_str());
        }
        AContact* suggested = list->createContact();
        suggested->applyContactInfo(info);
        m_extras.insert(suggested, 0);
    }
    // Called once for the whole batch, even if nothing was added; the new extras get no
    // onItemAdded of their own.
    onSuggestionsChanged();
}

} // namespace DVL::UI
