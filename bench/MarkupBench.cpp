// Message composition and meta payloads: tag markup to text and style
// records on 64 KiB of dense markup (goal: at least 50 MB/s), and reading
// the attachment and quote meta of 100,000 messages beside parsing the same
// JSON texts into a tree with the project's parser alone (goal: within 2x).
#include "Table.h"

#include "DVL/UI/Attachments/AttachmentMeta.h"
#include "DVL/UI/Chats/Markup.h"
#include "DVL/UI/Chats/MessageMeta.h"
#include "JSON/Object.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Short spans of every kind, one after another, until 64 KiB.
std::string denseMarkup()
{
    static const char* const pieces[] = {
        "Hi <b>all</b>, ", "<i>see</i> ", "<a href='https://example.net/p?q=1'>the page</a> ",
        "<mention uid='4611686018427387904'>Ann</mention> ", "<u>now</u> &amp; ", "<code lang='cpp'>x+1</code> ",
        "<h1>T</h1><h2>S</h2><h3>s</h3> ", "caf\xC3\xA9 &lt;3&gt; ",
    };
    std::string out;
    for (size_t i = 0; out.size() < 64 * 1024; ++i)
        out += pieces[i % (sizeof pieces / sizeof pieces[0])];
    return out;
}

// The metas of 100,000 messages: attachment sets of one to three files and
// replies quoting a message with files.
std::vector<std::string> metas()
{
    std::vector<std::string> out;
    out.reserve(100000);
    for (unsigned i = 0; i < 100000; ++i) {
        std::string meta;
        if (i % 2 == 0) {
            meta = R"({"type":"attachment","atype":"image","device":"robot-)" + std::to_string(i % 7) + R"(","items":[)";
            for (unsigned f = 0; f <= i % 3; ++f)
                meta += std::string(f ? "," : "") + R"({"status":"ready","name":"photo_)" + std::to_string(i) +
                        R"(.jpg","size":204800,"width":1280,"height":960,"sid":"s)" + std::to_string(i * 3 + f) +
                        R"(","publishURI":"https://files.example/p/)" + std::to_string(i) +
                        R"(","preview":{"sid":"p)" + std::to_string(i) + R"(","size":4096,"width":128,"height":96}})";
            meta += "]}";
        } else {
            meta = R"({"type":"quote","sentTS":7301444403200000)" + std::to_string(i) + R"(,"fromUID":)" +
                   std::to_string(1000 + i % 50) + R"(,"fromName":"User )" + std::to_string(i % 50) +
                   R"(","quoted":{"meta":{"files":[{"status":"ready","name":"doc.pdf","size":1000,"sid":"q)" +
                   std::to_string(i) + R"("}]}}})";
        }
        out.push_back(std::move(meta));
    }
    return out;
}

const std::vector<std::string>& sharedMetas()
{
    static const std::vector<std::string> texts = metas();
    return texts;
}

void BM_MarkupParse_Own(benchmark::State& state)
{
    const std::string markup = denseMarkup();
    for (auto _ : state) {
        DVL::UI::StyledText out;
        benchmark::DoNotOptimize(out.parseMarkup(markup));
        benchmark::DoNotOptimize(out.styles().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(markup.size()));
    bench::atLeast(state, "bytes_per_second", 50e6);
}
BENCHMARK(BM_MarkupParse_Own);

void BM_MetaRead_Own(benchmark::State& state)
{
    const auto& texts = sharedMetas();
    for (auto _ : state) {
        size_t items = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            DVL::UI::MessageFields message;
            message.meta = texts[i];
            message.metaType = i % 2 == 0 ? DVL::UI::MetaAttachment : DVL::UI::MetaQuote;
            const DVL::UI::AttachmentMessage attachments(message);
            items += attachments.items.size() + attachments.quotedItems.size();
            if (message.metaType == DVL::UI::MetaQuote) {
                const DVL::UI::QuoteMessage quote(message);
                items += quote.fromUID != 0;
            }
        }
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
    bench::goal(state, "ParserAlone", 2.0);
}
BENCHMARK(BM_MetaRead_Own)->Unit(benchmark::kMillisecond);

// The same texts, each parsed into a tree once and nothing read from it.
void BM_MetaRead_ParserAlone(benchmark::State& state)
{
    const auto& texts = sharedMetas();
    for (auto _ : state) {
        size_t members = 0;
        for (const std::string& text : texts) {
            JSON::Object tree;
            tree.parse(text);
            members += tree.size();
        }
        benchmark::DoNotOptimize(members);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_MetaRead_ParserAlone)->Unit(benchmark::kMillisecond);

} // namespace
