#pragma once
// DVL::UI::AccountInfo: the account information of one persona - a record
// of account fields the service returns for the account-info load (API
// code 8), among them the external services connected to the account. It
// loads when its persona becomes ready, reloads on the account-info-changed
// user event or on request, and reports every answer through onChanged().
// It also owns the persona's block list, made through createBlockList().
//
// Loading follows the flags of the loadable model parts: a load goes out
// only when ready and needed and none is in flight; a disconnection turns a
// load in flight back into a needed one.
//
// Thread: UI (the answer is read on the network thread into a fresh Info
// that only the posted UI step touches). Ownership: reference counted; its
// persona holds it; it holds the NetClient and the block list.

#include "RefObj.h"
#include "Utils/SharedString.h"

#include <cstdint>
#include <vector>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

class BlockList;
class NetClient;

class AccountInfo : public RefObj
{
public:
    enum Flags : uint32_t { READY = 0x1, LOAD_NEEDED = 0x2, LOAD_IN_FLIGHT = 0x4 };

    struct Service
    {
        Utils::SharedString name;
        Utils::SharedString value;
        bool operator==(const Service&) const = default;
    };

    // The account fields, kept by their answer keys.
    struct Info
    {
        Utils::SharedString text97;
        uint32_t value56 = 0;
        Utils::SharedString text92;
        Utils::SharedString text102;
        Utils::SharedString text175;
        Utils::SharedString text220;
        std::vector<Service> services;

        bool operator==(const Info&) const = default;
        // Reads the entries of a load answer; unknown keys are logged and
        // skipped, a malformed entry raises.
        static Info read(ZWT::KVReader& reader);
    };

    AccountInfo(NetClient& netClient, uint32_t clientNumber);
    ~AccountInfo() override;

    void init(uint64_t account);
    void onReady(int32_t channel);
    void onDisconnected();
    // The account-info-changed user event.
    virtual void onChangedEvent(uint64_t value);
    void markForReload();
    void load();
    void update(const Info& info);

    void setService(bool google, const Utils::SharedString& text);
    void removeService(bool google);
    void onServiceChanged(const Utils::SharedString& name, const Utils::SharedString& value);
    void onServiceDisconnected(const Utils::SharedString& name);

    uint64_t account() const noexcept { return m_account; }
    uint32_t flags() const noexcept { return m_flags; }
    int32_t channel() const noexcept { return m_channel; }
    const Info& info() const noexcept { return m_info; }
    BlockList* blockList() const noexcept { return m_blockList.get(); }

protected:
    virtual BlockList* createBlockList(uint64_t account) { return nullptr; }
    NetClient& netClient() const noexcept { return *m_netClient; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    virtual void onChanged();
    virtual void onInited() {}

private:
    Service* findService(const Utils::SharedString& name);

    uint64_t m_account = 0;
    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    uint32_t m_flags = LOAD_NEEDED;
    int32_t m_channel = -1;
    RefObj::Ptr<BlockList> m_blockList;
    Info m_info;
};

} // namespace DVL::UI
