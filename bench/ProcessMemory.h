#pragma once
// The resident memory of another process, for the benchmarks that run the
// built program.
//
// Thread: any.

#include <fstream>
#include <string>

namespace bench {

// The process's resident memory in bytes (VmRSS), 0 when unreadable.
inline double residentBytes(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

} // namespace bench
