// BaseChatsList: finding and creating chats (by id, on demand, from a
// resolved chat info, locally until the service starts them), the steps
// the resolver's chat infos send to the UI, and the owner's state.
#include "DVL/UI/Chats/BaseChatsList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AChatInfo.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Client/APersona.h"
#include "DVL/UI/Resolver/DefaultResolver.h"
#include "DVL/UI/Client/NetClient.h"
#include "Log/Log.h"

#include <atomic>

namespace DVL::UI {

namespace {

char kindLetter(const ZWT::ChatID& id) { return id.kind() == 0 ? 'P' : 'G'; }

// Serials start at 1, as the constructor adds one to the value it fetched; the atomic counter
// allows lists to be created on different threads.
std::atomic<uint32_t> g_serial{0};

} // namespace

BaseChatsList::BaseChatsList(NetClient& netClient)
    : m_netClient(&netClient), m_serial(g_serial.fetch_add(1) + 1), m_after(&BaseChatsList::isAfterDefault),
      m_before(&BaseChatsList::isBeforeDefault)
{
    netClient.addRef();
}

BaseChatsList::~BaseChatsList()
{
    // The order links chats the maps hold: forget it before they go.
    m_first = m_last = nullptr;
    m_chats.clear();
    m_notStarted.clear();
    // A pending release timer still holds its own count of each DroppedChat, so releasing
    // m_dropped alone would keep these chats alive; emptying refs lets them go now.
    for (const auto& dropped : m_dropped)
        dropped->refs.clear();
}

uint64_t BaseChatsList::ownerAccount() const { return m_owner ? m_owner->account() : 0; }

bool BaseChatsList::ownerReady() const { return m_owner && m_owner->isReady(); }

uint32_t BaseChatsList::ownerClientNumber() const { return m_owner ? m_owner->clientNumber() : 0; }

const ASIO::OwnerThread& BaseChatsList::uiThread() const noexcept { return m_netClient->uiThread(ownerClientNumber()); }

AChat* BaseChatsList::findChat(const ZWT::ChatID& id) const
{
    auto it = m_chats.find(id);
    return it == m_chats.end() ? nullptr : it->second.get();
}

// Runs initMembers() only once createChat() has returned the finished object, and passes on a null
// from createChat(), which the callers must handle.
AChat* BaseChatsList::makeChat(AChatInfo* info)
{
    AChat* chat = createChat(info);
    if (chat)
        chat->initMembers();
    return chat;
}

AChat* BaseChatsList::findOrCreateChat(const std::string& hexId, bool onDemand)
{
    ASSERT_ON(uiThread());
    const ZWT::ChatID id = DVL::parseChatID(Utils::EString(hexId));
    LOG(Log::DBG, "Chat ID: %c:%lX:%lX from [%s]", kindLetter(id), id.first(), id.second(), hexId.c_str());
    return findOrCreateChat(id, onDemand);
}

AChat* BaseChatsList::findOrCreateChat(const ZWT::ChatID& requested, bool onDemand)
{
    ASSERT_ON(uiThread());
    const uint64_t own = ownerAccount();
    ZWT::ChatID id = requested;
    if (id.isZero()) {
        LOG(Log::PNC, "DVL::UI requested zero chat, return self chat instead");
        // The mask clears the top four bits of the first half: an account of 0x1000000000000005
        // gives the halves 0x5 and 0x1000000000000005.
        id = ZWT::ChatID(own & 0x0FFFFFFFFFFFFFFFull, own);
    }
    if (AChat* found = findChat(id)) {
        // A request without onDemand asks for an on-demand chat to become a regular one, but that
        // step is posted to the network thread, so the chat may be returned still flagged.
        if (found->info()->isOnDemand() && !onDemand)
            removeOnDemandFlag(found);
        return found;
    }
    const uint32_t kind = requested.isZero() ? 0 : requested.kind() + 1;
    RefObj::Ptr<AChatInfo> info(new AChatInfo(UserChatID{id, own}, kind));
    if (onDemand)
        info->markOnDemand();
    AChat* chat = makeChat(info.get());
    if (!chat)
        return nullptr;
    // attach() takes over the reference the chat was created with. On-demand chats are filed here
    // too, so findChat() finds them though they stay out of the order.
    m_chats[info->chat().chat].attach(chat);
    if (!onDemand)
        insertOrdered(chat, true);
    else
        LOG(Log::EVT, "DVL::UI: don't place ondemand chat %p %s", static_cast<void*>(chat), chat->logName().c_str());
    // A limited session opens the chat without resolving it. Otherwise an owner that is not ready
    // yet means no request now; onOwnerReady() later calls on the chat itself.
    if (m_netClient->isLimitedSession())
        chat->tryOpenChat(true);
    else if (ownerReady())
        m_netClient->resolveChat(chat->id(), onDemand);
    return chat;
}

void BaseChatsList::postToNet(AChat* chat, void (*step)(NetClient&, const UserChatID&))
{
    ASSERT_ON(uiThread());
    RefObj::Ptr<NetClient> bridge(m_netClient);
    const UserChatID id = chat->id();
    // The task holds the bridge and a copied id, not the chat, which may be gone when it runs. The
    // core is tested inside the task because it can go away in between.
    bridge->postIO([bridge, id, step] {
        if (bridge->core())
            step(*bridge, id);
    });
}

void BaseChatsList::removeOnDemandFlag(AChat* chat)
{
    ASSERT_ON(uiThread());
    LOG(Log::EVT, "DVL::UI remove on demain flag from chat %p %s by user request", static_cast<void*>(chat),
        chat->logName().c_str());
    postToNet(chat, [](NetClient& bridge, const UserChatID& id) { bridge.touchChat(id); });
}

// Finds the chat for an info in three stages: by id, then among the not started chats by UUID,
// else by creating one. Known chats are updated; a new one is filed and handed to placeChat().
AChat* BaseChatsList::syncChatInfo(AChatInfo* info)
{
    ASSERT_ON(uiThread());
    if (AChat* chat = findChat(info->chat().chat)) {
        touchChat(chat, info->lastActivity());
        chat->syncChatInfo(info);
        return chat;
    }
    const std::string& uuid = info->record().uuid;
    // An info without a UUID must not match a waiting chat, so it skips the lookup.
    auto started = uuid.empty() ? m_notStarted.end() : m_notStarted.find(uuid);
    if (started != m_notStarted.end()) {
        LOG(Log::DBG, "DVL::UI::AChatsList found not started chat by UUID [%s]", uuid.c_str());
        AChat* chat = started->second.get();
        // The id goes in first because registerChat() files the chat under it. That call also
        // erases the entry behind started, so the iterator must not be used afterwards.
        chat->info()->uiRecord().chat.chat = info->chat().chat;
        chat->syncChatInfo(info);
        registerChat(chat);
        chat->openIfPending();
        chat->onChatStarted();
        return chat;
    }
    AChat* chat = makeChat(info);
    if (!chat)
        return nullptr;
    // A zero id means the service has not assigned one yet, so the UUID is the key until
    // registerChat() moves the chat over.
    if (chat->id().chat.isZero())
        m_notStarted[uuid].attach(chat);
    else
        m_chats[chat->id().chat].attach(chat);
    placeChat(chat);
    return chat;
}

void BaseChatsList::registerChat(AChat* chat)
{
    ASSERT_ON(uiThread());
    // attach() below takes over a count without adding one, and the erase at the end releases the
    // count of m_notStarted; without this addRef() the chat could be freed while in m_chats.
    chat->addRef();
    RefObj::Ptr<AChat>& slot = m_chats[chat->id().chat];
    // Another chat already filed under this id (the service announced the
    // room before the start's answer) leaves the order before its
    // reference goes, so the order never holds a released chat.
    if (AChat* other = slot.get(); other && other != chat) {
        LOG(Log::WRN, "DVL::UI chat %p %s replaced by the started chat %p", static_cast<void*>(other),
            other->logName().c_str(), static_cast<void*>(chat));
        if (isLinked(other)) {
            // Neighbour and position are read before unlink(), while the links still hold them.
            // With other at position 3, the chat behind it and index 3 go to renumberAfterDrop(),
            // and 3 stays in the unlinked chat's links.
            AChat* after = links(other).next;
            const int32_t at = position(other);
            links(other).position = at;
            unlink(other);
            if (m_orderingEnabled)
                renumberAfterDrop(after, at);
        }
    }
    slot.attach(chat);
    const std::string& uuid = chat->info()->record().uuid;
    if (!uuid.empty())
        m_notStarted.erase(uuid);
}

AChatInfo* BaseChatsList::createChatInfo(const ZWT::ChatID& id, uint32_t kind)
{
    const UserChatID chat{id, ownerAccount()};
    if (kind == 0)
        return new ZWTChatInfo(chat);
    return new ZWTChatInfo(chat, kind);
}

AChat* BaseChatsList::newChat(const NewChatInfo& description)
{
    ASSERT_ON(uiThread());
    RefObj::Ptr<AChatInfo> info(createChatInfo(ZWT::ChatID(), description.kind));
    info->uiListWord = 16;
    info->setSubType(description.subType);
    AChatInfo::Record& record = info->uiRecord();
    // The id is zero for now, so syncChatInfo() files the chat under this UUID; it must be set
    // before that call.
    m_netClient->makeUUID(record.uuid);
    record.profile.update(description.profile);
    if (!description.title.empty())
        record.profile.title = description.title;
    record.profile.buildAppMeta();
    for (uint64_t uid : description.members)
        record.members.emplace(uid, AChatInfo::Member{});
    // emplace() ignores a key already there, so an owner listed in description.members is not
    // doubled.
    record.members.emplace(ownerAccount(), AChatInfo::Member{});
    // The lead of 0x1234 is 4660: a newest activity of 10000 gives this chat 14660.
    info->touch(newestActivity().value() + kNewChatLead, false, nullptr);
    AChat* chat = syncChatInfo(info.get());
    if (!chat)
        return nullptr;
    if (description.sourceChat)
        chat->setSourcePeer(description.sourceChat->peerUid());
    chat->info()->uiRecord().globalFlags = description.infoFlags;
    if (ownerReady())
        chat->doStart();
    return chat;
}

void BaseChatsList::placeChat(AChat* chat)
{
    ASSERT_ON(uiThread());
    if (chat->info()->isOnDemand()) {
        LOG(Log::EVT, "DVL::UI: don't place ondemand chat %p %s", static_cast<void*>(chat), chat->logName().c_str());
        return;
    }
    LOG(Log::DBG, "DVL::UI: place new chat %p %s", static_cast<void*>(chat), chat->logName().c_str());
    insertOrdered(chat, true);
}

// ---- steps of the resolver's infos

bool BaseChatsList::touchChat(const UserChatID& id, uint64_t time)
{
    ASSERT_ON(uiThread());
    AChat* chat = findChat(id);
    if (chat)
        touchChat(chat, time);
    return chat != nullptr;
}

bool BaseChatsList::dropChat(const UserChatID& id)
{
    ASSERT_ON(uiThread());
    AChat* chat = findChat(id);
    if (chat)
        dropChat(chat);
    return chat != nullptr;
}

bool BaseChatsList::letGoUnresolved(const UserChatID& id)
{
    ASSERT_ON(uiThread());
    AChat* chat = findChat(id);
    // An unknown chat, or one resolved in the meantime, is left alone and counts as done.
    if (!chat || chat->info()->isResolved())
        return true;
    LOG(Log::INF, "DVL::UI chat %s not resolved by the service, let go", chat->logName().c_str());
    chat->onNotResolved();
    chat->markRemoved();
    dropChat(chat);
    return true;
}

bool BaseChatsList::updateGuest(const UserChatID& id, AGuestInfo& guest)
{
    ASSERT_ON(uiThread());
    AChat* chat = findChat(id);
    if (chat)
        chat->updateGuest(&guest);
    return chat != nullptr;
}

bool BaseChatsList::setMemberMRS(const UserChatID& id, uint64_t uid, uint64_t value, uint64_t)
{
    ASSERT_ON(uiThread());
    AChat* chat = findChat(id);
    if (chat)
        chat->setMemberMRS(uid, value);
    return chat != nullptr;
}

// ---- owner state

void BaseChatsList::onOwnerReady()
{
    ASSERT_ON(uiThread());
    // A non-zero count means a recent load was asked for earlier; its page is sent now that the
    // owner is ready.
    if (m_recentRequested != 0) {
        LOG(Log::EVT, "DVL::UI::BaseChatsList[%p] owner %lu try load %u recent chats type %u",
            static_cast<void*>(this), ownerAccount(), m_recentRequested, m_recentOption);
        sendRecentPage();
    }
    // A chat's step may drop chats: walk a copy of the references.
    std::vector<RefObj::Ptr<AChat>> chats;
    chats.reserve(m_chats.size());
    for (const auto& entry : m_chats)
        chats.push_back(entry.second);
    for (const auto& chat : chats)
        chat->onOwnerReady();
}

void BaseChatsList::onOwnerDisconnected()
{
    ASSERT_ON(uiThread());
    // This walks the map itself, unlike onOwnerReady(), so onClientDisconnected() must not drop
    // chats: erasing the current entry would break the loop.
    for (const auto& entry : m_chats)
        entry.second->onClientDisconnected();
}

} // namespace DVL::UI
