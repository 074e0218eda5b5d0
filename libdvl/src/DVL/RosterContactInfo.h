#pragma once
// DVL::RosterContactInfo: one contact of the roster (RosterItems packets):
// its uid and the roster group it was listed under. The client model makes these records through the core listener so
// that it can supply a subclass that reads more of the record.
//
// Thread: the network thread while parsing; reference counted.

#include "RefObj.h"
#include "ZWT/KVReader.h"

#include <cstdint>

namespace DVL {

class RosterContactInfo : public RefObj
{
public:
    RosterContactInfo() = default;
    ~RosterContactInfo() override = default;

    // Reads one contact record: key 4 (U64) the uid, key 5 passed over, a
    // group end closes the record (consumed when nested, else left for the
    // caller); every other entry is logged; each entry is passed whole, so
    // nested groups are skipped. Raises the walk's Exception when malformed.
    virtual void parse(ZWT::KVReader& cursor, bool nested);

    uint64_t uid = 0;
    // Set by the roster reading from the group key that precedes the entry
    // (0 before any).
    uint64_t groupId = 0;
};

} // namespace DVL
