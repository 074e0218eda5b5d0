/*
 * Filters messages by level, folds runs of identical ones and passes the rest to the handlers.
 * print() formats its text and calls log(), which takes the logger's mutex, keeps the repeat state
 * and calls dispatch() with the mutex still held. Changes to the handler list use the same mutex
 * and refresh the atomic total mask that the level tests read without it. A separate mutex
 * serialises making the logger with shutdown(); where both are needed it is taken first.
 */
#include "Log/Logger.h"

#include "Log/AsyncFileHandler.h"
#include "Log/AsyncHandler.h"
#include "Log/ConsoleHandler.h"
#include "Log/FileHandler.h"
#include "Log/Handler.h"
#include "Log/Log.h"
#include "Utils/functions.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

namespace Log {

namespace {

// Constant-initialised, so usable from any static initialiser.
constinit std::atomic<Logger*> g_instance{nullptr};
// Set once and never cleared: g_instance is null both before the first call and after shutdown(),
// and this tells the two apart.
constinit std::atomic<bool> g_destroyed{false};
constinit std::mutex g_creationMutex;

// Mask while no handler is set: PNC, FLT and WRN.
constexpr uint32_t kDefaultMask = PNC | FLT | WRN;

// The process tag: -1 means none; the text is read by formatLine under the
// logger's mutex.
int32_t g_processTag = -1;
char g_processTagText[11] = {};

// A thread's name lives with the thread and is freed when it ends.
thread_local std::unique_ptr<std::string> t_threadName;

bool isMainThread() noexcept
{
    return ::gettid() == ::getpid();
}

// Builds "NNNNNNN] [": the last seven digits right-aligned, blank for 0.
void buildProcessTag(int32_t value, char out[11]) noexcept
{
    std::fill(out, out + 7, ' ');
    std::copy_n("] [", 3, out + 7);
    out[10] = '\0';
    // Keeping seven digits matches the seven places, so the loop cannot run past out[0]. 1234
    // gives "   1234] [", 12345678 gives "2345678] [", and 0 skips the loop and leaves the blanks.
    uint32_t rest = static_cast<uint32_t>(value) % 10000000u;
    for (int pos = 6; rest != 0 && pos >= 0; --pos, rest /= 10)
        out[pos] = static_cast<char>('0' + rest % 10);
}

} // namespace

Logger::Logger()
{
    // The mask goes first: a thread that reads the pointer with acquire order then also sees the
    // default mask and the members, which are built before this body runs.
    detail::g_totalMask.store(kDefaultMask, std::memory_order_relaxed);
    detail::g_current.store(this, std::memory_order_release);
}

Logger::~Logger()
{
    // The thread may be writing blocks of handlers released below.
    m_asyncThread.stop();
    g_destroyed.store(true);
    Logger* self = this;
    detail::g_current.compare_exchange_strong(self, nullptr);
    // A failed exchange overwrites self with the value it found, null after shutdown(), so it has
    // to be set again before the second one.
    self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    for (Handler* handler : m_handlers)
        handler->release();
    m_handlers.clear();
}

Logger* Logger::instance()
{
    if (g_destroyed.load())
        return nullptr;
    if (Logger* logger = g_instance.load(std::memory_order_acquire))
        return logger;
    std::lock_guard<std::mutex> lock(g_creationMutex);
    // Tested again under the lock: shutdown() sets the flag while holding the same mutex, so a
    // caller that waited here cannot make a second logger.
    if (g_destroyed.load())
        return nullptr;
    Logger* logger = g_instance.load(std::memory_order_acquire);
    if (!logger) {
        logger = new Logger;
        g_instance.store(logger, std::memory_order_release);
    }
    return logger;
}

void Logger::shutdown()
{
    std::lock_guard<std::mutex> creation(g_creationMutex);
    // Set even when no logger was ever made, so a later instance() call answers null instead of
    // making one.
    g_destroyed.store(true);
    Logger* logger = current();
    if (!logger)
        return;
    {
        std::lock_guard<std::mutex> lock(logger->m_mutex);
        detail::g_current.store(nullptr, std::memory_order_release);
        g_instance.store(nullptr, std::memory_order_release);
    }
    // The logger's mutex is free again here, because the thread needs it to write what is still
    // queued.
    logger->m_asyncThread.stop();
    delete logger;
}

void Logger::addHandler(Handler* handler)
{
    Logger* logger = current();
    if (!logger || !handler)
        return;
    {
        std::lock_guard<std::mutex> lock(logger->m_mutex);
        uint32_t mask = handler->mask();
        // The initial mask must not leak into the first handler's. With a first handler of mask 1
        // the total becomes 1, not 7; a second one of mask 8 makes it 9.
        if (!logger->m_handlers.empty())
            mask |= logger->totalMask();
        logger->m_handlers.push_back(handler);
        detail::g_totalMask.store(mask, std::memory_order_relaxed);
    }
    // The thread logs while it starts, so the mutex must be free here.
    if (dynamic_cast<AsyncHandler*>(handler))
        logger->m_asyncThread.start();
}

AsyncFileHandler* Logger::createAsyncFileHandler(const char* nameSuffix)
{
    return new AsyncFileHandler(m_mutex, m_asyncThread, nameSuffix);
}

void Logger::removeHandler(Handler* handler)
{
    Logger* logger = current();
    if (!logger)
        return;
    std::lock_guard<std::mutex> lock(logger->m_mutex);
    auto& list = logger->m_handlers;
    auto it = std::find(list.begin(), list.end(), handler);
    if (it == list.end())
        return;
    list.erase(it);
    logger->updateMask();
}

void Logger::updateMask() noexcept
{
    uint32_t mask = 0;
    for (const Handler* handler : m_handlers)
        mask |= handler->mask();
    detail::g_totalMask.store(m_handlers.empty() ? kDefaultMask : mask, std::memory_order_relaxed);
}

uint32_t Logger::totalMask() const noexcept
{
    return detail::g_totalMask.load(std::memory_order_relaxed);
}

void Logger::reopenAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Handler* handler : m_handlers)
        handler->reopen();
}

