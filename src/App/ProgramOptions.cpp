/*
 * Turns the command line into option values and builds the log handlers they ask for. Parsing
 * fills a variables map first and copies it into the members only after errors, help and version
 * have had their chance to end the program. Logging then reads those members, so parse has to come
 * before setUpLogging. The debug level becomes a bit mask shared by the console and the full log
 * file.
 */
#include "App/ProgramOptions.h"

#include "Log/ConsoleHandler.h"
#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/Logger.h"
#include "App/QuietLogHandler.h"
#include "App/Version.h"

#include <boost/program_options.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>

namespace po = boost::program_options;

namespace {

po::options_description describeOptions()
{
    po::options_description options("Allowed options", 80, 40);
    // Only debug has a default, so its value can be read without asking whether it was given:
    // absent means 0, a bare -d means 1. The others need a count check first.
    options.add_options()
        ("help,h", "print help")
        ("debug,d", po::value<int>()->default_value(0)->implicit_value(1), "debug mode")
        ("interactive,i", "interactive mode")
        ("echo,e", "echo mode")
        ("quiet,q", "quiet mode")
        ("fifo,f", po::value<std::string>(), "read commands from fifo file")
        ("logdir,l", po::value<std::string>(), "logs directory path")
        ("http-service,s", po::value<int>(), "listen HTTP port")
        ("version,v", "print version")
        ("input-files", po::value<std::vector<std::string>>(), "read commands from files list");
    return options;
}

void addFileHandler(const std::string& path, uint32_t mask)
{
    // The log holds every event, message texts among them: a new file is
    // readable by the robot's user and group only. One that exists keeps
    // the mode the operator gave it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    // The descriptor served only to create the file with its mode; the handler opens the path
    // itself, so a failure here is not reported at this point.
    if (fd >= 0)
        ::close(fd);
    auto handler = std::make_unique<Log::FileHandler>(path.c_str(), true);
    handler->open(path.c_str(), mask, false);
    // Until this release the unique_ptr frees the handler should open throw.
    Log::Logger::addHandler(handler.release());
}

} // namespace

int ProgramOptions::parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    const po::options_description options = describeOptions();
    po::positional_options_description positional;
    // -1 lifts the limit on positional words, so each bare word becomes an input file.
    positional.add("input-files", -1);
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), vm);
        po::notify(vm);
        // Thrown inside the try so that a bad port is reported like a syntax error; 0 and 65535
        // pass, 65536 does not.
        if (vm.count("http-service") && (vm["http-service"].as<int>() < 0 || vm["http-service"].as<int>() > 65535))
            throw po::error("the argument for option '--http-service' is not a TCP port");
    } catch (const std::exception& e) {
        err << "Error parsing command line: " << e.what() << std::endl;
        return 1;
    }
    if (vm.count("help")) {
        out << "Usage: pellquist [options] [file|-]...\n\n" << options << std::endl;
        return 0;
    }
    if (vm.count("version")) {
        printVersion(out);
        return 0;
    }
    debug = vm["debug"].as<int>();
    interactive = vm.count("interactive") != 0;
    echo = vm.count("echo") != 0;
    quiet = vm.count("quiet") != 0;
    if (vm.count("fifo"))
        fifo = vm["fifo"].as<std::string>();
    if (vm.count("logdir"))
        logDir = vm["logdir"].as<std::string>();
    if (vm.count("http-service"))
        httpPort = vm["http-service"].as<int>();
    hasInputFiles = vm.count("input-files") != 0;
    if (hasInputFiles)
        inputFiles = vm["input-files"].as<std::vector<std::string>>();
    return -1;
}

uint32_t ProgramOptions::logMask(int debug)
{
    // The mask is a run of low bits grown until it reaches the threshold: for 16 it goes 1, 3, 7,
    // 15, 31, and for 0x10000 it passes 0xFFFF and stops at 0x1FFFF.
    const uint32_t threshold = debug < 1 ? 16 : debug == 1 ? 0x10000 : debug == 2 ? 0x20000 : 0x40000;
    uint32_t mask = 1;
    while (mask < threshold)
        mask = mask * 2 + 1;
    return mask;
}

void ProgramOptions::setUpLogging() const
{
    Log::Logger* logger = Log::Logger::instance();
    const uint32_t mask = logMask(debug);
    if (!quiet) {
        auto console = std::make_unique<Log::ConsoleHandler>("stderr");
        console->setMask(mask);
        Log::Logger::addHandler(console.release());
    }
    if (!logDir.empty()) {
        addFileHandler(logDir + "/pellquist-all.log", mask);
        addFileHandler(logDir + "/pellquist-error.log", Log::PNC | Log::FLT);
    }
    bool noHandler;
    {
        std::lock_guard<std::mutex> lock(logger->mutex());
        noHandler = logger->handlers().empty();
    }
    if (noHandler)
        Log::Logger::addHandler(new QuietLogHandler());
    Log::Logger::setThreadName("MAIN");
    logger->setSuppressRepeats(false);
}

void printVersion(std::ostream& out)
{
    out << "PELLQUIST version: " << PellquistVersion::kMajor << '.' << PellquistVersion::kMinor << '('
        << PellquistVersion::kKind << ')' << std::endl;
}
