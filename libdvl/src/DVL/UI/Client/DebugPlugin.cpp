/*
 * Answers debug console commands about the voice link clients and reports how many of their
 * objects are alive. A command is tried first among those answered before the call returns, then
 * looked up in the debugsteps table, which runs it with a context. The client selection lives in
 * debugsteps, so it carries over from one command to the next. The parse helpers turn the chat
 * forms an operator can type into a ChatID.
 */
#include "DVL/UI/Client/DebugPlugin.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "DVL/BaseRequest.h"
#include "DVL/PhoneUID.h"
#include "DVL/UI/Chats/AChat.h"
#include "DVL/UI/Chats/AMessage.h"
#include "DVL/UI/Chats/AUser.h"
#include "DVL/UI/Chats/ChatAction.h"
#include "DVL/UI/Chats/MessageSearch.h"
#include "DVL/UI/Chats/MessageSearchResult.h"
#include "DVL/UI/Chats/MessagesHistoryChunk.h"
#include "DVL/UI/Client/BasePersona.h"
#include "DVL/UI/Contacts/AContact.h"
#include "DVL/UI/Contacts/AContactsFilter.h"
#include "DVL/UI/Contacts/CntUserPriorityManager.h"
#include "DVL/UI/Client/DebugPluginSteps.h"
#include "DVL/UI/Client/NetClient.h"
#include "DVL/UI/Resolver/ObjectInfos.h"
#include "DVL/UI/Resolver/ResolvTask.h"
#include "Exception.h"
#include "Utils/SOM.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cstring>

namespace DVL {

namespace {

// The service handler registered below is given this pointer's address, so instance() returns null
// as long as no plugin exists.
DVLDbgPlugin* g_instance = nullptr;

// Created and deleted with the other process-wide services.
const bool g_registered = [] {
    // Runs during static initialization; the bool exists only to make that happen.
    Utils::SOM::instance().add(new Utils::StdSOMHandler<DVLDbgPlugin>(10, 10, &g_instance));
    return true;
}();

const char* const kHelp[] = {
    "--- DVL plugin commands ---",
    "  dvl_list          - list active Direct Voice Link Clients",
    "  dvl_select <id>   - select specific client for future commands.",
    "                      '0' for \"unselect\".",
    "                      By default first client from list is used.",
    "  dvl_info          - show information about selected client",
    "  dvl_resolver_info - show resolver information",
    "  dvl_resolver_user <uid>  - show resolver info about a user",
    "  dvl_resolver_group <gid> - show resolver info about a group",
    "  dvl_persona_list         - list personas",
    "  dvl_persona_info <uid>   - show information about some prosona",
    "  dvl_persona_chats <uid>  - list chats for a persona",
    "  dvl_chat_info <chat-id>  - show resolver and UI chat id",
    "  dvl_chat_invalidate <ucid> - invalidate chat information, mark it unresolved",
    "  dvl_chat_history <ucid> - show chat history structure (chunks, segments)",
    "  dvl_cup_info [uid] - show contact users priority info",
    "  dvl_force_ac_refresh - force refresh acess token",
};

void storeHalves(ZWT::ChatID& id, uint64_t first, uint64_t second)
{
    id = ZWT::ChatID(first, second);
}

// A leading '+' marks a phone number, which is converted to its uid; anything else is read as a
// decimal uid. The length test protects the read of the first character when the text is empty.
uint64_t uidArg(const Utils::EString& text)
{
    return text.length() > 0 && text.data()[0] == '+' ? DVL::phoneToUID(text) : text.toUInt64();
}

// "p:<uid>:<uid>": the private chat of the two users.
ZWT::ChatID privateChatArg(const Utils::EString& text)
{
    const Utils::EString rest = text.afterChar(':');
    const int32_t colon = rest.indexOf(':');
    // Exactly one colon may remain after the prefix. "p:5:9" leaves "5:9" and passes, while
    // "p:5:9:1" and "p:5" give a default id.
    if (colon < 0 || Utils::EString(rest.data() + colon + 1, rest.length() - colon - 1).indexOf(':') >= 0)
        return {};
    const uint64_t a = uidArg(Utils::EString(rest.data(), colon));
    const uint64_t b = uidArg(Utils::EString(rest.data() + colon + 1, rest.length() - colon - 1));
    ZWT::ChatID id;
    // The smaller uid is stored first, so "p:9:5" and "p:5:9" name the same chat.
    storeHalves(id, std::min(a, b), std::max(a, b));
    // Clears the upper four bits of byte 7 and keeps the lower four: 0xA3 becomes 0x03.
    id.bytes()[7] &= 0x0F;
    return id;
}

// "<letter>:<hex>:<hex>[@owner]", the log form of a chat.
ZWT::ChatID logFormArg(const Utils::EString& text)
{
    // Skips the letter and its colon. For "g:1f:2a" the halves become 0x1f and 0x2a; the letter
    // itself is not examined.
    const Utils::EString rest(text.data() + 2, text.length() - 2);
    const int32_t colon = rest.indexOf(':');
    const Utils::EString firstPart = colon < 0 ? rest : Utils::EString(rest.data(), colon);
    ZWT::ChatID id;
    storeHalves(id, firstPart.hexToUInt64(), rest.afterChar(':').hexToUInt64());
    return id;
}

// The cast matters because isxdigit is undefined for negative values, which a plain char can hold.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 8-4-4-4-12 hexadecimal digits.
ZWT::ChatID uuidFormArg(const Utils::EString& text)
{
    // Positions of the dashes, counted from 0: after 8 digits comes index 8, then 4 digits and
    // index 13, and so on. The last 12 digits fill 24 to 35.
    static const int32_t kDashes[] = {8, 13, 18, 23};
    std::string digits;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char c = text.data()[i];
        const bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        // A dash position must hold a dash and every other position a hex digit; the first
        // mismatch rejects the text.
        if (dash ? c != '-' : !isHex(c))
            return {};
        if (!dash)
            digits += c;
    }
    // The caller admits only 36 characters, so taking out 4 dashes leaves 32 digits, which fill
    // these 16 bytes exactly.
    uint8_t bytes[16];
    Utils::hex2bin(digits.data(), digits.size(), bytes);
    return ZWT::ChatID::fromBytes(bytes);
}

// Expects exactly 32 characters, which parseChatArg checks; the conversion below uses that fixed
// count.
ZWT::ChatID hexFormArg(const Utils::EString& text)
{
    for (int32_t i = 0; i < text.length(); ++i)
        if (!isHex(text.data()[i]))
            return {};
    uint8_t bytes[16];
    Utils::hex2bin(text.data(), 32, bytes);
    return ZWT::ChatID::fromBytes(bytes);
}

} // namespace

