/*
 * Builds the library's version object on the first call and returns a reference to that same
 * object afterwards.
 */
#include "DVL/LibVersion.h"

#include "ZWT/LibVersion.h"

namespace DVL {

const Utils::Version& libVersion()
{
    static const Utils::Version s_version(0, 110, 0);
    return s_version;
}

void registerLibVersion(Utils::AppVersion& app)
{
    ZWT::registerLibVersion(app);
    app.addLibrary("Lib dvl", libVersion());
}

} // namespace DVL
