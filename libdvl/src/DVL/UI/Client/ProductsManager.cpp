/*
 * Keeps one client's product list and decides when to load it. The flags in m_flags gate the
 * loading: events set or clear a bit and then call load(), which sends when the combination allows
 * it. Operations on a rate are sent at once and change nothing locally; their answers come back as
 * the on...Confirmed calls, which edit the stored rate state and call onProductsChanged if
 * something changed. State is touched on the client's UI thread, which the methods here assert.
 */
#include "DVL/UI/Client/ProductsManager.h"

#include "ASIO/ThreadCheck.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/ProductRequests.h"
#include "Log/Log.h"

#include <algorithm>

namespace DVL::UI {

// The reference taken here keeps the NetClient alive for as long as the manager points to it.
ProductsManager::ProductsManager(NetClient& netClient, uint32_t clientNumber)
    : m_netClient(&netClient), m_clientNumber(clientNumber)
{
    netClient.addRef();
}

// Defined here because the header just forward-declares NetClient, and releasing m_netClient may
// need the complete type.
ProductsManager::~ProductsManager() = default;

// Sends nothing while the application has not switched the manager active; the need for a load
// stays noted until setActive(true).
void ProductsManager::onReady()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_flags |= READY;
    load();
}

// The load is marked as needed even if none was in flight, so the list is fetched anew after a
// reconnect. With a load running, flags 0xB become 0x6: still active, load needed. m_products is
// kept, so the last list stays readable while offline.
void ProductsManager::onDisconnected()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_flags = (m_flags & ~(READY | LOAD_IN_FLIGHT)) | LOAD_NEEDED;
}

void ProductsManager::requestReload()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_flags |= LOAD_NEEDED;
    load();
}

// Switching off does not stop a load in flight; its answer is still taken over. A load needed
// meanwhile waits for the next switch to active.
void ProductsManager::setActive(bool active)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    LOG(Log::EVT, "DVL::UI ProductsManager set active flag to: %s", active ? "ON" : "OFF");
    m_flags = active ? (m_flags | ACTIVE) : (m_flags & ~ACTIVE);
    load();
}

void ProductsManager::load()
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    // One comparison checks three bits set and one clear. A new manager starts at 0x4; ready makes
    // it 0x5, active 0x7, which passes and becomes 0xB. A reload asked for now gives 0xF, which
    // fails until the answer clears 0x8 and leaves 0x7 again.
    if ((m_flags & (READY | ACTIVE | LOAD_NEEDED | LOAD_IN_FLIGHT)) != (READY | ACTIVE | LOAD_NEEDED))
        return;
    // The flags change before the send, so another call to load() cannot start a second request.
    m_flags = (m_flags & ~LOAD_NEEDED) | LOAD_IN_FLIGHT;
    (new PMLoadRequest(*m_netClient, m_clientNumber))->send();
}

// Neither product nor rate is looked up in m_products before sending; an unknown one shows up when
// the confirmation arrives. The request is not kept, since the session core releases it.
uint32_t ProductsManager::buyProduct(const std::string& product, uint64_t rate, const std::string& text,
                                     uint64_t value)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PMBuyRequest(*m_netClient, m_clientNumber, product, rate, text, value))->send();
}

// The numbers may be null, and they are read during construction alone, so the caller's list need
// not outlive the call.
uint32_t ProductsManager::updateProduct(const std::string& product, uint64_t rate, uint64_t value,
                                        const std::vector<std::string>* numbers)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PMUpdateRequest(*m_netClient, m_clientNumber, product, rate, value, numbers))->send();
}

uint32_t ProductsManager::renewProduct(const std::string& product, uint64_t rate)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PMRenewRequest(*m_netClient, m_clientNumber, product, rate))->send();
}

uint32_t ProductsManager::cancelProduct(const std::string& product, uint64_t rate)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PMCancelRequest(*m_netClient, m_clientNumber, product, rate))->send();
}

uint32_t ProductsManager::inAppPurchase(const InAppPurchaseInfo& info)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    return (new PMInAppPurchaseRequest(*m_netClient, m_clientNumber, info))->send();
}

void ProductsManager::onProductsList(ProductsList& products)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    m_flags &= ~LOAD_IN_FLIGHT;
    // The comparison depends on order, so the same products in another order count as a change. A
    // list that differs just in a feature's url or rate index counts as the same, and the old
    // values stay in m_products.
    if (products == m_products) {
        LOG(Log::DBG, "DVL::UI receive same products list");
    } else {
        LOG(Log::INF, "DVL::UI products list updated");
        // The swap comes before the hook, so products() already returns the new list there.
        m_products.swap(products);
        onProductsChanged();
    }
    // Sends the reload that was asked for while this answer was on its way, if any.
    load();
}

// Returns the first match. The pointer leads into m_products and is no longer usable once a new
// list is swapped in.
ProductInfo* ProductsManager::findProduct(const std::string& name)
{
    for (ProductInfo& product : m_products)
        if (product.name == name)
            return &product;
    return nullptr;
}

ProductRateInfo* ProductsManager::findRate(const char* operation, const std::string& product, uint64_t rate)
{
    ProductInfo* info = findProduct(product);
    if (!info) {
        LOG(Log::PNC, "DVL::UI ProductsManager unable process %s confirmation, product [%s] not found", operation,
            product.c_str());
        return nullptr;
    }
    ProductRateInfo* found = info->findRate(rate);
    if (!found)
        LOG(Log::PNC, "DVL::UI ProductsManager unable process %s confirmation, rate %lu for product [%s] not found",
            operation, rate, product.c_str());
    return found;
}

