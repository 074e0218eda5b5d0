#pragma once
// Log::DbgPlugin: the logger's commands in the debug console.
//
//   log_list                  - the handlers with their ids, masks and names
//   log_setmask <id> <mask>   - a new level mask (hexadecimal) for a handler
//
// Both work on the process-wide logger under its mutex, so a new mask takes
// effect for the next log call on any thread. After the logger has been shut
// down they answer with the error "Logger is not exists".
//
// Thread: the console session's loop thread. Ownership: one instance, made
// with the console's plug-in list and never destroyed.

#include "Protocols/AppDebug.h"

namespace Log {

class DbgPlugin : public Protocols::AppDebug::IPlugin
{
public:
    void appDbgPrintHelp(ASIO::IOStream* s) override;
    // True for "log_list" and "log_setmask" (exact words). Raises Exception
    // for a missing logger or missing arguments; the console replies with
    // the error.
    bool appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                          const Utils::EVector<Utils::EString>& args) override;

private:
    static void listHandlers(ASIO::IOStream* s);
    static void setMask(ASIO::IOStream* s, const Utils::EVector<Utils::EString>& args);
};

} // namespace Log
