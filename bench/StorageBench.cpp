// Attachment transfers of 100 MB on loopback, beside curl doing the same in
// the same run:
// - upload: the storage uploader (STQ7V::SCUploader, a multipart POST read
//   from disk piece by piece) to the storage stand-in, against curl -F with
//   the same two parts to the same stand-in;
//   its form's preparation alone (opening the file and choosing a boundary
//   that the file does not hold, which reads the whole file once) shows
//   what of the upload's time goes before the first byte is sent;
// - download: the storage downloader (STQ7V::SCDownloader, the body written
//   to a file as it arrives) from nginx, against curl -o.
// Ours is timed from the start to the final state; curl's side is curl's
// own total time of the transfer (its process start left out). Goal: at
// least 0.8 of curl's throughput (a cost at most 1.25 times curl's).
//
// Memory: the growth of the peak resident size while one transfer runs, in
// a fresh process (bench::FreshProcess); a transfer that held the file would
// grow by 100 MB. Limit: 16 MB.
//
// The file, nginx and the stand-in live as long as the run; the peers that
// cannot be had skip their benchmarks.
#include "FreshProcess.h"
#include "Table.h"

#include "ASIO/TargetAddressPolicy.h"
#include "Protocols/HTTP/MultipartFormData.h"
#include "STQ7V/SCDownloader.h"
#include "STQ7V/SCUploader.h"
#include "support/ChildProcess.h"
#include "support/NginxPeer.h"
#include "support/StoragePeer.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr size_t kFileSize = 100u << 20;
constexpr double kMemoryLimitKb = 16 * 1024;
const char* const kToken = "bench-token";

class Peers
{
public:
    static Peers& get()
    {
        static Peers peers;
        return peers;
    }
    const std::string& failure() const { return m_failure; }
    std::string file() const { return m_dir.path("big.bin"); }
    std::string target() const { return m_dir.path("down.bin"); }
    std::string downloadURL() const { return m_nginx->url("/big.bin"); }
    std::string storageURL() const { return m_storage->storageURL(); }

private:
    Peers()
    {
        support::runShell("head -c " + std::to_string(kFileSize) + " /dev/urandom > " + file(), nullptr, 120);
        try {
            m_storage = std::make_unique<support::StoragePeer>();
            m_nginx = std::make_unique<support::NginxPeer>();
            support::runShell("ln -f " + file() + " " + m_nginx->root() + "/big.bin || cp " + file() + " " +
                                  m_nginx->root() + "/big.bin",
                              nullptr, 120);
        } catch (const std::exception& e) {
            m_failure = std::string("no peer: ") + e.what();
        }
    }

    support::TempDir m_dir;
    std::unique_ptr<support::StoragePeer> m_storage;
    std::unique_ptr<support::NginxPeer> m_nginx;
    std::string m_failure;
};

bool peersOrSkip(benchmark::State& state)
{
    const Peers& peers = Peers::get();
    if (peers.failure().empty())
        return true;
    state.SkipWithError(peers.failure().c_str());
    return false;
}

