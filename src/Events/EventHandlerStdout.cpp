#include "Events/EventHandlerStdout.h"

#include "Events/Event.h"
#include "Log/Log.h"
#include "Events/RDEvent.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

bool EventHandlerStdout::writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // Someone made the descriptor non-blocking: wait until it takes
            // more, as a blocking descriptor would.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                break;
            continue;
        }
        if (n == 0)
            errno = EIO; // nothing taken and no error: the device is stuck
        break;
    }
    if (length == 0)
        return true;
    LOG(Log::PNC, "Couldn't write to STDOUT : %s", std::strerror(errno));
    return false;
}

void EventHandlerStdout::post(const RefObj::Ptr<Event>& event)
{
    const std::string& line = event->text();
    writeAll(m_fd, line.data(), line.size());
}

void EventHandlerStdout::postRaw(RDEvent& event)
{
    const std::string& header = event.header();
    if (!writeAll(m_fd, header.data(), header.size()))
        return;
    writeAll(m_fd, event.data().data(), event.data().size());
}

void EventHandlerStdout::pumpQueue(uint32_t) {}

void EventHandlerStdout::closeChannel(uint32_t) {}

void EventHandlerStdout::noNewChannels() {}

void EventHandlerStdout::allowNewChannels() {}

std::string EventHandlerStdout::channelList()
{
    return "[]";
}
