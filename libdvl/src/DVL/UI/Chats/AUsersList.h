#pragma once
// DVL::UI::AUsersList: the users of one persona - roster members, the other
// users it met (temporary users) and its own user, "me". User infos from
// the resolver move users between the roster and the temporary set; the
// list keeps the own presence status, the profile subscriptions of watched
// users and tells the persona's contacts list about every change.
//
// Thread: UI. Ownership: reference counted; the persona holds it. The maps
// hold one reference per user; the lists of the two sets link the same
// users without one.

#include "RefObj.h"

#include <cstdint>
#include <map>
#include <string>

namespace DVL {
class ContactStatus;
}

namespace DVL::UI {

class AContact;
class AContactsList;
class AUser;
class AUserInfo;
class BasePersona;
class ContactInfo;
class NetClient;

class AUsersList : public RefObj
{
public:
    // findOrCreateUser modes: roster only, roster or temporary, or create.
    enum Mode : int { RosterOnly = 0, Existing = 1, Create = 2 };

    AUsersList(NetClient& netClient, uint32_t clientNumber);
    ~AUsersList() override;
    AUsersList(const AUsersList&) = delete;
    AUsersList& operator=(const AUsersList&) = delete;

    void setOwner(BasePersona* owner) noexcept { m_owner = owner; }
    BasePersona* owner() const noexcept { return m_owner; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    NetClient& netClient() const noexcept { return *m_netClient; }
    AUser* me() const noexcept { return m_me.get(); }
    bool isReady() const noexcept { return m_ready; }
    DVL::ContactStatus* selfStatus() const noexcept { return m_selfStatus.get(); }
    AUser* watchedUser() const noexcept { return m_watchedUser.get(); }
    AContact* watchedContact() const noexcept { return m_watchedContact.get(); }

    AUser* findOrCreateUser(uint64_t uid, int mode, const ContactInfo* contact = nullptr);
    void syncUserInfo(AUserInfo& info);
    void createMe();
    void onPersonaReady();
    void onPersonaDisconnected();
    void setSelfStatus(RefObj::Ptr<DVL::ContactStatus> status);
    void syncWatchedContact(AUserInfo& info);
    uint64_t userIdForSharedKey(uint64_t first, uint64_t second);
    uint32_t countGroupMembers(uint64_t groupId) const;
    size_t rosterCount() const noexcept { return m_roster.size(); }
    size_t tmpCount() const noexcept { return m_tmp.size(); }

    void watchUser(AUser* user);
    void unwatchUser(AUser* user);
    void watchContact(AContact* contact);
    void unwatchContact(AContact* contact);

    void dump(std::string& out) const;

protected:
    virtual AUser* createUser(AUserInfo* info, NetClient* netClient);
    virtual void onRosterUserAdded(AUser* user) {}
    virtual void onUserChanged(AUser* user) {}
    virtual void onTmpUserAdded(AUser* user) {}

private:
    // One of the two sets: users by id (one reference each) and the same
    // users linked in order of entry.
    struct UserSet
    {
        std::map<uint64_t, RefObj::Ptr<AUser>> byId;
        AUser* first = nullptr;
        AUser* last = nullptr;

        size_t size() const noexcept { return byId.size(); }
        AUser* find(uint64_t uid) const;
        void add(RefObj::Ptr<AUser> user);
        // Unlinks the user and hands back the map's reference.
        RefObj::Ptr<AUser> take(uint64_t uid);
        void clear();
    };

    AContactsList* contactsList() const;
    uint64_t ownerAccount() const;
    bool ownerReady() const;
    bool resolvesUsers() const;
    void resolveUser(uint64_t uid) const;
    void applyOwnStatus(AUserInfo& info) const;
    void toRoster(RefObj::Ptr<AUser> user);
    void toTmp(RefObj::Ptr<AUser> user);
    void syncRosterMember(AUser& user, AUserInfo& info);
    void updateMeStatus(DVL::ContactStatus& status);
    void endUserWatch();
    void endContactWatch();
    void subscribeContact(uint64_t key) const;

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    BasePersona* m_owner = nullptr;
    RefObj::Ptr<AUser> m_me;
    UserSet m_roster;
    UserSet m_tmp;
    RefObj::Ptr<DVL::ContactStatus> m_selfStatus;
    bool m_ready = false;
    RefObj::Ptr<AUser> m_watchedUser;
    RefObj::Ptr<AContact> m_watchedContact;
};

} // namespace DVL::UI
