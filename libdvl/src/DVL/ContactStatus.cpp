/*
 * Fills in a status's name and priority from one table and moves statuses into and out of packets.
 * The setters leave the priority of a table code alone, so a caller that wants it to follow calls
 * updatePriority() afterwards. A status read from a packet keeps the numbers and texts as they
 * came, without a look at the table.
 */
#include "DVL/ContactStatus.h"

#include "Utils/functions.h"
#include "ZWT/PKT/SessionPackets.h"

namespace DVL {

namespace {

struct TableEntry
{
    uint32_t code;
    const char* name;
    uint32_t priority;
};

constexpr TableEntry kTable[] = {
    {1, "", 50}, {2, "chat", 70}, {3, "away", 30}, {4, "xa", 20}, {5, "dnd", 90},
};

const TableEntry* findCode(uint32_t code)
{
    for (const TableEntry& e : kTable)
        if (e.code == code)
            return &e;
    return nullptr;
}

std::string numberedName(uint32_t code)
{
    std::string name;
    Utils::appendFormat(name, "S%i", static_cast<int>(code));
    return name;
}

} // namespace

ContactStatus::ContactStatus(uint32_t statusCode, const std::string& statusText) : code(statusCode), text(statusText)
{
    if (const TableEntry* e = findCode(statusCode)) {
        priority = e->priority;
        name = e->name;
    } else {
        priority = kUnknownPriority;
        name = numberedName(statusCode);
    }
}

ContactStatus* ContactStatus::defaultStatus()
{
    // The static pointer keeps its reference until the process ends, so callers borrow one shared
    // object, and a change made through it shows everywhere.
    static const RefObj::Ptr<ContactStatus> s_default = makeRef<ContactStatus>();
    return s_default.get();
}

void ContactStatus::setCode(uint32_t newCode)
{
    code = newCode;
    // On a default status setCode(5) gives "dnd" but leaves priority 0, until updatePriority()
    // makes it 90.
    if (const TableEntry* e = findCode(newCode)) {
        name = e->name;
    } else {
        priority = kUnknownPriority;
        name = numberedName(newCode);
    }
}

void ContactStatus::setName(const std::string& newName)
{
    name = newName;
    // Stays 100 unless a table name matches: "" gives 1, while "S7" gives 100, not 7.
    code = kNamedCode;
    for (const TableEntry& e : kTable) {
        if (newName == e.name) {
            code = e.code;
            break;
        }
    }
}

void ContactStatus::updatePriority()
{
    switch (code) {
    case 4:
        priority = 20;
        break;
    case 2:
        priority = 70;
        break;
    case 3:
        priority = 30;
        break;
    case 5:
        priority = 90;
        break;
    // Code 1 lands here too, which agrees with its table priority of 50.
    default:
        priority = kUnknownPriority;
        break;
    }
}

void writeClientStatus(const ContactStatus& status, ZWT::PKT::ClientStatus& packet)
{
    packet.setFields(0, 0, status.priority, status.code, status.value);
    packet.addString(3, status.name);
    packet.addString(2, status.text);
}

void readClientStatus(ContactStatus& status, const ZWT::PKT::ClientStatus& packet)
{
    status.priority = packet.priority();
    status.code = packet.statusCode();
    status.value = packet.statusValue();
    Utils::EString name;
    Utils::EString text;
    // May raise after the three numbers above are stored; name and text are then still the old
    // ones.
    packet.readTexts(name, text);
    status.name = name.toString();
    status.text = text.toString();
}

} // namespace DVL
