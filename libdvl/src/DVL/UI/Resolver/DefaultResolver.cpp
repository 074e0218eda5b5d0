/*
 * Builds a resolve request from the unresolved users and chats, sends it and applies the answer to
 * the records. startResolveRequest() keeps the request's id in m_pending, and onAnswer() and
 * onFailure() ignore a request with another id. An answer goes through readResolveAnswer(), whose
 * handlers look up each record's info, update it and let it sync; onResolved() or
 * onResolveFailed() then follows. updateUserInfo() takes the same update path for user data that
 * comes without such a request.
 */
#include "DVL/UI/Resolver/DefaultResolver.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Client.h"
#include "DVL/ClientImpl.h"
#include "DVL/UI/Resolver/AGuestInfo.h"
#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ResolveRecords.h"
#include "Exception.h"
#include "Log/Log.h"
#include "ZWT/PKT/Packets.h"

namespace DVL::UI {

namespace {

// Bit 0 only decides whether buildRequest() has the unresolved chats ask for their members; users
// already in the list are sent either way.
bool resolvesUsers(const NetClient& netClient) { return (netClient.flags() & 0x1) != 0; }

// One round's request: it holds its resolver and hands it the answer or
// the failure, which the resolver ignores unless the request is the
// pending one.
class ZWTResolveRequest : public DVLRequest
{
public:
    // Dereferences the resolver's bridge, so it must exist; startResolveRequest() checks that
    // first.
    ZWTResolveRequest(DefaultResolver& resolver, ZWT::PKT::ResolveRequest* packet)
        : DVLRequest("ZWTResolveRequest", *resolver.netClient(), packet), m_resolver(&resolver)
    {
        // The reference that m_resolver gives back, which keeps the resolver alive as long as the
        // request.
        resolver.addRef();
    }

    void onOk(ZWT::PKT::Ok& packet) override
    {
        // Without a main client the answer is dropped here, before the resolver hears of it.
        if (!netClient().client()) {
            LOG(Log::DBG, "DVL::UI::ZWTResolveRequest::onOk ignored for NC %p", static_cast<void*>(&netClient()));
            return;
        }
        m_resolver->onAnswer(requestId(), packet);
    }

