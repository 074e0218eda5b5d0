#pragma once
// DVL::UI::ProductsManager: the service products of one client's account
// (ProductInfo with rates, numbers and features). It loads the list when
// the client is ready and the application has switched it active, reloads
// on the phone-number-changed user event, and offers buy, update, renew,
// cancel and in-app purchase on a product rate. When such an operation
// succeeds it updates its copy of the rate state itself and tells the
// application through the hooks.
//
// Loading: a load goes out only when ready, active and needed with none in
// flight; a reload asked for during a load goes out after its answer; a
// disconnection turns a load in flight back into a needed one.
//
// Thread: UI (answers are read on the network thread into fresh records
// that the posted UI step takes over). Ownership: reference counted; its
// client holds it; it holds the NetClient.

#include "DVL/UI/Client/ProductInfo.h"
#include "RefObj.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DVL {
class Error2;
}

namespace DVL::UI {

class NetClient;

class ProductsManager : public RefObj
{
public:
    enum Flags : uint32_t { READY = 0x1, ACTIVE = 0x2, LOAD_NEEDED = 0x4, LOAD_IN_FLIGHT = 0x8 };

    ProductsManager(NetClient& netClient, uint32_t clientNumber);
    ~ProductsManager() override;

    void onReady();
    void onDisconnected();
    // The phone-number-changed user event.
    void requestReload();
    void reload() { requestReload(); }
    void setActive(bool active);
    void load();

    // Each sends its request whatever the flags and returns its number,
    // which onRequestCompleted or onRequestFailed names later.
    uint32_t buyProduct(const std::string& product, uint64_t rate, const std::string& text, uint64_t value);
    uint32_t updateProduct(const std::string& product, uint64_t rate, uint64_t value,
                           const std::vector<std::string>* numbers);
    uint32_t renewProduct(const std::string& product, uint64_t rate);
    uint32_t cancelProduct(const std::string& product, uint64_t rate);
    uint32_t inAppPurchase(const InAppPurchaseInfo& info);

    // Reached from the request answers.
    void onProductsList(ProductsList& products);
    void onBuyConfirmed(const std::string& product, uint64_t rate);
    void onUpdateConfirmed(const std::string& product, const ProductRateStates& states,
                           const std::vector<std::string>& numbers);
    void onRenewConfirmed(const std::string& product, uint64_t rate);
    void onCancelConfirmed(const std::string& product, uint64_t rate, uint32_t value);

    virtual void onProductsChanged() {}
    virtual void onRequestCompleted(uint32_t number) {}
    virtual void onRequestFailed(uint32_t number, const Error2& error) {}

    uint32_t flags() const noexcept { return m_flags; }
    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    const ProductsList& products() const noexcept { return m_products; }

private:
    ProductInfo* findProduct(const std::string& name);
    // The product and its rate, or null after the "unable process" lines.
    ProductRateInfo* findRate(const char* operation, const std::string& product, uint64_t rate);

    RefObj::Ptr<NetClient> m_netClient;
    const uint32_t m_clientNumber;
    uint32_t m_flags = LOAD_NEEDED;
    ProductsList m_products;
};

} // namespace DVL::UI