// The plugin stays registered with AppDebug for exactly its own lifetime; the destructor removes
// it so that no dangling pointer stays behind.
DVLDbgPlugin::DVLDbgPlugin() { Protocols::AppDebug::addPlugin(this); }

DVLDbgPlugin::~DVLDbgPlugin() { Protocols::AppDebug::removePlugin(this); }

DVLDbgPlugin* DVLDbgPlugin::instance() noexcept { return g_instance; }

ZWT::ChatID DVLDbgPlugin::parseChatArg(const Utils::EString& text)
{
    const int32_t length = text.length();
    // Leaves at least three characters, so the reads of the first two below are in range.
    if (length <= 2)
        return {};
    // Tested before the lengths, so a prefixed text that happens to be 32 or 36 characters long is
    // still read as prefixed.
    if (text.data()[1] == ':')
        return text.data()[0] == 'p' ? privateChatArg(text) : logFormArg(text);
    if (length == 32)
        return hexFormArg(text);
    if (length == 36)
        return uuidFormArg(text);
    return {};
}

// Splits at the first '@': "p:5:9@5" gives the private chat of 5 and 9 as seen by owner 5. Without
// an '@' the result is a default id, since a user chat needs its owner.
UserChatID DVLDbgPlugin::parseUserChatArg(const Utils::EString& text)
{
    const int32_t at = text.indexOf('@');
    if (at < 0)
        return {};
    UserChatID id;
    id.chat = parseChatArg(Utils::EString(text.data(), at));
    id.owner = text.afterChar('@').leadingUInt64();
    return id;
}

