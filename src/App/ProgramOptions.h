#pragma once
// The program's command line and the logging it asks for.
//
//   ProgramOptions options;
//   if (int code = options.parse(argc, argv, std::cout, std::cerr); code >= 0)
//       return code;                 // help, version or a parse error
//   options.setUpLogging();          // console, log files or silence
//
// Thread: main, before any other thread exists.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct ProgramOptions
{
    int debug = 0;
    bool interactive = false;
    bool echo = false;
    bool quiet = false;
    std::string fifo;                    // empty: none
    std::string logDir;                  // empty: no log files
    int httpPort = -1;                   // -1: no HTTP service
    bool hasInputFiles = false;          // the option was given, maybe empty
    std::vector<std::string> inputFiles; // "-" is standard input

    // Parses the command line. Returns -1 to go on; otherwise the exit code
    // after printing the help (the synopsis, then the options; 0), the version (0) or "Error parsing command
    // line: <reason>" on err (1).
    int parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

    // The log mask of a debug level: 31 (PNC to EVT) up to 0, then 0x1FFFF,
    // 0x3FFFF and, from 3 on, 0x7FFFF.
    static uint32_t logMask(int debug);

    // Adds the handlers: the console on standard error unless quiet, the
    // two files of the log directory when one is given, and a silent
    // handler when nothing else would take the lines (a logger without
    // handlers writes to standard output, which carries only events).
    // Names the thread "MAIN" and turns the summarising of repeated lines
    // off. Raises Exception "Can't open log file '<path>'".
    void setUpLogging() const;
};

// "PELLQUIST version: 1.26(RELEASE)": the version line of the command line.
void printVersion(std::ostream& out);
