#pragma once
// The log off for the object's lifetime: a handler of the benchmark's own
// that takes no level, so that the logger writes nothing (not even the
// warnings it writes to standard output while it has no handler). For the
// parts of a benchmark that log by design, e.g. requests a client aborts
// when it goes. The logger is as before once the object goes.
//
// Thread: the benchmark's; other threads may log meanwhile.

#include "Log/Handler.h"
#include "Log/Logger.h"

namespace bench {

class QuietLog
{
public:
    QuietLog() : m_handler(new Nothing) { Log::Logger::addHandler(m_handler); }
    ~QuietLog()
    {
        Log::Logger::removeHandler(m_handler);
        delete m_handler;
    }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    class Nothing : public Log::Handler
    {
    public:
        Nothing() : Handler("quiet") {}
        void write(uint32_t, const char*, uint32_t, const Utils::EString&) override {}
    };

    Log::Handler* m_handler;
};

} // namespace bench
