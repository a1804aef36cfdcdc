// Parsing and serialising a 4 KiB call-instruction-like document through
// Zorvane::JSON::Value against libfastjson called directly.
#include <string>

#include <benchmark/benchmark.h>
#include <libfastjson/json.h>

#include "json/value.h"

namespace {

constexpr size_t targetSize = 4096;

// ids from the first one up; ids of 20 digits do not fit in 64 bits
std::string makeInstruction(const std::string &firstId = "")
{
    std::string text =
        "{\"url\":\"https://hooks.example.com/deliver?id=12345\",\"maxconnections\":5,"
        "\"headers\":{\"Content-Type\":\"application/json\",\"X-Trace\":\"abc-def\"},\"data\":{\"items\":[";
    for (int i = 0; text.size() < targetSize - 200; ++i) {
        if (i) text += ",";
        text += "{\"id\":" + firstId + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
                "\",\"price\":" + std::to_string(i) + ".25,\"ok\":true,\"tags\":[\"a\",\"b\"]}";
    }
    text += "]},\"results\":[]}";
    return text;
}

const std::string &instruction()
{
    static const std::string text = makeInstruction();
    return text;
}

// the same with every id an integer beyond 64 bits, which the value reads
// as a double that keeps its digits and libfastjson alone clamps
const std::string &longIdInstruction()
{
    static const std::string text = makeInstruction("1234567890123456789");
    return text;
}

size_t discard(void *, const char *, size_t size) { return size; }

class Discard : public Zorvane::JSON::Processor
{
public:
    size_t write(const char *, size_t size) override { return size; }
};

void libraryParseAndDump(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        fjson_tokener *tokener = fjson_tokener_new();
        fjson_object *object = fjson_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
        fjson_tokener_free(tokener);
        benchmark::DoNotOptimize(fjson_object_dump(object, discard, nullptr));
        fjson_object_put(object);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void valueParseAndDump(benchmark::State &state, const std::string &text)
{
    Discard sink;
    for (auto _ : state) {
        auto value = Zorvane::JSON::Value::parse(text);
        benchmark::DoNotOptimize(value.dumpto(sink));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void LibraryParseAndDump(benchmark::State &state) { libraryParseAndDump(state, instruction()); }

void ValueParseAndDump(benchmark::State &state) { valueParseAndDump(state, instruction()); }

// the same with ids beyond 64 bits: the value's careful road against
// libfastjson's clamping one
void LongIdsLibraryParseAndDump(benchmark::State &state) { libraryParseAndDump(state, longIdInstruction()); }

void LongIdsValueParseAndDump(benchmark::State &state) { valueParseAndDump(state, longIdInstruction()); }

// serialising alone, the document parsed once: libfastjson's writer against
// the value's own, which writes strings by their length
void LibraryDump(benchmark::State &state)
{
    const std::string &text = instruction();
    fjson_object *object = fjson_tokener_parse(text.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(fjson_object_dump(object, discard, nullptr));
    fjson_object_put(object);
    state.SetBytesProcessed(state.iterations() * text.size());
}

void ValueDump(benchmark::State &state)
{
    const std::string &text = instruction();
    auto value = Zorvane::JSON::Value::parse(text);
    Discard sink;
    for (auto _ : state) benchmark::DoNotOptimize(value.dumpto(sink));
    state.SetBytesProcessed(state.iterations() * text.size());
}

}

BENCHMARK(LibraryParseAndDump);
BENCHMARK(ValueParseAndDump);
BENCHMARK(LongIdsLibraryParseAndDump);
BENCHMARK(LongIdsValueParseAndDump);
BENCHMARK(LibraryDump);
BENCHMARK(ValueDump);
