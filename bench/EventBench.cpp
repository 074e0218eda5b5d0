// The cost of one event from construction to the output: build a call event
// with two headers and a short body, post it through the events processor
// and its standard-output handler (one write per line), beside a plain loop
// that writes the same line with one write each time. The output is a file,
// or a pipe whose reader drains it as a consumer reads standard output.

#include "Events/Event.h"
#include "DrainedPipe.h"
#include "Events/EventsProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kBody = "Recording chunk 17 of call 4242 written to /var/lib/robot/rec/4242.g722";

// A temporary file, rewound now and then so that it stays small.
class BenchFile
{
public:
    BenchFile()
    {
        char path[] = "/tmp/eventbenchXXXXXX";
        m_fd = ::mkstemp(path);
        ::unlink(path);
    }
    ~BenchFile() { ::close(m_fd); }
    int fd() const { return m_fd; }
    void rewindSometimes(uint64_t i) const
    {
        if ((i & 0xFFFF) == 0)
            (void)::lseek(m_fd, 0, SEEK_SET);
    }

private:
    int m_fd = -1;
};

RefObj::Ptr<Event> buildEvent(uint32_t callId)
{
    RefObj::Ptr<Event> e(new CallEvent(EventType::RecordingChunk, callId));
    e->addHeader("File", "/var/lib/robot/rec/4242.g722");
    e->addHeaderU64("Chunk", 17);
    e->setBody(kBody);
    return e;
}

// Events to the output: built and posted through the events processor, or,
// as the floor, the same finished line written with one write per event.
using bench::DrainedPipe;

template <class Output>
void writeEvents(benchmark::State& state, bool plainWrites)
{
    Output output;
    if (output.fd() < 0) {
        state.SkipWithError("no output");
        return;
    }
    EventsProcessor events(output.fd());
    RefObj::Ptr<Event> finished = buildEvent(4242);
    finished->finish();
    const std::string line = finished->text();
    uint64_t i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        if (plainWrites) {
            benchmark::DoNotOptimize(::write(output.fd(), line.data(), line.size()));
            bytes += line.size();
        } else {
            RefObj::Ptr<Event> e = buildEvent(4242);
            Event::post(e);
            bytes += e->text().size();
        }
        output.rewindSometimes(++i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_EventToFile_Own(benchmark::State& state)
{
    writeEvents<BenchFile>(state, false);
}
BENCHMARK(BM_EventToFile_Own);

void BM_EventToFile_PlainWrite(benchmark::State& state)
{
    writeEvents<BenchFile>(state, true);
}
BENCHMARK(BM_EventToFile_PlainWrite);

void BM_EventToPipe_Own(benchmark::State& state)
{
    writeEvents<DrainedPipe>(state, false);
}
BENCHMARK(BM_EventToPipe_Own)->UseRealTime();

void BM_EventToPipe_PlainWrite(benchmark::State& state)
{
    writeEvents<DrainedPipe>(state, true);
}
BENCHMARK(BM_EventToPipe_PlainWrite)->UseRealTime();

// Building alone, to show what the event costs beside the system call.
void BM_EventBuild(benchmark::State& state)
{
    for (auto _ : state) {
        RefObj::Ptr<Event> e = buildEvent(4242);
        e->finish();
        benchmark::DoNotOptimize(e->text().data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventBuild);

} // namespace
