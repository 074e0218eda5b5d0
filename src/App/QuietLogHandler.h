#pragma once
// QuietLogHandler: a log handler that takes no level and writes nothing.
//
// A logger without any handler prints its lines on standard output, which
// must carry events only; with console logging off and no log directory this
// handler is added so that the logger always has one.
//
// Thread: as Log::Handler. Ownership: the logger's, once added.

#include "Log/Handler.h"

class QuietLogHandler : public Log::Handler
{
public:
    QuietLogHandler() : Handler("QUIET") {}
    void write(uint32_t, const char*, uint32_t, const Utils::EString&) override {}
};
