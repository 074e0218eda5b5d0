#pragma once
// The products of an account as the service lists them (DVL::UI::
// ProductInfo with its rates, numbers and features) and the readers of the
// product answers: the products list, the rate states of an update answer
// and the feature texts.
//
// Equality serves to detect an unchanged list: a feature's url and rate
// index do not count.
//
// Thread: any (plain values; read on the network thread, then handed to the
// UI thread whole). Ownership: values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZWT {
class KVReader;
}

namespace DVL::UI {

struct ProductFeature
{
    // Modes by the prefix of the feature text.
    enum Mode : uint32_t { PLUS = 1, MINUS = 2, BANG = 3, RATE = 4 };

    std::string name;
    std::string url;
    uint32_t mode = PLUS;
    uint32_t mask = 3;
    int32_t rateIndex = -1;

    // A feature text of key 188: "+name" mode 1, "!name" mode 3, "$r_N"
    // mode 4 with rate index N - 1, "-name" or a plain name mode 2.
    static ProductFeature parse(const std::string& text);
    bool operator==(const ProductFeature& o) const { return name == o.name && mode == o.mode && mask == o.mask; }
};

struct ProductRateState
{
    uint32_t active = 0;
    uint32_t value95 = 0;
    uint32_t pendingCancel = 0;
    uint32_t pendingActive = 0;
    bool operator==(const ProductRateState&) const = default;
};

struct ProductRateInfo
{
    uint64_t id = 0;
    uint32_t value163 = 0;
    uint32_t value187 = 0;
    uint64_t value142 = 0;
    std::string text3, text190, text213, text106;
    std::vector<ProductFeature> features;
    ProductRateState state;
    uint32_t value202 = 0;
    uint64_t value203 = 0;
    bool operator==(const ProductRateInfo&) const = default;
};

struct ProductNumberInfo
{
    uint64_t id = 0;
    std::string text97;
    std::string number;
    uint32_t value56 = 0;
    bool operator==(const ProductNumberInfo&) const = default;
};

struct ProductInfo
{
    std::string name;
    std::string text3, text97, text189, text190;
    uint32_t value162 = 0;
    uint32_t value56 = 0;
    bool rateReference = false;
    std::vector<ProductRateInfo> rates;
    std::vector<ProductNumberInfo> numbers;
    std::vector<ProductFeature> features;
    bool operator==(const ProductInfo&) const = default;

    ProductRateInfo* findRate(uint64_t id);
};

using ProductsList = std::vector<ProductInfo>;
// Rate states of an update answer, by rate id.
using ProductRateStates = std::map<uint64_t, ProductRateState>;

// The six texts of an in-app purchase, in the order sent (keys 162, 3, 185,
// 106, 19, 196); the third is the product name.
struct InAppPurchaseInfo
{
    std::string text162, text3, product, text106, text19, text196;
};

// Readers of Ok answers; unknown keys are logged and skipped, a malformed
// entry raises.
ProductsList readProductsList(ZWT::KVReader& reader);
ProductRateStates readRateStates(ZWT::KVReader& reader);

} // namespace DVL::UI
