// vestrel_sweep: each road an instruction takes through vestrel's own
// classes, in process, at two sizes of each shape of instruction, with its
// CPU time and the peak memory it added. A road whose cost is in
// proportion to the instruction shows a ratio near 4 between 4 MB and
// 1 MB; a product of two sizes shows 16 or more.
//
//   vestrel_sweep [--size MB] [--shape NAME] [--road NAME] [--pairs N]
//
// Each (shape, size, road) runs in a process of its own: the input is made
// and read there, the peak is reset (/proc/self/clear_refs), then the road
// runs alone, once untimed and then for at least 0.2 s of CPU, whose
// average per run is told. The two sizes run in turn N times (3 by
// default), so that a load that comes and goes weighs on both: the figures
// told are the medians, and the ratio the median of the pairs' ratios.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../mail/in_child.h"
#include "json/value.h"
#include "vestrel/digest.h"
#include "vestrel/instruction.h"
#include "vestrel/key_directory.h"
#include "vestrel/request_body.h"
#include "vestrel/signature.h"
#include "vestrel/signing_key.h"

using Zorvane::JSON::Value;

namespace {

constexpr size_t megabyte = 1000000;
// the form bodies vestrel makes at most by default (max-form-body)
constexpr size_t formLimit = size_t(64) << 20;

// an instruction of about size bytes of one shape
using Shape = std::string (*)(size_t size);

std::string wrapped(const std::string &data) { return R"({"url": "http://127.0.0.2/hook", "data": )" + data + "}"; }

// numbers of seven digits: the reader takes at most a million values, a 4 MB array of zeros holds two
constexpr const char *number = "1234567";

// a name of half the size, repeated by as many numbers as the other half holds
std::string longNames(size_t size)
{
    std::string data = R"({")" + std::string(size / 2, 'n') + R"(": [0)";
    while (data.size() < size) data += std::string(",") + number;
    return wrapped(data + "]}");
}

std::string valueDense(size_t size)
{
    std::string data = R"({"a": [0)";
    while (data.size() < size) data += std::string(",") + number;
    return wrapped(data + "]}");
}

// elements nested 28 deep (the reader takes 32 levels), beside each other
std::string deep(size_t size)
{
    constexpr size_t depth = 28;
    const std::string element = std::string(depth, '[') + '"' + std::string(100, 's') + '"' + std::string(depth, ']');
    std::string data = R"({"a": [)" + element;
    while (data.size() < size) data += "," + element;
    return wrapped(data + "]}");
}

std::string manyMembers(size_t size)
{
    std::string data = "{";
    for (size_t i = 0; data.size() < size; ++i) data += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    data.back() = '}';
    return wrapped(data);
}

// a string whose every byte the form encodes as three
std::string longString(size_t size) { return wrapped(R"({"s": ")" + std::string(size, '/') + R"("})"); }

// headers that are all signed
std::string manyHeaders(size_t size)
{
    std::string headers = "{";
    for (size_t i = 0; headers.size() < size; ++i) headers += "\"X-h" + std::to_string(i) + "\": \"value\",";
    headers.back() = '}';
    return R"({"url": "http://127.0.0.2/hook", "data": {"a": 1}, "headers": )" + headers + "}";
}

struct NamedShape
{
    const char *name;
    Shape make;
};

constexpr NamedShape shapes[] = {
    {"long-names", longNames}, {"value-dense", valueDense}, {"deep", deep},
    {"members", manyMembers},  {"long-string", longString}, {"headers", manyHeaders},
};

// what one road costs
struct Cost
{
    double cpu = -1;
    long peakKilobytes = 0;
    // bytes of what the road made (a body, a text), or 0
    size_t made = 0;
};

class NoParent : public Instruction::Parent
{
    void onProcessed(const std::shared_ptr<const PublishedText> &, bool,
                     const std::shared_ptr<Instruction::Settlement> &) override
    {}
    void onDestructed(unsigned long) override {}
    void onRequeued(unsigned long) override {}
};

// the key the signing road signs with, made once by the openssl program
std::string keyFile()
{
    static const std::string path = [] {
        std::string file = "/tmp/vestrel_sweep_" + std::to_string(getpid()) + ".key";
        std::string command = "openssl genrsa -out " + file + " 2048 2>/dev/null";
        return std::system(command.c_str()) == 0 ? file : std::string();
    }();
    return path;
}

using Road = std::function<size_t(const std::string &text, const Value &message)>;

// made before the processes fork, so that no road pays for reading it
const SigningKey &signingKey()
{
    static SigningKey key("sweep", keyFile());
    return key;
}

size_t signRoad(const std::string &, const Value &message)
{
    const SigningKey &key = signingKey();
    std::string contentType;
    const RequestBody::Size size = RequestBody::measure(message);
    const std::string body =
        size.passes(formLimit) ? std::string() : RequestBody::build(message, contentType, size.bytes);
    Digest digest(body.data(), body.size());
    Signature signature(key);
    signature.add("Digest", digest.value());
    NoParent parent;
    KeyDirectory keys("/nonexistent");
    Instruction instruction(&parent, message, 1, keys);
    instruction.headers([&](const char *name, const char *value) { signature.add(name, std::string(value)); });
    return signature.value().size();
}

struct NamedRoad
{
    const char *name;
    Road run;
};

const NamedRoad roads[] = {
    {"parse", [](const std::string &text, const Value &) { return Value::parse(text).size(); }},
    {"measure", [](const std::string &, const Value &message) { return RequestBody::measure(message).bytes; }},
    {"build",
     [](const std::string &, const Value &message) {
         const RequestBody::Size size = RequestBody::measure(message);
         // past the bound the body is never made: the instruction ends in a failure result
         if (size.passes(formLimit)) return size_t(0);
         std::string contentType;
         return RequestBody::build(message, contentType, size.bytes).size();
     }},
    {"sign", signRoad},
    {"result",
     [](const std::string &, const Value &message) {
         Value result(Zorvane::JSON::Type::Object);
         result.set("error", Value("a failure"));
         message["results"].append(result);
         return message.json().size();
     }},
};

void resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// CPU seconds a road is run for at least, so that a short one is timed over many runs
constexpr double leastCpu = 0.2;

Cost measureRoad(Shape shape, size_t size, const Road &road)
{
    return Bench::inChild<Cost>([&] {
        const std::string text = shape(size);
        Value message = Value::parse(text);
        // a shape the reader refuses is a shape no road sees
        if (message.isNull()) return Cost{};
        if (!message.has("results")) message.set("results", Value(Zorvane::JSON::Type::Array));
        resetPeak();
        const long before = Bench::statusKilobytes("VmRSS:");
        // once untimed: the first touch of fresh pages would weigh on the one timed run of a long road
        // and not on the many of a short one
        Cost cost;
        cost.made = road(text, message);
        const double start = Bench::processCpu();
        size_t runs = 0;
        do {
            cost.made = road(text, message);
            ++runs;
        } while (Bench::processCpu() - start < leastCpu);
        cost.cpu = (Bench::processCpu() - start) / double(runs);
        cost.peakKilobytes = Bench::statusKilobytes("VmHWM:") - before;
        return cost;
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// a road at the smaller size and at four times it, pairs times in turn
struct PairedCost
{
    Cost one, four;
    double cpuRatio = 0;
};

PairedCost measurePairs(const NamedShape &shape, size_t small, const Road &road, size_t pairs)
{
    std::vector<double> ones, fours, ratios;
    PairedCost paired;
    for (size_t pair = 0; pair < pairs; ++pair) {
        paired.one = measureRoad(shape.make, small, road);
        paired.four = measureRoad(shape.make, 4 * small, road);
        ones.push_back(paired.one.cpu);
        fours.push_back(paired.four.cpu);
        if (paired.one.cpu > 0) ratios.push_back(paired.four.cpu / paired.one.cpu);
    }
    paired.one.cpu = median(ones);
    paired.four.cpu = median(fours);
    paired.cpuRatio = median(ratios);
    return paired;
}

}

int main(int argc, char **argv)
{
    std::string onlyShape, onlyRoad;
    size_t small = 1;
    size_t pairs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--shape") == 0) onlyShape = argv[i + 1];
        else if (strcmp(argv[i], "--road") == 0) onlyRoad = argv[i + 1];
        else if (strcmp(argv[i], "--size") == 0) small = std::stoul(argv[i + 1]);
        else if (strcmp(argv[i], "--pairs") == 0) pairs = std::max<size_t>(1, std::stoul(argv[i + 1]));
    }
    if (!signingKey().present()) fprintf(stderr, "no signing key: the sign road signs nothing\n");
    printf("%-12s %-8s %10s %10s %7s %10s %10s %7s %14s\n", "shape", "road", "cpu s 1x", "cpu s 4x", "ratio",
           "peak MB 1x", "peak MB 4x", "ratio", "made 4x");
    for (const NamedShape &shape : shapes) {
        if (!onlyShape.empty() && onlyShape != shape.name) continue;
        for (const NamedRoad &road : roads) {
            if (!onlyRoad.empty() && onlyRoad != road.name) continue;
            const PairedCost paired = measurePairs(shape, small * megabyte, road.run, pairs);
            const Cost &one = paired.one, &four = paired.four;
            printf("%-12s %-8s %10.3f %10.3f %7.2f %10.1f %10.1f %7.2f %14zu\n", shape.name, road.name, one.cpu,
                   four.cpu, paired.cpuRatio, one.peakKilobytes / 1000.0, four.peakKilobytes / 1000.0,
                   one.peakKilobytes > 0 ? double(four.peakKilobytes) / double(one.peakKilobytes) : 0.0, four.made);
            fflush(stdout);
        }
    }
    if (!keyFile().empty()) unlink(keyFile().c_str());
    return 0;
}
