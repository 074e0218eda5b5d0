#pragma once
// The debug plug-in's machinery (internal to DVLDbgPlugin): the selected
// bridge, the table of asynchronous commands and their reply, which ends
// the console command when the command's last step lets go of it, or with
// an error reply when the steps do not finish in time.
//
// Thread: the console session's thread, except Reply::append (any).
// Ownership: a Reply is shared by the steps of one command.

#include "Utils/EString.h"
#include "Utils/EVector.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace ASIO {
class IOStream;
}

namespace DVL::UI {
class NetClient;
}

namespace DVL::debugsteps {

struct Context
{
    ASIO::IOStream* stream;
    const Utils::EVector<Utils::EString>& args;
    std::chrono::milliseconds timeout;
    std::string name;
};

struct Command
{
    const char* name;
    void (*run)(const Context& context);
};

// The asynchronous command of that name, or null.
const Command* find(const Utils::EString& name);

// The selected bridge; raises "DVL client not selected" without one.
UI::NetClient& selected();
// Drops the selection, then selects the bridge of that id (0: none) and
// replies on s (when not null).
void clearSelection();
void select(ASIO::IOStream* s, uint32_t id);

} // namespace DVL::debugsteps
