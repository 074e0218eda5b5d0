/*
 * Keeps a local copy of an account's blocked ids in step with the service by asynchronous
 * requests. load() fetches the whole list and replaces the copy, while add() and remove() send
 * edits and leave the copy alone until the reply names the ids to apply. Replies are parsed on the
 * network thread and posted to the UI thread, where the list is looked up afresh. Three flag bits
 * decide when a load may go out: the account must be ready, a reload due and no load under way.
 */
#include "DVL/UI/Contacts/BlockList.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/Error.h"
#include "DVL/UI/Chats/AUsersList.h"
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Contacts/AccountRequest.h"
#include "Log/Log.h"
#include "Utils/LittleEndian.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace DVL::UI {

namespace {

using Ids = std::vector<uint64_t>;

// The ids of key 152 (none when absent).
Ids readIds(const ZWT::PKT::KVPacket& packet)
{
    Ids ids;
    Utils::EString bytes;
    if (!packet.findString(152, bytes))
        return ids;
    ids.reserve(static_cast<size_t>(bytes.length()) / 8);
    // Eight bytes make one id and a shorter tail is ignored: 20 bytes give the ids at offsets 0
    // and 8, as 16 + 8 exceeds 20.
    for (int32_t at = 0; at + 8 <= bytes.length(); at += 8)
        ids.push_back(Utils::loadLE<uint64_t>(bytes.data() + at));
    return ids;
}

// One block-list request: the reply's ids go to step, the failure of an
// edit to onRequestResult, both on the UI thread with the block list found
// again by client number and account.
class BlockListRequest : public AccountRequest
{
public:
    using Step = std::function<void(BlockList&, uint32_t number, const Ids&)>;

    BlockListRequest(const char* name, NetClient& nc, ZWT::PKT::APIRequest* packet, uint32_t clientNumber,
                     uint64_t account, bool edit, Step step)
        : AccountRequest(name, nc, packet, account, clientNumber), m_edit(edit), m_step(std::move(step))
    {
    }

    void onOk(ZWT::PKT::Ok& packet) override
    {
        auto ids = std::make_shared<Ids>(readIds(packet));
        toList([step = m_step, ids](BlockList& list, uint32_t number) { step(list, number, *ids); });
    }
    void onError(const ProgressStatus& status) override
    {
        if (!m_edit)
            return;
        RefObj::Ptr<Error2> error(new Error2(status));
        toList([error](BlockList& list, uint32_t number) { list.onRequestResult(number, error.get()); });
    }

private:
    // Runs fn on the UI thread. The step captures the account and request number by value and not
    // the request, and it ends quietly if the account information or its list is gone by then.
    void toList(std::function<void(BlockList&, uint32_t)> fn)
    {
        const uint64_t account = this->account();
        const uint32_t number = requestId();
        postUICall([account, number, fn = std::move(fn)](NetClient& nc, uint32_t clientNumber) {
            AccountInfo* info = nc.findAccountInfo(clientNumber, account);
            if (BlockList* list = info ? info->blockList() : nullptr)
                fn(*list, number);
        });
    }

    const bool m_edit;
    const Step m_step;
};

} // namespace

BlockList::BlockList(NetClient& netClient, uint32_t clientNumber, uint64_t account)
    : m_account(account), m_netClient(&netClient), m_clientNumber(clientNumber)
{
    // m_netClient takes the raw pointer without counting it, so the reference it will release is
    // added by hand.
    netClient.addRef();
    LOG(Log::MA1, "DVL::UI::BlockList[%p]::BlockList(%lu)", static_cast<void*>(this), account);
}

BlockList::~BlockList() { LOG(Log::MA1, "DVL::UI::BlockList[%p]::~BlockList(%lu)", static_cast<void*>(this), m_account); }

void BlockList::onRequestResult(uint32_t number, const Error2* error)
{
    if (error)
        LOG(Log::FLT, "DVL::UI BlockList %lu request %u failed, %u, %i: %s", m_account, number, error->kind,
            static_cast<int32_t>(error->code), error->message.c_str());
}

void BlockList::onReady(int32_t channel)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // From construction RELOAD is set, so the first connection loads: flags 0x2 become 0x3 here,
    // 0x5 once the load is sent and 0x1 when its reply arrives.
    m_flags |= READY;
    m_channel = channel;
    load();
}

void BlockList::onDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_channel = -1;
    // A load cut off here is turned back into a due reload: 0x5 becomes 0x2, and the next
    // onReady() sends it again. Otherwise only READY goes, and a list already loaded is kept
    // without a new load.
    if (m_flags & LOADING)
        m_flags = (m_flags & ~(LOADING | READY)) | RELOAD;
    else
        m_flags &= ~READY;
}

