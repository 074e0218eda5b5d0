#pragma once
// An event loop on a thread of its own for network tests, with a way to run
// a step on it and wait for the result.
//
//   support::LoopThread loop;
//   auto c = loop.run([&] { return makeConnection(loop.io()); });
//
// Thread: run() and post() from any thread except the loop's own.
// Ownership: the loop stops and joins in its destructor; close the streams
// on it first, so that their aborted completions run before it stops.

#include "ASIO/Processor.h"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace support {

class LoopThread
{
public:
    explicit LoopThread(const char* name = "NET");
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    boost::asio::io_context& io() { return m_processor.m_ioService; }

    // Queues step on the loop.
    void post(std::function<void()> step);

    // Runs step on the loop and returns its result; an exception it throws
    // is raised here.
    template <class Step>
    auto run(Step step) -> std::invoke_result_t<Step>
    {
        using Result = std::invoke_result_t<Step>;
        auto done = std::make_shared<std::promise<Result>>();
        std::future<Result> future = done->get_future();
        post([done, step = std::move(step)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    step();
                    done->set_value();
                } else
                    done->set_value(step());
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

private:
    ASIO::Processor m_processor;
};

} // namespace support
