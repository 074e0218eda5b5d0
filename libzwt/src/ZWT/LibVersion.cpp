/*
 * Keeps one version object, built on first use, and registers it after the common library's.
 */
#include "ZWT/LibVersion.h"

namespace ZWT {

const Utils::Version& libVersion()
{
    static const Utils::Version s_version(0, 52, 0);
    return s_version;
}

void registerLibVersion(Utils::AppVersion& app)
{
    Utils::addCommonLibVersion(app);
    app.addLibrary("Lib zwt64", libVersion());
}

} // namespace ZWT