void BlockList::markForReload()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI block list %lu mark as need reload", m_account);
    // Set even while a load is under way: load() then returns 0 and the flag waits for onLoaded().
    // Flags 0x5 become 0x7, then 0x3 after the reply, which lets the next load out.
    m_flags |= RELOAD;
    load();
}

uint32_t BlockList::load()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    if ((m_flags & (READY | RELOAD | LOADING)) != (READY | RELOAD))
        return 0;
    // RELOAD is cleared before sending, so a mark that arrives during the load is told apart from
    // the one this load serves.
    m_flags = (m_flags & ~RELOAD) | LOADING;
    return (new BlockListRequest("BlockListLoad", *m_netClient, new ZWT::PKT::APIRequest(15, 0), m_clientNumber,
                                 m_account, false,
                                 [](BlockList& list, uint32_t, const Ids& ids) { list.onLoaded(ids); }))
        ->send();
}

uint32_t BlockList::sendEdit(bool add, const std::set<uint64_t>& ids)
{
    auto* packet = new ZWT::PKT::APIRequest(add ? 16 : 17, static_cast<uint32_t>(ids.size() * 8 + 8));
    // The loop fills the reserved string in place, so its size must match the ids exactly: three
    // ids take 24 bytes, in a packet made for 32.
    char* bytes = packet->reserveString(152, static_cast<uint32_t>(ids.size() * 8));
    for (uint64_t id : ids) {
        Utils::storeLE<uint64_t>(bytes, id);
        bytes += 8;
    }
    auto step = add ? BlockListRequest::Step([](BlockList& l, uint32_t n, const Ids& i) { l.onAdded(n, i); })
                    : BlockListRequest::Step([](BlockList& l, uint32_t n, const Ids& i) { l.onRemoved(n, i); });
    return (new BlockListRequest(add ? "BlockListAdd" : "BlockListRemove", *m_netClient, packet, m_clientNumber,
                                 m_account, true, std::move(step)))
        ->send();
}

uint32_t BlockList::add(const std::set<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return sendEdit(true, ids);
}

uint32_t BlockList::remove(const std::set<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return sendEdit(false, ids);
}

int BlockList::indexOf(uint64_t id) const
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // A linear search; the position found holds only until the list next changes.
    auto it = std::find(m_blockedIds.begin(), m_blockedIds.end(), id);
    return it == m_blockedIds.end() ? -1 : static_cast<int>(it - m_blockedIds.begin());
}

void BlockList::onLoaded(const std::vector<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI block list %lu loaded with %u entries", m_account, static_cast<uint32_t>(ids.size()));
    m_blockedIds = ids;
    m_flags &= ~LOADING;
    BasePersona* persona = m_netClient->findPersona(m_clientNumber, m_account);
    // Makes user entries for the blocked ids, except 0 and those whose top byte is 0x01:
    // 0x0100000000000005 >> 56 is 1, so that id is skipped. Without a persona or users list the
    // ids are still stored.
    if (AUsersList* users = persona ? persona->usersList() : nullptr)
        for (uint64_t id : ids)
            if (id != 0 && (id >> 56) != 0x01)
                users->findOrCreateUser(id, AUsersList::Create);
    onBlockListChanged();
    // LOADING has to be cleared by now, or this call would return 0 and a reload marked during the
    // load would stay pending.
    load();
}

void BlockList::onAdded(uint32_t number, const std::vector<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    size_t appended = 0;
    // indexOf() searches the list as it grows, so an id already present or repeated in the reply
    // is not appended again.
    for (uint64_t id : ids)
        if (indexOf(id) < 0) {
            m_blockedIds.push_back(id);
            ++appended;
        }
    // The result is reported even if nothing changed; the change hook follows only when an id was
    // really appended.
    onRequestResult(number, nullptr);
    if (appended)
        onBlockListChanged();
}

void BlockList::onRemoved(uint32_t number, const std::vector<uint64_t>& ids)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    const size_t before = m_blockedIds.size();
    // Ids not in the list are passed over. The position is searched anew for each id, because an
    // erase shifts the ones behind it.
    for (uint64_t id : ids)
        if (const int at = indexOf(id); at >= 0)
            m_blockedIds.erase(m_blockedIds.begin() + at);
    onRequestResult(number, nullptr);
    if (m_blockedIds.size() != before)
        onBlockListChanged();
}

} // namespace DVL::UI
