#pragma once
// DVL::UI::BlockList: the user ids one account has blocked on the service.
// It loads them when the account becomes ready and whenever the service
// announces a change, lets the application add and remove ids, and reports
// changes and request results through two hooks. Requests (APIRequest
// commands 15 load, 16 add, 17 remove; key 152: ids as little-endian u64)
// go out through the account's request queue, so one made before the
// account is ready waits there for its channel instead of going out with
// none.
//
// The account information makes it through its factory createBlockList
// (the default makes none).
//
// Thread: UI; replies are read on the network thread and posted back.
// Ownership: reference counted; the account information holds it.

#include "RefObj.h"

#include <cstdint>
#include <set>
#include <vector>

namespace DVL {
class Error2;
}

namespace DVL::UI {

class NetClient;

class BlockList : public RefObj
{
public:
    enum Flags : uint32_t { READY = 0x1, RELOAD = 0x2, LOADING = 0x4 };

    BlockList(NetClient& netClient, uint32_t clientNumber, uint64_t account);
    ~BlockList() override;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;

    // ---- hooks
    virtual void onBlockListChanged() {}
    // error is null for a success; the default logs a failure.
    virtual void onRequestResult(uint32_t number, const Error2* error);

    // ---- from the account information
    void onReady(int32_t channel);
    void onDisconnected();
    virtual void markForReload();

    // ---- operations (request numbers; load gives 0 when it sends nothing)
    uint32_t load();
    uint32_t add(const std::set<uint64_t>& ids);
    uint32_t remove(const std::set<uint64_t>& ids);
    int indexOf(uint64_t id) const;

    // ---- results (UI thread)
    void onLoaded(const std::vector<uint64_t>& ids);
    void onAdded(uint32_t number, const std::vector<uint64_t>& ids);
    void onRemoved(uint32_t number, const std::vector<uint64_t>& ids);

    uint64_t account() const noexcept { return m_account; }
    uint32_t flags() const noexcept { return m_flags; }
    int32_t channel() const noexcept { return m_channel; }
    const std::vector<uint64_t>& blockedIds() const noexcept { return m_blockedIds; }

private:
    uint32_t sendEdit(bool add, const std::set<uint64_t>& ids);

    const uint64_t m_account;
    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    uint32_t m_flags = RELOAD;
    int32_t m_channel = -1;
    std::vector<uint64_t> m_blockedIds;
};

} // namespace DVL::UI