STQ7V::StorageInfo storageInfo()
{
    STQ7V::StorageInfo info;
    info.url = Peers::get().storageURL();
    info.containerSid = "bench";
    info.authString = kToken;
    return info;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One upload to its end; true when the service has the file.
bool uploadOnce()
{
    boost::asio::io_context io;
    RefObj::Ptr<STQ7V::SCUploader> upload(new STQ7V::SCUploader(io, storageInfo()));
    upload->start(Peers::get().file(), "big.bin");
    io.run();
    return upload->uploadState() == STQ7V::SCUploader::DONE;
}

// One download to its end; true when the file holds every byte.
bool downloadOnce()
{
    boost::asio::io_context io;
    RefObj::Ptr<STQ7V::SCDownloader> download(new STQ7V::SCDownloader(io, storageInfo()));
    download->startByURL(Peers::get().target(), Peers::get().downloadURL());
    io.run();
    return download->downloadState() == STQ7V::SCDownloader::DONE && download->bytesInFile() == kFileSize;
}

// curl's transfer time (seconds) and byte count for the arguments.
bool curlOnce(const std::string& args, const char* sizeVariable, double& seconds)
{
    std::string text;
    support::runShell(std::string("curl -s -w \"%{time_total} %{") + sizeVariable + "}\" " + args, &text, 120);
    std::istringstream out(text.substr(text.find_last_of('\n') + 1));
    uint64_t size = 0;
    out >> seconds >> size;
    return size >= kFileSize && seconds > 0;
}

// curl's transfers as the benchmark's iterations (manual time).
void timeCurl(benchmark::State& state, const std::string& args, const char* sizeVariable)
{
    for (auto _ : state) {
        double seconds = 0;
        if (!curlOnce(args, sizeVariable, seconds)) {
            state.SkipWithError("curl failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The loopback peers are local targets; the benchmark lets them pass.
struct LocalTargets
{
    LocalTargets() { ASIO::TargetAddressPolicy::allowLocalTargets(true); }
    ~LocalTargets() { ASIO::TargetAddressPolicy::allowLocalTargets(false); }
};

void BM_StorageUpload_Own(benchmark::State& state)
{
    if (!peersOrSkip(state))
        return;
    for (auto _ : state) {
        if (!uploadOnce()) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    bench::goal(state, "Curl", 1.25);
}
BENCHMARK(BM_StorageUpload_Own)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageUpload_Curl(benchmark::State& state)
{
    if (!peersOrSkip(state))
        return;
    // No "Expect: 100-continue": the stand-in (as ours) sends the body at
    // once, and curl would wait a second for a 100 first.
    const std::string args = "-o /dev/null -H 'Expect:' -H 'Authorization: Bearer " + std::string(kToken) + "' -F 'data=@" +
                             Peers::get().file() + ";type=application/octet-stream' -F 'file_object=" +
                             R"({"name":"big.bin","container_sid":"bench","lifecycle_action":"delete","lifecycle_ttl":31536000})" +
                             ";type=application/json; charset=utf-8' " + Peers::get().storageURL() + "/files";
    timeCurl(state, args, "size_upload");
}
BENCHMARK(BM_StorageUpload_Curl)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StorageUpload_FormPrepare(benchmark::State& state)
{
    if (!peersOrSkip(state))
        return;
    for (auto _ : state) {
        Protocols::HTTP::MultipartFormData form;
        form.addFilePart("data", Peers::get().file(), "big.bin", "");
        form.addStringPart(R"({"name":"big.bin"})", "file_object", "application/json; charset=utf-8");
        if (form.prepare() <= static_cast<int64_t>(kFileSize)) {
            state.SkipWithError("prepare failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_StorageUpload_FormPrepare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageDownload_Own(benchmark::State& state)
{
    if (!peersOrSkip(state))
        return;
    LocalTargets local;
    for (auto _ : state) {
        if (!downloadOnce()) {
            state.SkipWithError("download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    bench::goal(state, "Curl", 1.25);
}
BENCHMARK(BM_StorageDownload_Own)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StorageDownload_Curl(benchmark::State& state)
{
    if (!peersOrSkip(state))
        return;
    timeCurl(state, "-o " + Peers::get().target() + " " + Peers::get().downloadURL(), "size_download");
}
BENCHMARK(BM_StorageDownload_Curl)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peak resident size's growth over one transfer (fresh process).
void BM_StorageTransferMemory(benchmark::State& state)
{
    const bool upload = state.range(0) == 0;
    bench::FreshProcess fresh(state, "BM_StorageTransferMemory/" + std::to_string(state.range(0)));
    if (!fresh.measuresHere())
        return;
    if (!peersOrSkip(state))
        return;
    LocalTargets local;
    double growth = 0;
    for (auto _ : state) {
        const long before = peakRssKb();
        if (!(upload ? uploadOnce() : downloadOnce())) {
            state.SkipWithError("transfer failed");
            break;
        }
        growth = double(peakRssKb() - before);
    }
    state.SetLabel(upload ? "upload" : "download");
    state.counters["rss_growth_kb"] = growth;
    bench::atMost(state, "rss_growth_kb", kMemoryLimitKb);
}
BENCHMARK(BM_StorageTransferMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
