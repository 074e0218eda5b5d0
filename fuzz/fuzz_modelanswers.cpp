// The client model's readers of service answers from arbitrary bytes: the
// account information, the products list and the rate states of an update
// answer, each over the input as a run of key-value entries. The only
// accepted failure is Exception. What was read must survive a round trip:
// written back as the service would send it and read again, it gives the
// same records; and a product refers to rates exactly when one of its
// features is a rate reference.
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Client/ProductInfo.h"
#include "Exception.h"
#include "ZWT/KVReader.h"
#include "ZWT/KVWriter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using DVL::UI::ProductFeature;

// Entries as the service sends them.
class Answer
{
public:
    void put(const ZWT::KVEntry& entry)
    {
        ZWT::CountingSink count;
        ZWT::store(entry, count);
        const size_t at = m_bytes.size();
        m_bytes.resize(at + count.size);
        ZWT::WritingSink sink{m_bytes.data() + at};
        ZWT::store(entry, sink);
    }
    void text(uint32_t key, const char* bytes, size_t length)
    {
        put(ZWT::KVEntry::string(key, bytes, static_cast<uint32_t>(length)));
    }
    void text(uint32_t key, const std::string& value) { text(key, value.data(), value.size()); }
    void text(uint32_t key, const Utils::SharedString& value)
    {
        text(key, value.data(), static_cast<size_t>(value.length()));
    }
    void u32(uint32_t key, uint32_t value) { put(ZWT::KVEntry::u32(key, value)); }
    void u64(uint32_t key, uint64_t value) { put(ZWT::KVEntry::u64(key, value)); }
    void begin(uint32_t key) { put(ZWT::KVEntry::groupBegin(key)); }
    void end() { put(ZWT::KVEntry::groupEnd()); }

    ZWT::KVReader reader() const { return ZWT::KVReader(m_bytes.data(), m_bytes.size()); }

private:
    std::string m_bytes;
};

// The feature's text as key 188 carries it.
std::string featureText(const ProductFeature& feature)
{
    switch (feature.mode) {
    case ProductFeature::PLUS:
        return "+" + feature.name;
    case ProductFeature::BANG:
        return "!" + feature.name;
    case ProductFeature::RATE:
        return "$r_" + feature.name;
    default:
        return "-" + feature.name;
    }
}

Answer write(const DVL::UI::AccountInfo::Info& info)
{
    Answer out;
    out.u32(56, info.value56);
    out.text(92, info.text92);
    out.text(97, info.text97);
    out.text(102, info.text102);
    out.text(175, info.text175);
    out.text(220, info.text220);
    for (const DVL::UI::AccountInfo::Service& service : info.services) {
        out.begin(215);
        out.text(26, service.name);
        out.text(1, service.value);
        out.end();
    }
    return out;
}

void writeRateState(Answer& out, const DVL::UI::ProductRateState& state)
{
    out.u32(192, state.active);
    out.u32(95, state.value95);
    out.u32(164, state.pendingCancel);
    out.u32(214, state.pendingActive);
}

void writeRate(Answer& out, const DVL::UI::ProductRateInfo& rate)
{
    out.begin(186);
    out.text(3, rate.text3);
    out.text(190, rate.text190);
    out.text(213, rate.text213);
    out.text(106, rate.text106);
    out.u64(26, rate.id);
    out.u64(142, rate.value142);
    out.u32(163, rate.value163);
    out.u32(187, rate.value187);
    out.u32(202, rate.value202);
    out.u64(203, rate.value203);
    writeRateState(out, rate.state);
    for (const ProductFeature& feature : rate.features)
        out.text(188, featureText(feature));
    out.end();
}

Answer write(const DVL::UI::ProductsList& products)
{
    Answer out;
    for (const DVL::UI::ProductInfo& product : products) {
        out.begin(185);
        out.text(26, product.name);
        out.text(3, product.text3);
        out.text(97, product.text97);
        out.text(189, product.text189);
        out.text(190, product.text190);
        out.u32(162, product.value162);
        out.u32(56, product.value56);
        for (const ProductFeature& feature : product.features) {
            out.text(188, featureText(feature));
            out.text(85, feature.url);
            out.u32(191, feature.mask);
        }
        for (const DVL::UI::ProductRateInfo& rate : product.rates)
            writeRate(out, rate);
        for (const DVL::UI::ProductNumberInfo& number : product.numbers) {
            out.begin(71);
            out.u64(26, number.id);
            out.u32(56, number.value56);
            out.text(92, number.number);
            out.text(97, number.text97);
            out.end();
        }
        out.end();
    }
    return out;
}

Answer write(const DVL::UI::ProductRateStates& states)
{
    Answer out;
    for (const auto& [id, state] : states) {
        out.begin(186);
        out.u64(26, id);
        writeRateState(out, state);
        out.end();
    }
    return out;
}

// Reads the input with read, then what write makes of the result; the two
// must be equal. A reader may refuse the input, never its own answer.
template <class Read>
void roundTrip(const uint8_t* data, size_t size, Read read)
{
    ZWT::KVReader input(reinterpret_cast<const char*>(data), size);
    decltype(read(input)) first;
    try {
        first = read(input);
    } catch (const Exception&) {
        return;
    }
    const Answer answer = write(first);
    ZWT::KVReader again = answer.reader();
    if (!(read(again) == first))
        std::abort();
}

bool refersToRates(const DVL::UI::ProductInfo& product)
{
    return std::any_of(product.features.begin(), product.features.end(),
                       [](const ProductFeature& f) { return f.mode == ProductFeature::RATE; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    roundTrip(data, size, [](ZWT::KVReader& r) { return DVL::UI::AccountInfo::Info::read(r); });
    roundTrip(data, size, [](ZWT::KVReader& r) {
        DVL::UI::ProductsList list = DVL::UI::readProductsList(r);
        for (const DVL::UI::ProductInfo& product : list)
            if (product.rateReference != refersToRates(product))
                std::abort();
        return list;
    });
    roundTrip(data, size, [](ZWT::KVReader& r) { return DVL::UI::readRateStates(r); });
    return 0;
}
