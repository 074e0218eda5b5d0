#pragma once
// DVL::UI::BaseChatsList: the chats of one persona on the UI thread. It
// finds chats by id, creates them on demand and locally (until the service
// starts them), keeps them in the recent order (an intrusive doubly linked
// list through each chat's ChatListLinks: favourites first, then priority
// chats, then by last activity, newest first), loads the account's recent
// chats page by page and drops the chats that the service removed.
//
// DVL::UI::NewChatInfo: what a locally created chat is made from.
//
// Thread: UI; work for the network thread is posted with a counted
// reference to the bridge and a copy of the chat's UserChatID. Ownership:
// reference counted; the persona holds it. The id map and the UUID map hold
// one reference per chat; the recent order links the same chats without.

#include "DVL/ProgressStatus.h"
#include "DVL/UI/Chats/ChatListLinks.h"
#include "DVL/UI/Chats/ChatOrderIndex.h"
#include "DVL/UI/Chats/ChatProfile.h"
#include "DVL/UserChatID.h"
#include "RefObj.h"
#include "ZWT/Timestamp.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ASIO {
class OwnerThread;
}

namespace DVL::UI {

class AChat;
class AChatInfo;
class AGuestInfo;
class APersona;
class NetClient;

struct NewChatInfo
{
    std::set<uint64_t> members;
    std::string title;
    ChatProfile profile;
    AChat* sourceChat = nullptr;
    uint32_t kind = 0;
    uint32_t subType = 0;
    uint32_t infoFlags = 0;
};

class BaseChatsList : public RefObj
{
public:
    using Comparator = std::function<bool(AChat*, AChat*)>;
    // Fixed timings; tests shorten them.
    struct Timings
    {
        uint32_t dropReleaseMs = 2500; // a dropped chat outlives its drop by this
    };

    explicit BaseChatsList(NetClient& netClient);
    ~BaseChatsList() override;
    BaseChatsList(const BaseChatsList&) = delete;
    BaseChatsList& operator=(const BaseChatsList&) = delete;

    void setOwner(APersona* owner) noexcept { m_owner = owner; }
    APersona* owner() const noexcept { return m_owner; }
    NetClient& netClient() const noexcept { return *m_netClient; }
    void setTimings(const Timings& timings) noexcept { m_timings = timings; }

    // ---- lookup and creation
    AChat* findChat(const ZWT::ChatID& id) const;
    size_t chatsCount() const noexcept { return m_chats.size(); }
    AChat* findOrCreateChat(const ZWT::ChatID& id, bool onDemand);
    AChat* findOrCreateChat(const std::string& hexId, bool onDemand);
    AChat* syncChatInfo(AChatInfo* info);
    AChat* newChat(const NewChatInfo& description);
    void registerChat(AChat* chat);

    // ---- order
    void insertOrdered(AChat* chat, bool notify);
    void resort(bool notify);
    // Virtual: a subclass sees every new activity of a chat.
    virtual void touchChat(AChat* chat, uint64_t time);
    void setComparators(Comparator after, Comparator before);
    ZWT::Timestamp newestActivity() const;
    AChat* firstChat() const noexcept { return m_first; }
    AChat* lastChat() const noexcept { return m_last; }
    // The chat's place in the order (0 for the first chat); for a chat
    // out of the order, the place it had when last placed or dropped (-1:
    // never placed). Logarithmic in the number of chats.
    int32_t position(const AChat* chat) const;
    static bool isAfterDefault(AChat* a, AChat* b);
    static bool isBeforeDefault(AChat* a, AChat* b);
    // Reads the chat's sort keys (favourite, priority, last activity) into
    // its links; the default order compares those. The list reads them when
    // it places, re-checks or re-sorts a chat; a chat that changes its
    // favourite or priority flag calls it at once.
    static void readSortKey(AChat* chat);
    // The list's place of a chat (its neighbours and position).
    static ChatListLinks& links(AChat* chat);
    static const ChatListLinks& links(const AChat* chat);

    // ---- removal
    void dropChat(AChat* chat);
    virtual void onChatRemoveEvent(const ZWT::ChatID& id, ZWT::Timestamp version);
    void removeOnDemandFlag(AChat* chat);

    // ---- recent chats
    void loadRecent(uint32_t count);
    uint32_t recentRequested() const noexcept { return m_recentRequested; }
    ZWT::Timestamp recentCursor() const noexcept { return m_recentCursor; }
    bool recentCompleted() const noexcept { return m_recentCompleted; }

    // ---- owner state
    void onOwnerReady();
    void onOwnerDisconnected();

