// JSON parse-into-tree and write speed against RapidJSON (DOM) and nlohmann,
// on an event-sized document (~250 bytes), a 10 KB and a 1 MB document.
// Our tree keeps numbers as text: the like-for-like peer is RapidJSON with
// its numbers-as-strings flag (RapidJSONStrings); RapidJSON and nlohmann
// converting numbers are shown beside it. Every writer appends to an output
// buffer that it reuses. The other libraries are used here only, to measure
// against.
#include "Table.h"

#include "JSON/Object.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>

namespace {

// One chat-message event as the robot writes it.
std::string event(unsigned i)
{
    char buf[512];
    snprintf(buf, sizeof buf,
             "{\"Event\":\"ChatMessage\",\"ChanID\":%u,\"ChatID\":\"0A1B2C3D4E5F60718293A4B5C6D7%04X\","
             "\"MsgId\":73123456789%05u,\"MsgOID\":%u,\"Persona\":0,\"FromUID\":\"4611686018427%06u\","
             "\"Text\":\"Meeting moved to room %u \\u2013 see \\\"agenda\\\"\\n\",\"Wait\":false,"
             "\"Flags\":[1,2,%u],\"Meta\":null}",
             i % 7, i & 0xFFFF, i % 100000, i, i % 1000000, i, i % 9);
    return buf;
}

// Events and contact-like records with nested arrays, until size bytes.
std::string document(size_t size)
{
    std::string out = "{\"events\":[";
    unsigned i = 0;
    while (out.size() < size / 2) {
        if (i)
            out += ',';
        out += event(i++);
    }
    out += "],\"contacts\":[";
    for (unsigned j = 0; out.size() < size - 200; ++j) {
        char buf[512];
        snprintf(buf, sizeof buf,
                 "%s{\"name\":\"Contact %u\",\"verified\":%s,\"score\":%u.%02u,\"phone_numbers\":"
                 "[{\"country\":\"DE\",\"e164\":\"4930%07u\"},{\"e164\":\"1555%07u\",\"label\":\"work\"}],"
                 "\"avatar\":\"https://cdn.example/a/%u.png\"}",
                 j ? "," : "", j, j % 2 ? "true" : "false", j % 100, j % 97, j, j * 3, j);
        out += buf;
    }
    out += "],\"total\":";
    out += std::to_string(i);
    out += '}';
    return out;
}

const std::string& text(int which)
{
    static const std::string texts[] = {event(42), document(10 * 1024), document(1024 * 1024)};
    return texts[which];
}

void setup(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text(static_cast<int>(state.range(0))).size()));
    state.SetLabel(std::to_string(text(static_cast<int>(state.range(0))).size()) + " bytes");
}

void BM_JsonParse_Own(benchmark::State& state)
{
    const std::string& in = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        JSON::Object o;
        o.parse(Utils::EString(in));
        benchmark::DoNotOptimize(o);
    }
    setup(state);
    if (state.range(0) == 2)
        bench::goal(state, "RapidJSONStrings", 1.5);
}

template <unsigned Flags>
void parseRapidJSON(benchmark::State& state)
{
    const std::string& in = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse<Flags>(in.data(), in.size());
        benchmark::DoNotOptimize(d);
    }
    setup(state);
}

void BM_JsonParse_RapidJSON(benchmark::State& state)
{
    parseRapidJSON<rapidjson::kParseDefaultFlags>(state);
}

void BM_JsonParse_RapidJSONStrings(benchmark::State& state)
{
    parseRapidJSON<rapidjson::kParseNumbersAsStringsFlag>(state);
}

void BM_JsonParse_Nlohmann(benchmark::State& state)
{
    const std::string& in = text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(in);
        benchmark::DoNotOptimize(j);
    }
    setup(state);
}

void BM_JsonWrite_Own(benchmark::State& state)
{
    JSON::Object o;
    o.parse(Utils::EString(text(static_cast<int>(state.range(0)))));
    std::string out;
    for (auto _ : state) {
        out.clear();
        o.write(out);
        benchmark::DoNotOptimize(out.data());
    }
    setup(state);
}

void BM_JsonWrite_RapidJSON(benchmark::State& state)
{
    const std::string& in = text(static_cast<int>(state.range(0)));
    rapidjson::Document d;
    d.Parse(in.data(), in.size());
    rapidjson::StringBuffer buffer;
    for (auto _ : state) {
        buffer.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    setup(state);
}

void BM_JsonWrite_Nlohmann(benchmark::State& state)
{
    const nlohmann::json j = nlohmann::json::parse(text(static_cast<int>(state.range(0))));
    std::string out;
    for (auto _ : state) {
        // What dump() does, into a string that keeps its capacity.
        out.clear();
        nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char>(out), ' ');
        writer.dump(j, false, false, 0);
        benchmark::DoNotOptimize(out.data());
    }
    setup(state);
}

// 0: event, 1: 10 KB, 2: 1 MB
BENCHMARK(BM_JsonParse_Own)->DenseRange(0, 2);
BENCHMARK(BM_JsonParse_RapidJSONStrings)->DenseRange(0, 2);
BENCHMARK(BM_JsonParse_RapidJSON)->DenseRange(0, 2);
BENCHMARK(BM_JsonParse_Nlohmann)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_Own)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_RapidJSON)->DenseRange(0, 2);
BENCHMARK(BM_JsonWrite_Nlohmann)->DenseRange(0, 2);

} // namespace
