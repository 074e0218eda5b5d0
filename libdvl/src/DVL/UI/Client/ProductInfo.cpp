/*
 * Decodes product lists and rate state updates from a key/value reader. readProductsList enters
 * each product group and hands it to readProduct, which passes nested number and rate groups to
 * readers of their own and the rest to readProductValue. readRateStates reads just the changeable
 * state of rates, under the same keys as readRate, and returns it by rate id. Every group is
 * entered with next() by the caller and left past its end marker by readGroup. Unknown entries are
 * logged and skipped, so they do not stop the reading.
 */
#include "DVL/UI/Client/ProductInfo.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "ZWT/KVReader.h"

namespace DVL::UI {

namespace {

constexpr uint32_t kProductKey = 185;
constexpr uint32_t kRateKey = 186;
constexpr uint32_t kNumberKey = 71;

// Calls read(reader) on every entry of the group the reader stands in, then
// moves past the group's end.
template <class Read>
void readGroup(ZWT::KVReader& reader, Read read)
{
    // The reader must already be inside the group, past its begin marker. A callback returns false
    // to have its entry skipped here, or true if it has advanced itself; true without advancing
    // would repeat the same entry for ever.
    while (reader.valid() && !reader.isGroupEnd()) {
        if (read(reader))
            continue; // the reader has moved past a whole entry itself
        reader.skip();
    }
    if (reader.valid())
        reader.next();
}

bool isGroup(ZWT::KVReader& reader, uint32_t key) { return reader.isGroupBegin() && reader.key() == key; }

std::string text(ZWT::KVReader& reader) { return reader.getString().toString(); }

void readNumber(ZWT::KVReader& reader, ProductNumberInfo& number)
{
    readGroup(reader, [&](ZWT::KVReader& r) {
        // A nested group is given key 0, which has no case, so it is logged and skipped whole even
        // if its key equals that of a value.
        switch (r.isGroupBegin() ? 0 : r.key()) {
        case 26: number.id = r.getU64(); break;
        case 56: number.value56 = r.getU32(); break;
        case 92: number.number = text(r); break;
        case 97: number.text97 = text(r); break;
        case 98:
            // Key 98 is only a fallback for key 92, whatever their order: it is ignored once a
            // number is present, and a later key 92 overwrites what it stored.
            if (number.number.empty())
                r.getString().normalizePhone(number.number, false);
            break;
        default: LOG(Log::PNC, "DVL::UI ignore entry 0x%08x in product number info", r.keyWord());
        }
        return false;
    });
}

void readRate(ZWT::KVReader& reader, ProductRateInfo& rate)
{
    readGroup(reader, [&](ZWT::KVReader& r) {
        switch (r.isGroupBegin() ? 0 : r.key()) {
        case 3: rate.text3 = text(r); break;
        case 190: rate.text190 = text(r); break;
        case 213: rate.text213 = text(r); break;
        case 106: rate.text106 = text(r); break;
        case 26: rate.id = r.getU64(); break;
        case 142: rate.value142 = r.getU64(); break;
        case 163: rate.value163 = r.getU32(); break;
        case 187: rate.value187 = r.getU32(); break;
        case 202: rate.value202 = r.getU32(); break;
        case 203: rate.value203 = r.getU64(); break;
        // These four state keys are also read by readRateStates, so a change to one of the two
        // switches has to be made in the other.
        case 192: rate.state.active = r.getU32(); break;
        case 95: rate.state.value95 = r.getU32(); break;
        case 164: rate.state.pendingCancel = r.getU32(); break;
        case 214: rate.state.pendingActive = r.getU32(); break;
        case 188: rate.features.push_back(ProductFeature::parse(text(r))); break;
        default: LOG(Log::PNC, "DVL::UI ignore entry 0x%08x in product rate info", r.keyWord());
        }
        return false;
    });
}

// The product-level entries other than groups.
void readProductValue(ZWT::KVReader& r, ProductInfo& product)
{
    switch (r.key()) {
    case 3: product.text3 = text(r); break;
    case 26: product.name = text(r); break;
    case 56: product.value56 = r.getU32(); break;
    case 97: product.text97 = text(r); break;
    case 162: product.value162 = r.getU32(); break;
    case 189: product.text189 = text(r); break;
    case 190: product.text190 = text(r); break;
    case 188:
        // Order matters from here: keys 85 and 191 carry no feature name and belong to the latest
        // feature read. In the sequence 188, 85, 188, 191 the URL goes to the first feature and
        // the mask to the second.
        product.features.push_back(ProductFeature::parse(text(r)));
        // One feature of mode RATE is enough to set the flag for the product, and later features
        // do not clear it.
        if (product.features.back().mode == ProductFeature::RATE)
            product.rateReference = true;
        break;
    case 85:
        // A URL before the first feature has no owner, and back() on an empty list would be
        // undefined behaviour; the entry is logged and dropped. The mask below is treated alike.
        if (product.features.empty())
            LOG(Log::PNC, "DVL::UI receive URL for no feature");
        else
            product.features.back().url = text(r);
        break;
    case 191:
        if (product.features.empty())
            LOG(Log::PNC, "DVL::UI receive MASK for no feature");
        else
            product.features.back().mask = r.getU32();
        break;
    default: LOG(Log::PNC, "DVL::UI ignore entry 0x%08x in product info", r.keyWord());
    }
}

void readProduct(ZWT::KVReader& reader, ProductInfo& product)
{
    readGroup(reader, [&](ZWT::KVReader& r) {
        if (isGroup(r, kNumberKey)) {
            // Steps over the begin marker, as readGroup expects. The nested reader consumes the
            // end marker as well, hence true: a further skip would lose the entry after the group.
            r.next();
            readNumber(r, product.numbers.emplace_back());
            return true;
        }
        if (isGroup(r, kRateKey)) {
            r.next();
            readRate(r, product.rates.emplace_back());
            return true;
        }
        // Groups are sorted out here because readProductValue looks at the key alone and would
        // read a group as a value.
        if (r.isGroupBegin())
            LOG(Log::PNC, "DVL::UI ignore entry 0x%08x in product info", r.keyWord());
        else
            readProductValue(r, product);
        return false;
    });
}

} // namespace

ProductFeature ProductFeature::parse(const std::string& text)
{
    // The prefix selects the mode and is removed from the name. A plus sign keeps the mode a new
    // feature starts with, an exclamation mark gives BANG, and a minus sign or no known prefix
    // gives MINUS, so "-x" and "x" parse alike.
    ProductFeature feature;
    std::string_view rest = text;
    if (rest.starts_with('+')) {
        rest.remove_prefix(1);
    } else if (rest.starts_with('!')) {
        rest.remove_prefix(1);
        feature.mode = BANG;
    } else if (rest.starts_with("$r_")) {
        rest.remove_prefix(3);
        feature.mode = RATE;
        const Utils::EString digits(rest.data(), static_cast<int32_t>(rest.size()));
        // The text counts from one and the index from zero: "$r_3" gives rateIndex 2, while the
        // name keeps the "3".
        feature.rateIndex = static_cast<int32_t>(digits.toUInt()) - 1;
    } else {
        if (rest.starts_with('-'))
            rest.remove_prefix(1);
        feature.mode = MINUS;
    }
    feature.name = rest;
    return feature;
}

ProductsList readProductsList(ZWT::KVReader& reader)
{
    ProductsList products;
    while (reader.valid()) {
        if (isGroup(reader, kProductKey)) {
            // Moves inside the product group; readProduct leaves the reader after its end marker,
            // so the loop continues without a skip.
            reader.next();
            readProduct(reader, products.emplace_back());
            continue;
        }
        LOG(Log::PNC, "DVL::UI ignore entry 0x%08x in products list", reader.keyWord());
        reader.skip();
    }
    return products;
}

ProductRateStates readRateStates(ZWT::KVReader& reader)
{
    ProductRateStates states;
    while (reader.valid()) {
        if (!isGroup(reader, kRateKey)) {
            LOG(Log::PNC, "DVL::UI skip entry 0x%08x in PMUpdate response", reader.keyWord());
            reader.skip();
            continue;
        }
        reader.next();
        // Declared inside the loop so that a group lacking some key gets the defaults and not the
        // values of the group before it.
        uint64_t id = 0;
        ProductRateState state;
        readGroup(reader, [&](ZWT::KVReader& r) {
            switch (r.isGroupBegin() ? 0 : r.key()) {
            case 26: id = r.getU64(); break;
            case 192: state.active = r.getU32(); break;
            case 95: state.value95 = r.getU32(); break;
            case 164: state.pendingCancel = r.getU32(); break;
            case 214: state.pendingActive = r.getU32(); break;
            default: LOG(Log::PNC, "DVL::UI skip entry 0x%08x in product rate state", r.keyWord());
            }
            return false;
        });
        // Stored only after the whole group is read, since the id may come after the state values.
        // A group without an id lands under 0, and a repeated id keeps the last state.
        states[id] = state;
    }
    return states;
}

ProductRateInfo* ProductInfo::findRate(uint64_t id)
{
    // Returns the first match as a pointer into rates, or null if no rate has the id; adding or
    // removing rates may invalidate it.
    for (ProductRateInfo& rate : rates)
        if (rate.id == id)
            return &rate;
    return nullptr;
}

} // namespace DVL::UI
