#pragma once
// The product requests of the ProductsManager: type-47 product packets
// whose first fixed field is the command (1 load, 2 buy, 3 cancel, 4 renew,
// 5 update, 6 in-app purchase). Each reads its Ok answer on the network
// thread and posts the manager's step to the UI thread of its client.
//
// Thread: built on the UI thread; from send() on, the network thread.
// Ownership: as DVLRequest (the session core releases them).

#include "DVL/UI/Client/DVLRequest.h"
#include "DVL/UI/Client/ProductInfo.h"

#include <functional>
#include <string>
#include <vector>

namespace DVL::UI {

class ProductsManager;

class PMLoadRequest : public DVLClientRequest
{
public:
    PMLoadRequest(NetClient& netClient, uint32_t clientNumber);
    void onOk(ZWT::PKT::Ok& packet) override;
};

// Buy, cancel, renew, update and in-app purchase: completion and failure
// reach the manager's hooks under the request number.
class PMRequest : public DVLClientRequest
{
public:
    using DVLClientRequest::DVLClientRequest;
    void onError(const ProgressStatus& status) override;

protected:
    using Confirm = std::function<void(ProductsManager&, const std::string& product, uint64_t rate)>;
    // Logs the completion and posts confirm(manager, product name, rate id),
    // the two taken from the request's own packet, then the manager's
    // onRequestCompleted.
    void postConfirmed(Confirm confirm);
};

class PMBuyRequest : public PMRequest
{
public:
    PMBuyRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate,
                 const std::string& text, uint64_t value);
    void onSuccess(const ProgressStatus& status) override;
};

class PMCancelRequest : public PMRequest
{
public:
    PMCancelRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate);
    void onOk(ZWT::PKT::Ok& packet) override;
};

class PMRenewRequest : public PMRequest
{
public:
    PMRenewRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate);
    void onSuccess(const ProgressStatus& status) override;
};

class PMUpdateRequest : public PMRequest
{
public:
    // Numbers are reduced to their digits.
    PMUpdateRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate,
                    uint64_t value, const std::vector<std::string>* numbers);
    void onOk(ZWT::PKT::Ok& packet) override;

private:
    PMUpdateRequest(NetClient& netClient, uint32_t clientNumber, const std::string& product, uint64_t rate,
                    uint64_t value, std::vector<std::string> digits);

    std::vector<std::string> m_numbers;
};

class PMInAppPurchaseRequest : public PMRequest
{
public:
    PMInAppPurchaseRequest(NetClient& netClient, uint32_t clientNumber, const InAppPurchaseInfo& info);
    void onOk(ZWT::PKT::Ok& packet) override;
};

} // namespace DVL::UI