    void onError(const ProgressStatus& status) override
    {
        if (!netClient().client()) {
            LOG(Log::DBG, "DVL::UI::ZWTResolveRequest::onError ignored for NC %p", static_cast<void*>(&netClient()));
            return;
        }
        m_resolver->onFailure(requestId(), status);
    }

private:
    RefObj::Ptr<DefaultResolver> m_resolver;
};

} // namespace

ANetUserInfo* DefaultResolver::createUserInfo(uint64_t uid, const RosterContactInfo* entry)
{
    ASSERT_ON(io());
    return new ZWTUserInfo(uid, entry, netClient());
}

AGuestInfo* DefaultResolver::createGuestInfo(AChatInfo& chat, uint64_t guestId)
{
    ASSERT_ON(io());
    return new AGuestInfo(chat.chat(), guestId);
}

AChatInfo* DefaultResolver::createChatInfo(const UserChatID& chat)
{
    ASSERT_ON(io());
    return new ZWTChatInfo(chat);
}

bool DefaultResolver::addUsers(ResolvePacketWriter& writer)
{
    bool added = false;
    for (ANetUserInfo* user = unresolvedUsers().first(); user; user = ResolveList<ANetUserInfo>::next(user)) {
        // The count is 16 bits wide: the rest waits for the next round.
        if (!writer.addUser(user->uid(), user->sharedKey()))
            break;
        LOG(Log::DBG, "DVL::UI::Resolver[%p] need resolve user %p %lu@%lu", static_cast<void*>(this),
            static_cast<void*>(user), user->uid(), owner());
        added = true;
    }
    return added;
}

// The result counts only chats actually written. If the list holds nothing but LOADED chats it is
// false, and in a limited session buildRequest() then sends users instead.
bool DefaultResolver::addChats(ResolvePacketWriter& writer)
{
    DVL::Client* core = netClient()->core();
    bool added = false;
    for (AChatInfo* chat = unresolvedChats().first(); chat; chat = ResolveList<AChatInfo>::next(chat)) {
        if (chat->flags() & AChatInfo::LOADED) {
            // It only waits for its members or guests.
            LOG(Log::DBG, "DVL::UI::Resolver[%p] chat %p [%s] already have valid info", static_cast<void*>(this),
                static_cast<void*>(chat), chat->chat().toLogString().c_str());
            continue;
        }
        // The channel is that of the chat's owner, or 0 when there is no core or the owner has no
        // channel.
        if (!writer.addChat(chat->chat().chat, core ? core->impl().channelForUID(chat->chat().owner).value_or(0) : 0))
            break;
        LOG(Log::DBG, "DVL::UI::Resolver[%p] need resolve chat %p [%s]", static_cast<void*>(this),
            static_cast<void*>(chat), chat->chat().toLogString().c_str());
        added = true;
    }
    return added;
}

// Needs a bridge, which startResolveRequest() has checked. False means that nothing was written
// and the packet is not worth sending.
bool DefaultResolver::buildRequest(ZWT::PKT::ResolveRequest& packet)
{
    ASSERT_ON(io());
    NetClient* nc = netClient();
    // A negative channel is turned into 0 before the cast, which would make 255 out of -1.
    packet.setChannel(static_cast<uint8_t>(channel() < 0 ? 0 : channel()));
    // Comes before addUsers(), so any user this puts on the unresolved list can still go into the
    // same request.
    if (resolvesUsers(*nc))
        for (AChatInfo* chat = unresolvedChats().first(); chat; chat = ResolveList<AChatInfo>::next(chat))
            chat->requestMembers(this);
    ResolvePacketWriter writer(packet);
    // In guest mode chats go alone when there are any.
    if (nc->isLimitedSession()) {
        if (!addChats(writer))
            addUsers(writer);
    } else {
        addUsers(writer);
        addChats(writer);
    }
    return !writer.empty();
}

bool DefaultResolver::startResolveRequest()
{
    ASSERT_ON(io());
    NetClient* nc = netClient();
    if (!nc || !nc->core())
        return false;
    // The Ptr releases the packet on the early return below; otherwise detach() hands it over to
    // the request.
    RefObj::Ptr<ZWT::PKT::ResolveRequest> packet(new ZWT::PKT::ResolveRequest(128));
    if (!buildRequest(*packet)) {
        LOG(Log::DBG, "DVL::UI generate empty reselve request, drop it");
        return false;
    }
    auto* request = new ZWTResolveRequest(*this, packet.detach());
    // Stored before send(), so that an answer or failure finds its id already pending, however
    // soon it comes.
    m_pending = request->requestId();
    // A copy for the log line, which has to name this request even if m_pending changes during
    // send(). The request itself is not touched after sending.
    const uint32_t number = m_pending;
    // Straight to the session core: the request is the resolver's own and
    // carries its channel already.
    request->BaseRequest::send();
    LOG(Log::DBG, "DVL::UI::Resolver[%p] resolve request %u sent", static_cast<void*>(this), number);
    return true;
}

void DefaultResolver::onAnswer(uint32_t requestId, ZWT::PKT::Ok& answer)
{
    ASSERT_ON(io());
    // With request 7 pending, a late answer to request 6 ends here without changing a record or
    // finishing the round.
    if (requestId != m_pending) {
        LOG(Log::DBG, "DVL::UI::ZWTResolveRequest::onOk ignored request %u (pending %u)", requestId, m_pending);
        return;
    }
    LOG(Log::DBG, "DVL::UI Process resolve response for request %u ...", requestId);
    // The answer's clones reach the UI in one post, before what follows.
    CloneBatchScope batch(netClient());
    try {
        applyAnswer(answer);
    } catch (const Exception& e) {
        // What was read before the fault stays applied; the rest counts as
        // not resolved.
        LOG(Log::PNC, "DVL::UI malformed resolve response for request %u: %s", requestId, e.what());
    }
    // Reached after a malformed answer as well, so the round is finished in both cases.
    onResolved();
}

void DefaultResolver::applyAnswer(ZWT::PKT::Ok& answer)
{
    ResolveAnswerHandlers handlers;
    // Chats and users are only looked up, not created: a record without an info is logged and
    // skipped, and reading goes on with the next one.
    handlers.onChat = [this](AChatInfo::Record& record, uint64_t lastActivity) {
        LOG(Log::DBG, "DVL::UI reseive resolve response for chat %s", record.chat.toLogString().c_str());
        if (AChatInfo* info = findChatInfo(record.chat))
            ZWTChatInfo::update(*info, record, this, lastActivity);
        else
            LOG(Log::PNC, "DVL::UI chat object %s not found", record.chat.toLogString().c_str());
    };
    handlers.onUser = [this](ParsedUser& record) {
        if (AUserInfo* info = findUser(record.uid())) {
            // The update comes first, so that the copy made by syncUI() holds the new data. If the
            // info is still in step afterwards, syncUI() posts nothing.
            ZWTUserInfo::update(*info, record);
            info->syncUI(this);
        } else {
            LOG(Log::PNC, "DVL::UI user %lu not found", record.uid());
        }
    };
    handlers.guests = [this](const UserChatID& chat, uint64_t guestId) { return getGuestInfo(chat, guestId); };
    // The answer's channel tells which account its records belong to; without a core the
    // resolver's own account is taken.
    DVL::Client* core = netClient()->core();
    const uint64_t owner = core ? core->impl().uidForChannel(answer.channel()) : this->owner();
    readResolveAnswer(answer.entries(), owner, handlers);
}

void DefaultResolver::onFailure(uint32_t requestId, const ProgressStatus& status)
{
    ASSERT_ON(io());
    // The same test as for answers: the failure of an older request must not fail the round now
    // pending.
    if (requestId != m_pending) {
        LOG(Log::DBG, "DVL::UI::ZWTResolveRequest::onError ignored request %u (pending %u)", requestId, m_pending);
        return;
    }
    onResolveFailed(status.code, status.text);
}

// True means that the user was found and updated, not that a copy went out. logMissing only picks
// the log level for an unknown user.
bool DefaultResolver::updateUserInfo(uint64_t uid, ZWT::KVReader& reader, bool logMissing, bool markStale)
{
    ASSERT_ON(io());
    AUserInfo* info = findUser(uid);
    if (!info) {
        LOG(logMissing ? Log::PNC : Log::DBG, "DVL::UI::Resolver[%p] user %lu not found for update info",
            static_cast<void*>(this), uid);
        return false;
    }
    ParsedUser record;
    parseResolvedUser(reader, record);
    ZWTUserInfo::update(*info, record);
    // Forces a copy even when the record brought nothing new: flags 7 become 3, which syncUI()
    // lets pass. An info that is still locked gets its copy only after unlock().
    if (markStale)
        info->clearFlagBits(AObjectInfo::UI_IN_STEP);
    info->syncUI(this);
    return true;
}

} // namespace DVL::UI
