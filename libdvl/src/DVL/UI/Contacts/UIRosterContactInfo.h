#pragma once
// DVL::UI::UIRosterContactInfo: the roster entry that the core creates
// through the listener's record factory while the client model is
// attached. Besides the user id (and the roster group the reading set) it
// reads the contact profile of the entry.
//
// Thread: network thread while parsing. Ownership: reference counted, as
// its base.

#include "DVL/RosterContactInfo.h"
#include "DVL/UI/Contacts/ContactInfo.h"

#include <cstdint>

namespace DVL::UI {

class UIRosterContactInfo : public RosterContactInfo
{
public:
    // Reads the entry up to the end of the data or its group end (consumed
    // when nested). Unknown keys are logged and skipped.
    void parse(ZWT::KVReader& cursor, bool nested) override;

    ContactInfo profile;
};

} // namespace DVL::UI
