#pragma once
// CommandInput: the stream buffer the interpreter reads a command source
// through (a file, the FIFO, standard input). Each read first waits until
// the descriptor has input, or until a stop is requested, which ends the
// input at once: a stop signal is never left waiting behind an idle pipe
// or terminal. The end of the input is kept: once read, later reads end
// at once too (standard input is read by "-" and then by -i).
//
//   CommandInput input(fd, flow, true);   // closes fd when it goes
//   std::istream in(&input);
//   flow.processStream(in, echo, false);
//
// Thread: main. Ownership: the caller's; the interpreter must outlive it.

#include <array>
#include <streambuf>

class FlowProcessor;

class CommandInput : public std::streambuf
{
public:
    CommandInput(int fd, const FlowProcessor& flow, bool closeFd);
    ~CommandInput() override;
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

protected:
    int_type underflow() override;

private:
    const int m_fd;
    const FlowProcessor& m_flow;
    const bool m_closeFd;
    bool m_ended = false;
    std::array<char, 4096> m_buffer{};
};
