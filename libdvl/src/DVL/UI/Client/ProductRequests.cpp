/*
 * Builds the product packets the manager sends and turns their answers into manager calls. A
 * constructor packs its arguments into a packet through a helper; when the answer arrives, the
 * handler reads it into values of its own and posts a step that looks up the client's manager on
 * the UI thread. Buy, cancel, renew, update and in-app purchase finish through postConfirmed,
 * which takes product and rate back out of the sent packet, so a packet meant to confirm a rate
 * must carry both keys. Their failures are posted with the request number instead.
 */
#include "DVL/UI/Client/ProductRequests.h"

#include "DVL/Error.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Client/ProductsManager.h"
#include "Log/Log.h"
#include "Utils/EString.h"
#include "ZWT/PKT/CommandPackets.h"
#include "ZWT/PKT/SessionPackets.h"

#include <memory>

namespace DVL::UI {

namespace {

enum Command : uint16_t { LOAD = 1, BUY = 2, CANCEL = 3, RENEW = 4, UPDATE = 5, IN_APP = 6 };
constexpr uint16_t kLoadFlag = 0x1;
constexpr uint32_t kProductKey = 185, kRateKey = 186;

ZWT::PKT::ProductPacket* productPacket(uint16_t command, const std::string& product, uint64_t rate)
{
    auto* packet = new ZWT::PKT::ProductPacket(command, static_cast<uint32_t>(product.size() + 64));
    packet->addString(kProductKey, product);
    packet->addU64(kRateKey, rate);
    return packet;
}

// A load names no product or rate; its packet has just the command and one flag in fixed field 2.
ZWT::PKT::BasePacket* loadPacket()
{
    auto* packet = new ZWT::PKT::ProductPacket(LOAD, 0);
    packet->setFixed<uint16_t>(2, kLoadFlag);
    return packet;
}

// Empty text and value 0 are left out of the packet, so a caller cannot send either of them
// explicitly.
ZWT::PKT::BasePacket* buyPacket(const std::string& product, uint64_t rate, const std::string& text, uint64_t value)
{
    ZWT::PKT::ProductPacket* packet = productPacket(BUY, product, rate);
    if (!text.empty())
        packet->addString(71, text);
    if (value != 0)
        packet->addU64(200, value);
    return packet;
}

// Key 194 is repeated, one entry per number; an empty list adds none.
ZWT::PKT::BasePacket* updatePacket(const std::string& product, uint64_t rate, uint64_t value,
                                   const std::vector<std::string>& digits)
{
    ZWT::PKT::ProductPacket* packet = productPacket(UPDATE, product, rate);
    packet->addU64(193, value);
    for (const std::string& number : digits)
        packet->addString(194, number);
    return packet;
}

// The first three texts are added even when empty, the last three just when they hold something.
// No rate key is added, so postConfirmed reads rate 0 for this request.
ZWT::PKT::BasePacket* inAppPacket(const InAppPurchaseInfo& info)
{
    auto* packet = new ZWT::PKT::ProductPacket(IN_APP, 256);
    packet->addString(162, info.text162);
    packet->addString(3, info.text3);
    packet->addString(kProductKey, info.product);
    // The list holds pointers, so no text is copied; the first entry spells out std::pair to fix
    // the type for the other braces.
    for (auto [key, text] : {std::pair{106u, &info.text106}, {19u, &info.text19}, {196u, &info.text196}})
        if (!text->empty())
            packet->addString(key, *text);
    return packet;
}

// A null list gives the same result as an empty one. normalizePhone writes straight into the
// element just added, so the output keeps the order and count of the input.
std::vector<std::string> digitsOf(const std::vector<std::string>* numbers)
{
    std::vector<std::string> digits;
    if (numbers)
        for (const std::string& number : *numbers)
            Utils::EString(number).normalizePhone(digits.emplace_back(), false);
    return digits;
}

// Runs step(manager) on the UI thread when the client has a products manager.
template <class Step>
void postToManager(DVLClientRequest& request, Step step)
{
    // The step owns its captures, because it runs later, when the request and its packet may be
    // gone. Without a manager for the client the step is dropped silently.
    request.postUICall([step = std::move(step)](NetClient& nc, uint32_t clientNumber) mutable {
        if (ProductsManager* manager = nc.getProductsManager(clientNumber))
            step(*manager);
    });
}

// The cast is unchecked: the request must have been built with a key-value packet, as the
// PMRequest classes below are.
ZWT::PKT::KVPacket& kvPacket(BaseRequest& request) { return static_cast<ZWT::PKT::KVPacket&>(request.packet()); }

} // namespace

PMLoadRequest::PMLoadRequest(NetClient& netClient, uint32_t clientNumber)
    : DVLClientRequest("PMLoadRequest", netClient, loadPacket(), clientNumber)
{
}

void PMLoadRequest::onOk(ZWT::PKT::Ok& packet)
{
    ZWT::KVReader reader = packet.entries();
    // A malformed entry raises here, before anything is posted, so the manager never receives half
    // a list. The shared list is not const because onProductsList swaps its contents out.
    auto products = std::make_shared<ProductsList>(readProductsList(reader));
    LOG(Log::DBG, "DVL::UI received %u products", static_cast<uint32_t>(products->size()));
    postToManager(*this, [products](ProductsManager& manager) { manager.onProductsList(*products); });
}

// Reports the failure without touching the manager's copy of the rates. The posted step holds a
// reference to the Error2, which keeps it alive until the hook returns.
void PMRequest::onError(const ProgressStatus& status)
{
    RefObj::Ptr<Error2> error(new Error2(status));
    const uint32_t number = requestId();
    LOG(Log::FLT, "DVL::UI %s failed, request id: %u, error: %u %i [%s] %s", name(), number, error->kind,
        static_cast<int32_t>(error->code), error->detail.c_str(), error->message.c_str());
    postToManager(*this, [number, error](ProductsManager& manager) { manager.onRequestFailed(number, *error); });
}

void PMRequest::postConfirmed(Confirm confirm)
{
    // Product and rate are copied out now, on the network thread, since the packet belongs to the
    // request.
    const std::string product = kvPacket(*this).findString(kProductKey).toString();
    const uint64_t rate = kvPacket(*this).findU64(kRateKey, static_cast<uint64_t>(0));
    const uint32_t number = requestId();
    LOG(Log::INF, "DVL::UI %s request id: %u completed", name(), number);
    postToManager(*this, [product, rate, number, confirm = std::move(confirm)](ProductsManager& manager) {
        // The state changes first, so onRequestCompleted already sees the new rates. It is called
        // even when the confirmation found no product or nothing to change.
        confirm(manager, product, rate);
        manager.onRequestCompleted(number);
    });
}

PMBuyRequest::PMBuyRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate,
                           const std::string& text, uint64_t value)
    : PMRequest("PMBuyRequest", netClient, buyPacket(product, rate, text, value), clientNumber)
{
}

