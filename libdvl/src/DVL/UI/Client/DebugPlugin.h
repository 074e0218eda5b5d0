#pragma once
// DVL::DVLDbgPlugin: the client model's commands in the debug console
// ("dvl_" commands): dumps of the live bridges, resolvers, personas, chats,
// users and user priorities, and three actions: invalidate a chat's info,
// simulate a disconnect of the main resolver, force an access-token
// refresh. It adds the model's live-object counters to "memstat" and its
// lines to "help".
//
// These commands have no access control of their own (they dump ids and
// names, disturb the session and create resolvers for any typed account),
// so they are reachable only through a console session that the process
// itself opens on an in-process stream. Nothing in this system serves the
// console on a socket, a FIFO or any other listener, and nothing may.
//
// Asynchronous commands post their steps to the selected bridge's network
// thread and its main client's UI thread; each command always ends: with
// its reply, with what it collected when a step is dropped (the main client
// went away), or with an error reply when the network loop is stopped or
// the steps do not finish within the command timeout.
//
// Thread: commands run on the console session's thread; the steps on the
// network and UI threads as each command says. The selection is read and
// changed only by the console's commands. Ownership: one instance, made
// and deleted by its start-up handler (Utils::SOM, order 10) or by its
// owner; it adds itself to the console's plug-in list while it lives.

#include "Protocols/AppDebug.h"
#include "DVL/UserChatID.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace DVL {

class DVLDbgPlugin : public Protocols::AppDebug::IPlugin
{
public:
    static constexpr std::chrono::milliseconds kDefaultCommandTimeout{30000};

    DVLDbgPlugin();
    ~DVLDbgPlugin() override;
    DVLDbgPlugin(const DVLDbgPlugin&) = delete;
    DVLDbgPlugin& operator=(const DVLDbgPlugin&) = delete;

    // The instance of the start-up handler, or null.
    static DVLDbgPlugin* instance() noexcept;

    void appDbgPrintMemStat(ASIO::IOStream* s, const Utils::EVector<Utils::EString>& args) override;
    void appDbgPrintHelp(ASIO::IOStream* s) override;
    bool appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                          const Utils::EVector<Utils::EString>& args) override;

    // The chat-id argument forms: "p:<uid>:<uid>" (a uid may be "+phone"),
    // the log form "<letter>:<hex>:<hex>[@owner]", 32 hex digits, the
    // 8-4-4-4-12 form; anything else gives the zero id.
    static ZWT::ChatID parseChatArg(const Utils::EString& text);
    // "<chat id>@<owner>"; without "@" the zero id and owner 0.
    static UserChatID parseUserChatArg(const Utils::EString& text);

    // Drops the selected bridge (shared by all sessions).
    static void clearSelection();
    // How long an asynchronous command may take before it ends with an
    // error reply.
    void setCommandTimeout(std::chrono::milliseconds timeout) noexcept { m_timeout = timeout; }

private:
    bool runSync(ASIO::IOStream* s, const Utils::EString& command, const Utils::EVector<Utils::EString>& args);
    bool runAsync(ASIO::IOStream* s, const Utils::EString& command, const Utils::EVector<Utils::EString>& args);

    std::chrono::milliseconds m_timeout = kDefaultCommandTimeout;
};

} // namespace DVL
