// Start-up detection of the address this host offers its media on.

#include "HGW/AConfCall.h"

#include "Log/Log.h"
#include "Utils/SOM.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

namespace HGW {

std::string localIpAddress = "127.0.0.1";

namespace {

// Any address behind the default route serves: connecting a UDP socket sends
// nothing, it only has the system pick the outgoing interface. This one is
// reserved for documentation (RFC 5737), so nothing could ever reach a host.
constexpr const char* kOutsideAddress = "192.0.2.1";
constexpr unsigned short kOutsidePort = 443;

} // namespace

void detectLocalIp()
{
    using boost::asio::ip::udp;
    try {
        boost::asio::io_context io;
        udp::socket socket(io, udp::v4());
        socket.connect(udp::endpoint(boost::asio::ip::make_address_v4(kOutsideAddress), kOutsidePort));
        localIpAddress = socket.local_endpoint().address().to_v4().to_string();
        LOG(Log::INF, "Local IP adress is [%s]", localIpAddress.c_str());
    } catch (const std::exception& e) {
        LOG(Log::FLT, "Fail detect local IP address: %s", e.what());
    }
}

namespace {
const int s_registered = Utils::SOM::addFunction(&detectLocalIp, 50);
} // namespace

} // namespace HGW
