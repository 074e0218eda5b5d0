/*
 * Lets a console session inspect the process-wide logger and change its level masks at run time. A
 * recognised command fetches the logger, reads or changes the handlers under the logger's mutex
 * while building a text reply, and sends that reply once the mutex is free.
 */
#include "Protocols/LogDbgPlugin.h"

#include "ASIO/IOStream.h"
#include "ASIO/ThreadCheck.h"
#include "Exception.h"
#include "Log/Handler.h"
#include "Log/Logger.h"
#include "Utils/StrBuffer.h"

#include <memory>
#include <mutex>

namespace Log {

namespace {

Logger& currentLogger()
{
    // Looked up afresh for every command, since the logger can be gone by the time one is typed.
    Logger* logger = Logger::instance();
    if (!logger)
        Exception::raise("Logger is not exists");
    return *logger;
}

} // namespace

void DbgPlugin::appDbgPrintHelp(ASIO::IOStream* s)
{
    ASSERT_ON(s->getIOContext());
    Protocols::AppDebug::sendText(s, "  log_list - show log handlers\r\n"
                                     "  log_setmask <id> <mask> - set mask for specific log handler\r\n");
}

bool DbgPlugin::appDbgRunCommand(ASIO::IOStream* s, const Utils::EString& command,
                                 const Utils::EVector<Utils::EString>& args)
{
    ASSERT_ON(s->getIOContext());
    if (command == "log_list") {
        listHandlers(s);
        return true;
    }
    if (command == "log_setmask") {
        setMask(s, args);
        return true;
    }
    // Any other word is declined without sending a reply.
    return false;
}

void DbgPlugin::listHandlers(ASIO::IOStream* s)
{
    Logger& logger = currentLogger();
    auto reply = std::make_unique<Utils::StrBuffer>();
    {
        std::lock_guard<std::mutex> lock(logger.mutex());
        for (const Handler* handler : logger.handlers())
            reply->appendFormat("Log handler %u mask %08X [%s]\r\n", static_cast<unsigned>(handler->id()),
                                handler->mask(), handler->name().c_str());
        reply->appendFormat("Total mask %08X\r\n", logger.totalMask());
    }
    // Sent outside the locked block, so the logger's mutex is not held during stream work.
    s->sendBuffer(reply.release());
}

void DbgPlugin::setMask(ASIO::IOStream* s, const Utils::EVector<Utils::EString>& args)
{
    Logger& logger = currentLogger();
    const uint32_t id = args[0].toUInt();
    // The id and mask are read before the lock is taken, so an error here leaves every handler
    // unchanged. The mask is hexadecimal: typing 10 sets the value 16.
    const uint32_t mask = args[1].hexToUInt();
    auto reply = std::make_unique<Utils::StrBuffer>();
    {
        std::lock_guard<std::mutex> lock(logger.mutex());
        const uint32_t before = logger.totalMask();
        // No early exit: each handler with this id gets the mask. With an unknown id none changes,
        // yet the reply is still sent.
        for (Handler* handler : logger.handlers()) {
            if (static_cast<uint32_t>(handler->id()) == id)
                handler->setMask(mask);
        }
        // Must follow the handler changes and precede the second totalMask() call, which supplies
        // the "to" value of the reply.
        logger.updateMask();
        reply->appendFormat("Total mask changed from %08X to %08X\r\n", before, logger.totalMask());
    }
    s->sendBuffer(reply.release());
}

} // namespace Log