void Logger::setSuppressRepeats(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_suppressRepeats = on;
}

void Logger::init(uint32_t level, const char* filePath) noexcept
{
    try {
        // The old handlers were given to the logger; nobody else would
        // free them, so they are released here rather than just unlinked.
        std::vector<Handler*> old;
        {
            // Once swapped out under the lock, the old handlers get no more lines from other
            // threads and can be released without holding it. Until the new handler is added,
            // lines go to standard output with the default mask.
            std::lock_guard<std::mutex> lock(m_mutex);
            old.swap(m_handlers);
            updateMask();
        }
        for (Handler* handler : old)
            handler->release();

        // Level 8 steps through 1, 3 and 7 and stops at 15; level 0 stays at 1.
        uint32_t mask = 1;
        while (mask < level)
            mask = mask * 2 + 1;
        if (filePath) {
            auto file = std::make_unique<FileHandler>(nullptr, true);
            file->open(filePath, mask, false);
            addHandler(file.release());
        } else {
            auto console = std::make_unique<ConsoleHandler>("stdout");
            console->setMask(mask);
            addHandler(console.release());
        }
    } catch (const std::exception& e) {
        std::printf("Failed init logger: %s\r\n", e.what());
    } catch (...) {
        std::printf("Failed init logger: UNKNOWN\r\n");
    }
}

void Logger::print(uint32_t level, const char* path, uint32_t line, const char* format, ...)
{
    if ((totalMask() & level) == 0)
        return;
    std::string text;
    va_list args;
    va_start(args, format);
    Utils::VaListEnd end(args);
    Utils::appendFormatV(text, format, args);
    log(level, path, line, Utils::EString(text));
}

void Logger::log(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    if ((totalMask() & level) == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_suppressRepeats) {
        const std::string_view text = message.view();
        if (level == m_lastLevel && text == m_lastText) {
            // The first copy is written at once and m_repeats counts the others. With 250 repeats,
            // summaries appear at 100 and 200, and the next different message first brings one
            // saying 250. The number is that of the whole run, not since the last summary.
            if (++m_repeats % 100 == 0)
                flushRepeats(level, path, line);
            return;
        }
        // A multiple of 100 was reported already, and 0 means no repeat. The summary keeps the old
        // message's level but shows the place of the new one.
        if (m_repeats % 100 != 0)
            flushRepeats(m_lastLevel, path, line);
        m_lastLevel = level;
        m_repeats = 0;
        m_lastText.assign(text);
    }
    dispatch(level, path, line, message);
}

void Logger::flushRepeats(uint32_t level, const char* path, uint32_t line)
{
    std::string text = "The previous message repeated ";
    text += std::to_string(m_repeats);
    text += " times";
    // Not log(): it would lock the held mutex a second time and take the summary for a new
    // message.
    dispatch(level, path, line, Utils::EString(text));
}

void Logger::dispatch(uint32_t level, const char* path, uint32_t line, const Utils::EString& message)
{
    if (m_handlers.empty()) {
        Handler::formatLine(std::cout, level, path, line, message);
        return;
    }
    for (Handler* handler : m_handlers) {
        if (handler->mask() & level)
            handler->write(level, path, line, message);
    }
}

void Logger::setThreadName(const char* name)
{
    Logger* logger = current();
    if (!logger || !name)
        return;
    // Renaming the main thread in the kernel would rename the process.
    if (!isMainThread())
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
    auto copy = std::make_unique<std::string>(name);
    std::lock_guard<std::mutex> lock(logger->m_mutex);
    t_threadName = std::move(copy);
}

const std::string* Logger::threadName() noexcept
{
    return t_threadName.get();
}

void Logger::setProcessTag(int32_t value)
{
    Logger* logger = current();
    // Stays empty with no current logger: a tag set before the logger exists is still stored, with
    // no mutex to take.
    std::unique_lock<std::mutex> lock;
    if (logger)
        lock = std::unique_lock<std::mutex>(logger->m_mutex);
    g_processTag = value;
    buildProcessTag(value, g_processTagText);
}

const char* Logger::processTagText() noexcept
{
    return g_processTag >= 0 ? g_processTagText : nullptr;
}

} // namespace Log
