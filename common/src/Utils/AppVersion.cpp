/*
 * Keeps an application's library list free of duplicate names by searching it before each append;
 * the common library registers its own version, 1.50.0, through that same path.
 */
#include "Utils/AppVersion.h"

#include <algorithm>

namespace Utils {

namespace {

const Version& commonLibVersion()
{
    static const Version s_version(1, 50, 0);
    return s_version;
}

} // namespace

void AppVersion::addLibrary(const char* name, const Version& version)
{
    const bool listed = std::any_of(m_libraries.begin(), m_libraries.end(),
                                    [name](const Library& lib) { return lib.name == name; });
    if (!listed)
        m_libraries.push_back(Library{name, version});
}

void addCommonLibVersion(AppVersion& app)
{
    app.addLibrary("Lib common", commonLibVersion());
}

} // namespace Utils
