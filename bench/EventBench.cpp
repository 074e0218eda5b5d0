// The cost of one event from construction to the file: build a call event
// with two headers and a short body, post it through the events processor
// and its standard-output handler (one write per line), beside a plain loop
// that writes the same line with one write each time.

#include "Event.h"
#include "EventsProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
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

void BM_EventPostToFile(benchmark::State& state)
{
    BenchFile file;
    EventsProcessor events(file.fd());
    uint64_t i = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        RefObj::Ptr<Event> e = buildEvent(4242);
        Event::post(e);
        bytes += e->text().size();
        file.rewindSometimes(++i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EventPostToFile);

// The floor: the same finished line, written with one write per event.
void BM_PlainWriteToFile(benchmark::State& state)
{
    BenchFile file;
    RefObj::Ptr<Event> e = buildEvent(4242);
    e->finish();
    const std::string line = e->text();
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(file.fd(), line.data(), line.size()));
        file.rewindSometimes(++i);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PlainWriteToFile);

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