void ProductsManager::onBuyConfirmed(const std::string& product, uint64_t rate)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    ProductRateInfo* info = findRate("buy", product, rate);
    if (!info)
        return;
    ProductRateState& state = info->state;
    // A rate that is active with nothing pending is left alone, and no change is reported. An
    // inactive rate goes on to active 1, and a cancel still pending on it is dropped.
    if (state.active && !state.pendingActive) {
        LOG(Log::WRN, "DVL::UI ProductsManager rate %lu for product [%s] already active, buy confirmation not required",
            rate, product.c_str());
        return;
    }
    state.active = 1;
    state.pendingCancel = 0;
    LOG(Log::INF, "DVL::UI ProductsManager buy operation for product [%s], rarte %lu confirmed", product.c_str(), rate);
    onProductsChanged();
}

// Renewing takes back a pending cancel, so it applies to a rate that is active, not pending
// active, and has pendingCancel set. For example active 1 and pendingCancel 1 become 1 and 0; in
// other cases the state stays as it was.
void ProductsManager::onRenewConfirmed(const std::string& product, uint64_t rate)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    ProductRateInfo* info = findRate("renew", product, rate);
    if (!info)
        return;
    ProductRateState& state = info->state;
    if (!state.active || state.pendingActive) {
        LOG(Log::PNC, "DVL::UI ProductsManager rate %lu for product [%s] not active, renew confirmation not possible",
            rate, product.c_str());
        return;
    }
    if (!state.pendingCancel) {
        LOG(Log::WRN,
            "DVL::UI ProductsManager rate %lu for product [%s] not pending_cancel, renew confirmation not required",
            rate, product.c_str());
        return;
    }
    state.pendingCancel = 0;
    LOG(Log::INF, "DVL::UI ProductsManager renew operation for product [%s], rarte %lu confirmed", product.c_str(),
        rate);
    onProductsChanged();
}

void ProductsManager::onCancelConfirmed(const std::string& product, uint64_t rate, uint32_t value)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    ProductRateInfo* info = findRate("cancel", product, rate);
    if (!info)
        return;
    ProductRateState& state = info->state;
    if (!state.active || state.pendingActive) {
        LOG(Log::WRN,
            "DVL::UI ProductsManager rate %lu for product [%s] already not active, cancel confirmation not required",
            rate, product.c_str());
        return;
    }
    // Value 0 ends the rate now: active 0, pendingCancel 0. Value 1 leaves active at 1 and sets
    // pendingCancel to 1, which a renew can still undo.
    if (value == 0)
        state.active = 0;
    state.pendingCancel = value;
    // A cancel also drops the product's rates that were waiting to become active. The cancelled
    // rate itself is not among them, as the check above returned if it was pending. The lookup
    // cannot give null, because findRate has just found the product.
    for (ProductRateInfo& other : findProduct(product)->rates)
        if (other.state.pendingActive) {
            LOG(Log::EVT, "DVL::UI ProductsManager cancel pending active rate %lu", other.id);
            other.state.pendingActive = 0;
            other.state.active = 0;
        }
    LOG(Log::INF, "DVL::UI ProductsManager cancel operation for product [%s], rarte %lu confirmed", product.c_str(),
        rate);
    onProductsChanged();
}

// Takes the answer as the full state of the product's rates, then removes the given numbers from
// the product. The hook is called once at the end, however many entries changed.
void ProductsManager::onUpdateConfirmed(const std::string& product, const ProductRateStates& states,
                                        const std::vector<std::string>& numbers)
{
    ASSERT_ON(m_netClient->uiThread(m_clientNumber));
    ProductInfo* info = findProduct(product);
    if (!info) {
        LOG(Log::PNC, "DVL::UI ProductsManager unable process update confirmation, product [%s] not found",
            product.c_str());
        return;
    }
    bool changed = false;
    for (ProductRateInfo& rate : info->rates) {
        auto given = states.find(rate.id);
        // A rate missing from the answer is reset to all zeros. With rates 5 and 6 stored and an
        // answer for 6 alone, rate 5 loses its active state; an id the product does not have is
        // ignored.
        const ProductRateState state = given != states.end() ? given->second : ProductRateState();
        if (state == rate.state)
            continue;
        rate.state = state;
        changed = true;
        LOG(Log::EVT, given != states.end() ? "DVL::UI ProductsManager rate %lu state updated"
                                            : "DVL::UI ProductsManager rate %lu state reset",
            rate.id);
    }
    for (const std::string& number : numbers) {
        // Numbers are compared as exact strings, against the digits the request sent. A number not
        // found is skipped, not added.
        auto it = std::find_if(info->numbers.begin(), info->numbers.end(),
                               [&](const ProductNumberInfo& n) { return n.number == number; });
        if (it != info->numbers.end()) {
            info->numbers.erase(it);
            changed = true;
        }
    }
    if (!changed) {
        LOG(Log::WRN, "DVL::UI ProductsManager update operation for product [%s] confirmed, but rates state unchanged",
            product.c_str());
        return;
    }
    LOG(Log::INF, "DVL::UI ProductsManager update operation for product [%s] confirmed", product.c_str());
    onProductsChanged();
}

} // namespace DVL::UI
