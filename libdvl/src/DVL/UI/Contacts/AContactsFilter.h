#pragma once
// DVL::UI::AContactsFilter: a live, searchable and ordered view of one
// persona's contacts. It takes its candidates from one contact source, keeps
// those that pass its mode, options and search expression (results), adds
// the contacts the service suggests for the expression (extras) and tells
// its owner of every change through virtual hooks.
//
// Modes: 1 every contact, 2 address-book contacts, 3 contacts bound to a
// user, 4 favourites, 5 contacts with a number equal to the number text
// (decides alone), 6 phone-only contacts.
//
// Suggestions: 500 ms after the last change of an expression that wants
// them (3 or more bytes of text in modes 1 and 3, or 5 or more digits of a
// number), one request goes out; its answer is taken when it still matches
// the expression.
//
// Thread: UI (the suggestions reply is posted back by its request).
// Ownership: reference counted; its owner holds it, so do the suggestions
// request and its posted steps. The filter holds its source; the results
// hold no references, the extras one each.

#include "DVL/UI/Contacts/ContactInfo.h"
#include "DVL/UI/Contacts/ContactsArray.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace DVL::UI {

class AContact;
class AContactsList;
class ContactsSource;
class NetClient;

class AContactsFilter : public RefObj
{
public:
    enum Flags : uint32_t {
        ACTIVE = 0x1,
        REQUEST_OUT = 0x2,
        NUMBER_SEARCH = 0x4,
        PLUS_FIRST = 0x8,
        TEXT_SUGGESTIONS = 0x10,
        NUMBER_SUGGESTIONS = 0x20,
        HIDE_SELF = 0x40,
        HIDE_GROUP_CONTACTS = 0x80,
        ONLY_GROUP_CONTACTS = 0x100,
        SHOW_DUPLICATES = 0x200,
        EMPTY_MATCHES_NONE = 0x400,
        PSTN_SUGGESTIONS = 0x800,
        NUMBER_SUGGESTION_OPTION = 0x1000,
    };
    static constexpr uint32_t kInitialFlags = 0x831;

    AContactsFilter(NetClient& client, uint32_t clientNumber, uint64_t personaAccount);
    ~AContactsFilter() override;
    AContactsFilter(const AContactsFilter&) = delete;
    AContactsFilter& operator=(const AContactsFilter&) = delete;

    // ---- life
    // Before start: a source of another kind (1 regulars, 2 suggestions, 3
    // favourites first, 4 busy first, 5 the suggested list).
    void setStdSource(uint32_t kind);
    // Before start: a group's members (kind 3) or items (other kinds).
    void setGroupSource(uint64_t groupId, uint32_t kind);
    void start(uint32_t mode, const std::string& expression);
    void setFilter(uint32_t mode, const std::string& expression, bool force, bool resetSuggestions);
    void stop();

    // ---- options
    void setTextSuggestions(bool on) { setFlag(TEXT_SUGGESTIONS, on); }
    void setNumberSuggestions(bool on) { setFlag(NUMBER_SUGGESTIONS, on); }
    void setIncludeSelf(bool on) { setFlag(HIDE_SELF, !on); }
    void setIncludeGroupContacts(bool on) { setFlag(HIDE_GROUP_CONTACTS, !on); }
    void setOnlyGroupContacts(bool on) { setFlag(ONLY_GROUP_CONTACTS, on); }
    void setIncludeDuplicates(bool on) { setFlag(SHOW_DUPLICATES, on); }
    void setEmptyMatchesNone(bool on) { setFlag(EMPTY_MATCHES_NONE, on); }
    void setPstnSuggestions(bool on) { setFlag(PSTN_SUGGESTIONS, on); }
    void setNumberSuggestionFlag(bool on) { setFlag(NUMBER_SUGGESTION_OPTION, on); }

    // ---- exclusion (applied at the next refilter or source event)
    bool exclude(uint64_t id) { return m_excluded.insert(id).second; }
    bool unexclude(uint64_t id) { return m_excluded.erase(id) != 0; }
    void excludeSourceContacts(const AContactsFilter& other);
    void clearExcluded() { m_excluded.clear(); }

    // ---- reading
    const ContactsArray& results() const noexcept { return m_results; }
    const ContactsArray& extras() const noexcept { return m_extras; }
    AContact* findByLocalId(int localId) const;
    bool hasUser(uint64_t uid) const;
    void addGroupFromEntry(uint32_t index);
    bool match(const AContact* contact) const;

    // ---- from the source
    void onSourceContactAdded(AContact* contact, uint64_t key);
    void onSourceContactChanged(AContact* contact, uint64_t key, bool orderChanged);
    void onSourceContactRemoved(AContact* contact);
    void onSourceTmpContactChanged(AContact* contact);
    void onPersonaReady();
    void onPersonaDisconnected();

    // ---- suggestions
    void requestSuggestions();
    void suggestNow();
    void onSuggestions(const std::string& text, const std::vector<RefObj::Ptr<CountedContactInfo>>& records);
    void onSuggestionsFailed(uint32_t code, const std::string& message);
    bool suggestionsWanted() const;
    // The delay of the suggestions request (500 ms).
    void setSuggestionDelay(uint32_t ms) noexcept { m_suggestionDelayMs = ms; }

    // ---- state
    uint32_t flags() const noexcept { return m_flags; }
    uint32_t mode() const noexcept { return m_mode; }
    const std::string& searchText() const noexcept { return m_searchText; }
    const std::string& numberText() const noexcept { return m_numberText; }
    const std::string& lastSuggestionText() const noexcept { return m_lastSuggestionText; }
    bool hasNumberQuery() const noexcept { return (m_flags & NUMBER_SEARCH) != 0; }
    bool numberStartsWithPlus() const noexcept { return (m_flags & PLUS_FIRST) != 0; }
    bool isActive() const noexcept { return (m_flags & ACTIVE) != 0; }
    uint64_t groupId() const noexcept { return m_groupId; }
    uint64_t personaAccount() const noexcept { return m_personaAccount; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    NetClient& client() const noexcept { return *m_client; }
    ContactsSource* source() const noexcept { return m_source.get(); }
    bool suggestionTimerRunning() const;

    static uint32_t getInstanceCount() noexcept { return s_live.load(); }

protected:
    // ---- hooks of the owner
    virtual void onItemAdded(AContact* contact) {}
    virtual void onItemChanged(AContact* contact) {}
    virtual void onItemRemoved(AContact* contact) {}
    virtual void onSourceReady();
    virtual void onSuggestionsChanged() {}

private:
    class SuggestionsTimer;
    void setFlag(uint32_t bit, bool on) noexcept { m_flags = on ? m_flags | bit : m_flags & ~bit; }
    void readNumber();
    void refilter();
    void rearmTimer();
    bool timerConditions() const;
    void processSuggestions();
    void releaseExtras();
    AContactsList* contactsList() const;

    RefObj::Ptr<NetClient> m_client;
    const uint64_t m_personaAccount;
    const uint32_t m_clientNumber;
    RefObj::Ptr<ContactsSource> m_source;
    ContactsArray m_results;
    std::set<uint64_t> m_excluded;
    ContactsArray m_extras;
    std::string m_lastSuggestionText;
    uint32_t m_mode = 0;
    uint32_t m_flags = kInitialFlags;
    std::string m_searchText;
    std::string m_numberText;
    std::vector<RefObj::Ptr<CountedContactInfo>> m_suggestions;
    RefObj::Ptr<SuggestionsTimer> m_timer;
    uint64_t m_groupId = 0;
    uint32_t m_suggestionDelayMs = 500;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
