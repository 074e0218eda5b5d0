// The client model's readers of service answers from arbitrary bytes: the
// account information, the products list and the rate states of an update
// answer, each over the input as a run of key-value entries. The only
// accepted failure is Exception; a list that was read must compare equal to
// its copy.
#include "DVL/UI/Client/AccountInfo.h"
#include "DVL/UI/Client/ProductInfo.h"
#include "Exception.h"
#include "ZWT/KVReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <class Read>
void guarded(const uint8_t* data, size_t size, Read read)
{
    ZWT::KVReader reader(reinterpret_cast<const char*>(data), size);
    try {
        read(reader);
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    guarded(data, size, [](ZWT::KVReader& r) {
        const DVL::UI::AccountInfo::Info info = DVL::UI::AccountInfo::Info::read(r);
        if (!(info == DVL::UI::AccountInfo::Info(info)))
            std::abort();
    });
    guarded(data, size, [](ZWT::KVReader& r) {
        const DVL::UI::ProductsList list = DVL::UI::readProductsList(r);
        if (!(list == DVL::UI::ProductsList(list)))
            std::abort();
    });
    guarded(data, size, [](ZWT::KVReader& r) { DVL::UI::readRateStates(r); });
    return 0;
}
