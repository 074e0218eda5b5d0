#pragma once
// DVL::ContactStatus: one presence status of a user at one location
// {priority (larger wins), code, name, free text, value}, and its transfer
// in ClientStatus packets.
//
// Codes 1 to 5 have table names and priorities: 1 "" 50, 2 "chat" 70,
// 3 "away" 30, 4 "xa" 20, 5 "dnd" 90; any other code is named "S<code>"
// with priority 50. The shared default status has priority 0 and code 0.
//
// Thread: the owner's; reference counted.

#include "RefObj.h"

#include <cstdint>
#include <string>

namespace ZWT::PKT {
class ClientStatus;
} // namespace ZWT::PKT

namespace DVL {

class ContactStatus : public RefObj
{
public:
    static constexpr uint32_t kUnknownPriority = 50;
    static constexpr uint32_t kNamedCode = 100;

    // The default status: everything 0 or empty.
    ContactStatus() = default;
    // Priority and name from the table (or "S%i" and 50); text copied.
    ContactStatus(uint32_t code, const std::string& text);

    // The process-wide default status, made on first use and shared.
    static ContactStatus* defaultStatus();

    // Sets the code and, for 1 to 5, the table's name (priority kept);
    // other codes get priority 50 and the name "S%i".
    void setCode(uint32_t code);
    // Stores the name and sets the code whose table name equals it exactly
    // (1 to 5), else 100; the priority is kept.
    void setName(const std::string& name);
    // Priority from the code: 4 20, 2 70, 3 30, 5 90, otherwise 50.
    void updatePriority();

    uint32_t priority = 0;
    uint32_t code = 0;
    std::string name;
    std::string text;
    uint32_t value = 0;
};

// Fills the packet's fixed part (uid and location 0, priority, code, value)
// and adds key 3 = name and key 2 = text, both always.
void writeClientStatus(const ContactStatus& status, ZWT::PKT::ClientStatus& packet);
// Priority, code and value from the fixed part, name and text from keys 3
// and 2. Raises the walk's Exception for malformed entries.
void readClientStatus(ContactStatus& status, const ZWT::PKT::ClientStatus& packet);

} // namespace DVL
