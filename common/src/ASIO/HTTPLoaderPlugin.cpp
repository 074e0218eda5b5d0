/*
 * Defines the plug-in interface's virtual destructor out of line, in one unit.
 */
#include "ASIO/HTTPLoaderPlugin.h"

namespace ASIO {

HTTPLoaderPlugin::~HTTPLoaderPlugin() = default;

} // namespace ASIO