void DVLDbgPlugin::appDbgPrintMemStat(ASIO::IOStream* s, const Utils::EVector<Utils::EString>&)
{
    ASSERT_ON(s ? &s->getIOContext() : nullptr);
    // Each count is read once, here, before any text is formatted.
    const std::pair<const char*, uint32_t> counters[] = {
        {"Personas", UI::BasePersona::liveCount()},
        {"Chats", UI::AChat::liveCount()},
        {"HistoryChunks", UI::MessagesHistoryChunk::liveCount()},
        {"HistorySegments", UI::MessagesHistorySegment::liveCount()},
        {"SearchRequests", UI::ASearchRequest::liveCount()},
        {"SearchResults", UI::ASearchResult::liveCount()},
        {"Messages", UI::AMessage::liveCount()},
        {"ChatActions", UI::ChatAction::liveCount()},
        {"ResolvTasks", UI::ResolvTask::liveCount()},
        {"Users", UI::AUser::liveCount()},
        {"Contacts", UI::AContact::getInstanceCount()},
        {"ContactsFilters", UI::AContactsFilter::getInstanceCount()},
        {"ObjectInfos", UI::AObjectInfo::liveCount()},
        {"BaseRequests", BaseRequest::liveCount()},
    };
    std::string text;
    for (const auto& [name, count] : counters) {
        char line[64];
        // Names are padded to 19 columns so the colons line up. With a ten-digit count a line
        // takes 40 characters, well within the buffer; a name over 19 would push its colon out of
        // line.
        std::snprintf(line, sizeof line, "  DVL::%-19s: %u\r\n", name, count);
        text += line;
    }
    Protocols::AppDebug::sendString(s, text);
}

void DVLDbgPlugin::appDbgPrintHelp(ASIO::IOStream* s)
{
    ASSERT_ON(s ? &s->getIOContext() : nullptr);
    std::string text;
    for (const char* line : kHelp)
        text.append(line).append("\r\n");
    Protocols::AppDebug::sendString(s, text);
}

bool DVLDbgPlugin::appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                                    const Utils::EVector<Utils::EString>& args)
{
    ASSERT_ON(s ? &s->getIOContext() : nullptr);
    // The second lookup runs only if the first did not know the command. False means that neither
    // did.
    return runSync(s, command, args) || runAsync(s, command, args);
}

// ---- the commands that answer at once

bool DVLDbgPlugin::runSync(ASIO::IOStream* s, const Utils::EString& command,
                           const Utils::EVector<Utils::EString>& args)
{
    if (command == "dvl_list") {
        std::string text;
        // The text is gathered over all clients and sent once after the loop, so no clients gives
        // an empty text.
        UI::NetClient::forEachBridge([&](UI::NetClient& nc) {
            char line[64];
            std::snprintf(line, sizeof line, "Client #%u %p\r\n", nc.serial(), static_cast<void*>(&nc));
            text += line;
        });
        Protocols::AppDebug::sendText(s, text);
        return true;
    }
    if (command == "dvl_select") {
        // The selection goes first, also when the id is missing.
        debugsteps::clearSelection();
        debugsteps::select(s, args[0].toUInt());
        return true;
    }
    if (command == "dvl_cup_info") {
        // Works on the selected client, so an earlier dvl_select decides whose priorities are
        // shown.
        UI::NetClient& nc = debugsteps::selected();
        std::string text;
        Utils::appendFormat(text, "Contacts Users Priority (%u):\r\n", static_cast<uint32_t>(nc.userPriority().size()));
        nc.userPriority().dump(text);
        Protocols::AppDebug::sendText(s, text);
        return true;
    }
    return false;
}

bool DVLDbgPlugin::runAsync(ASIO::IOStream* s, const Utils::EString& command,
                            const Utils::EVector<Utils::EString>& args)
{
    const debugsteps::Command* found = debugsteps::find(command);
    if (!found)
        return false;
    // The context carries what the command needs to answer on its own: stream, arguments, timeout
    // and the command's name. True means the command was found and started, not that it succeeded.
    found->run(debugsteps::Context{s, args, m_timeout, command.toString()});
    return true;
}

void DVLDbgPlugin::clearSelection() { debugsteps::clearSelection(); }

} // namespace DVL
