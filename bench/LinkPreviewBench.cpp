// The link-preview scan of a page head: og tags and the title read from
// 64 KiB of dense head markup (meta, link, script and style tags, the og
// tags last), beside a plain scan of the same bytes for "</head>" that
// memchr drives (goal: within 3x of it).
#include "Table.h"

#include "DVL/UI/Chats/OGMetaParser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// A head as large sites write them, grown to 64 KiB, with the preview's
// tags at its end so that both scans cross all of it.
const std::string& pageHead()
{
    static const std::string page = [] {
        static const char* const pieces[] = {
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
            "<link rel=\"stylesheet\" href=\"/static/css/app.3f2a1c.css\" media=\"all\">\n",
            "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\n",
            "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":\"NewsArticle\","
            "\"headline\":\"A headline of some length\",\"datePublished\":\"2024-05-01T10:00:00Z\"}</script>\n",
            "<link rel=\"preload\" as=\"font\" href=\"/fonts/sans.woff2\" crossorigin>\n",
            "<style>.nav{display:flex;gap:8px}.nav a{color:#333;text-decoration:none}</style>\n",
            "<meta name=\"twitter:card\" content=\"summary_large_image\">\n",
        };
        std::string out = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">\n";
        const std::string tail =
            "<title>The page &amp; its title</title>\n"
            "<meta property=\"og:title\" content=\"The og title &#8212; with a dash\">\n"
            "<meta property=\"og:description\" content=\"A description of the page, a sentence or two long.\">\n"
            "<meta property=\"og:image\" content=\"https://img.example/p/1200x630/cover.jpg\">\n"
            "</head><body>";
        for (size_t i = 0; out.size() + tail.size() < 64 * 1024; ++i)
            out += pieces[i % (sizeof pieces / sizeof pieces[0])];
        return out + tail;
    }();
    return page;
}

void BM_PreviewHead_Own(benchmark::State& state)
{
    const std::string& page = pageHead();
    for (auto _ : state) {
        DVL::UI::OGMetaParser parser;
        parser.parsePage(page.data(), page.size());
        benchmark::DoNotOptimize(parser.title.data());
        benchmark::DoNotOptimize(parser.image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    bench::goal(state, "HeadScan", 3.0);
}
BENCHMARK(BM_PreviewHead_Own);

// Where "</head>" is: memchr to each "<", then a compare.
void BM_PreviewHead_HeadScan(benchmark::State& state)
{
    const std::string& page = pageHead();
    for (auto _ : state) {
        const char* p = page.data();
        const char* const end = p + page.size();
        const char* found = nullptr;
        while (!found && p < end) {
            const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (!lt)
                break;
            if (end - lt >= 7 && std::memcmp(lt, "</head>", 7) == 0)
                found = lt;
            p = lt + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pageHead().size()));
}
BENCHMARK(BM_PreviewHead_HeadScan);

} // namespace
