#pragma once
// Utils::AppVersion: an application's version and the versions of the
// libraries it is built from, in the order they were added.
//
// Each library offers a registration function that adds its record; those
// that stand on the common library call addCommonLibVersion first.
//
// Thread: the owner's.

#include "Utils/Version.h"

#include <string>
#include <vector>

namespace Utils {

class AppVersion : public Version
{
public:
    struct Library
    {
        std::string name;
        Version version;
    };

    AppVersion(std::string name, int32_t major, int32_t minor, int32_t build)
        : Version(major, minor, build), m_name(std::move(name))
    {
    }

    const std::string& name() const noexcept { return m_name; }
    const std::vector<Library>& libraries() const noexcept { return m_libraries; }

    // Appends (name, version) unless a library of exactly this name is listed:
    // the first registration of a name wins.
    void addLibrary(const char* name, const Version& version);

private:
    std::string m_name;
    std::vector<Library> m_libraries;
};

// Adds the common library's version under "Lib common".
void addCommonLibVersion(AppVersion& app);

} // namespace Utils