    // ---- steps of the resolver's chat infos, for the chat of that id (a
    // chat the list does not hold gives false)
    AChat* findChat(const UserChatID& chat) const { return findChat(chat.chat); }
    bool touchChat(const UserChatID& chat, uint64_t time);
    bool dropChat(const UserChatID& chat);
    // The resolver gave the chat up (the service did not describe it): the
    // chat hears of it (AChat::onNotResolved) and is dropped. True also when
    // the list holds no such chat: there is nothing to tell.
    bool letGoUnresolved(const UserChatID& chat);
    bool updateGuest(const UserChatID& chat, AGuestInfo& guest);
    bool setMemberMRS(const UserChatID& chat, uint64_t uid, uint64_t value, uint64_t time);

    virtual void placeChat(AChat* chat);
    virtual AChatInfo* createChatInfo(const ZWT::ChatID& id, uint32_t kind);
    virtual AChat* createChat(AChatInfo* info) = 0;
    virtual void onChatPositionChanged(AChat* chat, int32_t oldPosition) {}
    virtual void onListChanged() {}
    virtual void onChatDropped(AChat* chat) {}
    virtual void onRecentLoaded(uint32_t count);
    virtual void onRecentLoadFailed(uint32_t code, const std::string& text);
    virtual void updateChatPosition(AChat* chat);

    // Posts step (bridge, the chat's id) to the network thread; it runs only
    // while the bridge still has its core client.
    void postToNet(AChat* chat, void (*step)(NetClient&, const UserChatID&));

protected:
    // A new local chat goes this far above every chat that is not a favourite.
    static constexpr uint64_t kNewChatLead = 0x1234;

    uint64_t ownerAccount() const;
    bool ownerReady() const;
    uint32_t ownerClientNumber() const;
    // The UI thread of the owner's client, which the list's operations check.
    const ASIO::OwnerThread& uiThread() const noexcept;
    // The core client's recent-chats request; overridable so that a list
    // can be driven without a session.
    virtual void coreLoadRecent(uint32_t channel, uint64_t since, uint32_t count, uint32_t option, uint32_t number);
    // The private chat with user 0 while the account has an assistant chat
    // (the bridge's option bit 1).
    bool isSystemChat(AChat* chat) const;

private:
    void unlink(AChat* chat);
    // The chat is in this list's order; a chat linked by another list is
    // not, and is logged.
    bool isLinked(const AChat* chat) const;
    // The comparators: the keys in the links while the defaults are set.
    bool before(AChat* a, AChat* b) const;
    bool after(AChat* a, AChat* b) const;
    void linkAfter(AChat* chat, AChat* after);
    void linkFront(AChat* chat);
    // Keeps the chat's current position as its old one, then unlinks it.
    void unlinkToMove(AChat* chat);
    void sendRecentPage();
    void onRecentStatus(uint32_t number, const ProgressStatus& status);
    void clearSystemChat(AChat* chat, uint64_t upTo, bool withVersion);
    void renumberAfterDrop(AChat* from, int32_t index);
    AChat* makeChat(AChatInfo* info);

    // Chat ids by their first half, then the second, both unsigned.
    struct ChatIdLess
    {
        bool operator()(const ZWT::ChatID& a, const ZWT::ChatID& b) const noexcept
        {
            return a.first() != b.first() ? a.first() < b.first() : a.second() < b.second();
        }
    };

    RefObj::Ptr<NetClient> m_netClient;
    APersona* m_owner = nullptr;
    const uint32_t m_serial; // in the links of the chats this list links
    AChat* m_first = nullptr;
    AChat* m_last = nullptr;
    ChatOrderIndex m_index;
    std::map<ZWT::ChatID, RefObj::Ptr<AChat>, ChatIdLess> m_chats;
    std::map<std::string, RefObj::Ptr<AChat>> m_notStarted;
    uint32_t m_recentRequested = 0;
    ZWT::Timestamp m_recentCursor;
    bool m_recentCompleted = false;
    uint32_t m_recentOption = 0;
    uint32_t m_recentRequest = 0; // the request number of the page in flight
    bool m_orderingEnabled = true;
    bool m_defaultOrder = true; // both comparators are the defaults
    Comparator m_after;
    Comparator m_before;
    bool m_reportInPlace = false;
    Timings m_timings;

    // A dropped chat's reference until its delayed release. The release
    // timer's function holds one count of it, the list another: whichever
    // comes first (the timer's tick, the timer's end without a tick, the
    // list's end) lets the chat go, so that it never outlives its persona.
    struct DroppedChat : RefObj
    {
        ~DroppedChat() override;
        std::vector<RefObj::Ptr<AChat>> refs;
    };
    std::vector<RefObj::Ptr<DroppedChat>> m_dropped;
};

} // namespace DVL::UI
