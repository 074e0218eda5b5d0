#pragma once
// DVL::UI::AContact: one contact of a persona's contacts list - up to two
// records (profile: from the bound user or a user info; addressBook: from
// the service's address book), the bound user, flags derived from both, the
// display name and sort key of the effective record, and a queue of contact
// actions that runs one action at a time and waits for the client to be
// ready.
//
// The effective record is profile when it names a user, else addressBook.
// The key is the bound user's id, else profile's user id, else
// addressBook's; a key with top byte 1 is number-based.
//
// Thread: UI. Ownership: reference counted. A listed contact is held by
// the list's contacts array, a temporary or number contact by its caller;
// queued actions are held by the queue (one reference each) and know the
// contact without a reference; a contact that goes cancels and releases
// the actions still queued.

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Contacts/ContactInfo.h"
#include "RefObj.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace DVL::UI {

class AContactAction;
class AContactsFilter;
class AContactsList;
class AUser;
class AUserInfo;

class AContact : public RefObj
{
public:
    enum Flags : uint32_t {
        PROFILE_ONLY = 0x01,
        VERIFIED = 0x02,
        FAVORITE = 0x04,
        ADD_PENDING = 0x08,
        DELETE_PENDING = 0x10,
        USER_ATTRIBUTE = 0x20,
        DUPLICATE = 0x40,
        REAL = 0x80,
        // Set by a group items source on an invitation not yet sent.
        ITEM_NOT_SENT = 0x10000,
    };

    explicit AContact(uint64_t ownerId);
    ~AContact() override;
    AContact(const AContact&) = delete;
    AContact& operator=(const AContact&) = delete;

    // Each of these four answers whether the sort key changed.
    // Binds the user (null unbinds and empties the profile).
    virtual bool setUser(AUser* user);
    // Refused (logged) while a user is bound.
    virtual bool applyUserInfo(const AUserInfo& info);
    // Every queued action first writes its pending change into the record.
    virtual bool applyAddressBook(const ContactInfo& record);
    virtual bool applyContactInfo(const ContactInfo& record);

    uint64_t getKey() const;
    const ContactInfo& effective() const noexcept { return profile.userId != 0 ? profile : addressBook; }
    void updateFlags();
    // The display name and sort key follow the effective record; whether
    // the sort key changed.
    bool updateStrings();
    bool isInGroup(uint64_t groupId) const;
    bool isInfoReady() const;
    // 0 none or a number, 6 roster member or self, then the request states
    // of the address book and of the profile's user status (1 to 5).
    uint32_t connectionStatus() const;
    bool hasNumber(const std::string& digits, bool exact) const;
    bool hasAbNumber(const std::string& digits, bool exact) const;
    int findNumber(const std::string& digits, bool prefix) const;
    int findNumber(const std::string& text) const;
    // The number to show for a filter's number query (or none): its match,
    // else 0 with numbers, else -1.
    int displayNumberIndex(const AContactsFilter* filter) const;
    // phoneToUID of the first number's e164; 0 without numbers.
    uint64_t firstNumberUID() const;
    void dump(std::string& out) const;

    // ---- the action queue (the head runs)
    void addAction(AContactAction* action, bool clientReady);
    void onActionCompleted(AContactAction* action, bool clientReady);
    void runFirstAction();
    void cancelActions();
    AContactAction* firstAction() const noexcept { return m_actions; }

    bool isDuplicate() const noexcept { return (flags & DUPLICATE) != 0; }
    bool isFavorite() const noexcept { return (flags & FAVORITE) != 0; }
    bool inAddressBook() const noexcept { return addressBook.contactId != 0 || (flags & ADD_PENDING) != 0; }
    AUser* user() const noexcept { return m_user.get(); }
    const std::string& displayName() const noexcept { return effective().name; }
    const std::string& sortKey() const noexcept { return m_sortKey; }

    static uint32_t getInstanceCount() noexcept { return s_live.load(); }

    const int localId;
    uint32_t flags = 0;
    const uint64_t ownerId;
    std::string abNames;
    ContactInfo profile;
    ContactInfo addressBook;
    AContactsList* tmpOwner = nullptr;
    int duplicates = 0;

private:
    // The action's run, as the queue logs it.
    void runHead(const char* what);

    RefObj::Ptr<AUser> m_user;
    AContactAction* m_actions = nullptr;
    // The effective record's sort key as the contacts array last saw it.
    std::string m_sortKey;
    // The UI thread: the one that made the contact.
    [[no_unique_address]] ASIO::ThreadMark m_thread;

    static std::atomic<uint32_t> s_live;
};

} // namespace DVL::UI
