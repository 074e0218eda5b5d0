#pragma once
// A pipe whose reader thread drains it into a buffer of 64 KB until the
// writing end closes: the output of a consumer that reads standard output as
// fast as it comes. It counts the lines it read.
//
// Thread: the owner's; the reader thread is the object's own.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unistd.h>

namespace bench {

class DrainedPipe
{
public:
    DrainedPipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0)
            return;
        m_fd = ends[1];
        m_reader = std::thread([this, fd = ends[0]] {
            std::string buffer(65536, '\0');
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                uint64_t lines = 0;
                for (ssize_t i = 0; i < n; ++i)
                    lines += buffer[static_cast<size_t>(i)] == '\n';
                m_lines.fetch_add(lines, std::memory_order_release);
            }
            ::close(fd);
        });
    }
    ~DrainedPipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_reader.joinable())
            m_reader.join();
    }
    DrainedPipe(const DrainedPipe&) = delete;
    DrainedPipe& operator=(const DrainedPipe&) = delete;
    // The writing end.
    int fd() const { return m_fd; }
    void rewindSometimes(uint64_t) const {}
    // Lines read so far. Thread: any.
    uint64_t lines() const { return m_lines.load(std::memory_order_acquire); }

private:
    int m_fd = -1;
    std::atomic<uint64_t> m_lines{0};
    std::thread m_reader;
};

} // namespace bench