// A buy needs nothing from the answer: success alone confirms the product and rate that were sent.
void PMBuyRequest::onSuccess(const ProgressStatus&)
{
    postConfirmed(
        [](ProductsManager& m, const std::string& product, uint64_t rate) { m.onBuyConfirmed(product, rate); });
}

PMCancelRequest::PMCancelRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product,
                                 uint64_t rate)
    : PMRequest("PMCancelRequest", netClient, productPacket(CANCEL, product, rate), clientNumber)
{
}

void PMCancelRequest::onOk(ZWT::PKT::Ok& packet)
{
    // A missing key 164 counts as 0, which onCancelConfirmed takes as an immediate end of the
    // rate; another value leaves it active with a cancel pending.
    const uint32_t value = packet.findU32(164, 0);
    postConfirmed([value](ProductsManager& m, const std::string& product, uint64_t rate) {
        m.onCancelConfirmed(product, rate, value);
    });
}

PMRenewRequest::PMRenewRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate)
    : PMRequest("PMRenewRequest", netClient, productPacket(RENEW, product, rate), clientNumber)
{
}

void PMRenewRequest::onSuccess(const ProgressStatus&)
{
    postConfirmed(
        [](ProductsManager& m, const std::string& product, uint64_t rate) { m.onRenewConfirmed(product, rate); });
}

// Reduces the numbers once and delegates, so that the packet and m_numbers hold the same digits.
PMUpdateRequest::PMUpdateRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product,
                                 uint64_t rate, uint64_t value, const std::vector<std::string>* numbers)
    : PMUpdateRequest(netClient, clientNumber, product, rate, value, digitsOf(numbers))
{
}

// The base is initialised before the member, so updatePacket reads the digits before they are
// moved away.
PMUpdateRequest::PMUpdateRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product,
                                 uint64_t rate, uint64_t value, std::vector<std::string> digits)
    : PMRequest("PMUpdateRequest", netClient, updatePacket(product, rate, value, digits), clientNumber),
      m_numbers(std::move(digits))
{
}

void PMUpdateRequest::onOk(ZWT::PKT::Ok& packet)
{
    ZWT::KVReader reader = packet.entries();
    auto states = std::make_shared<const ProductRateStates>(readRateStates(reader));
    auto numbers = std::make_shared<const std::vector<std::string>>(m_numbers);
    // The rate that was sent is ignored, because the answer names the rates it describes by id.
    postConfirmed([states, numbers](ProductsManager& m, const std::string& product, uint64_t) {
        m.onUpdateConfirmed(product, *states, *numbers);
    });
}

PMInAppPurchaseRequest::PMInAppPurchaseRequest(NetClient& netClient, uint32_t clientNumber,
                                               const InAppPurchaseInfo& info)
    : PMRequest("PMInAppPurchaseRequest", netClient, inAppPacket(info), clientNumber)
{
}

void PMInAppPurchaseRequest::onOk(ZWT::PKT::Ok& packet)
{
    ZWT::KVReader reader = packet.entries();
    auto products = std::make_shared<ProductsList>(readProductsList(reader));
    LOG(Log::DBG, "DVL::UI received %u products after InApp purchase", static_cast<uint32_t>(products->size()));
    // The answer brings a whole list, which is taken over as a load's is, so product and rate are
    // not needed.
    postConfirmed([products](ProductsManager& m, const std::string&, uint64_t) { m.onProductsList(*products); });
}

} // namespace DVL::UI
