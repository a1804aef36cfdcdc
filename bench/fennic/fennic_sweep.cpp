/**
 *  The cost of fennic's road for messages shaped to be costly:
 *
 *      fennic_sweep [--only TEXT] [--small MB] [--large MB]
 *
 *  Each shape (many root members beside many wildcard matches, nested
 *  wildcards, deep nesting, many filters, large strings, value-dense
 *  arrays, names given twice, bytes that are not UTF-8, a text refused at
 *  its end; each spends over 4.2 bytes a value, so that the reader's bound
 *  of 1,000,000 values lets it be read whole at 4 MB) is made at two sizes (1 and 4 MB by default) and handed to
 *  fennic's own filter-and-wrap code (the Message of fennic/message.h:
 *  parse, every filter, the call instruction's text), in this program's
 *  process rather than through the broker, in a child process of its own
 *  that made the body. Per size: the CPU seconds (user and system) of the
 *  Message alone and the memory it took at its peak (VmHWM less the
 *  resident memory before it, the body included in neither). A road in
 *  proportion to the message costs about large/small times as much at the
 *  large size; rows whose CPU ratio passes 1.5 times that are marked. Two
 *  fixed rows give the shape of a message that once held fennic for
 *  seconds: the number of each of 10,000 cards removed by a wildcard filter
 *  beside 10,000 and 30,000 root members (--only fixed runs them alone). A child that runs past cpuCeiling is stopped.
 * Exit status 1 when a row is marked or stopped, 2 for bad options.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "../mail/in_child.h"
#include "../support/isolated_rate.h"
#include "browse/url/url.h"
#include "fennic/message.h"
#include "fennic/wildcard_pointer.h"

namespace {

// a row that ran this long is stopped: far beyond any goal anyway
constexpr rlim_t cpuCeiling = 300;
// how far past the size ratio the CPU ratio may go before the row is marked
constexpr double ratioSlack = 1.5;
constexpr size_t megabyte = 1000 * 1000;

/** one shape: its filters and its body made to (at least) a size */
struct Shape
{
    const char *name;
    std::string filters;
    std::function<std::string(size_t size)> body;
};

/** what one Message cost in its own process */
struct Figures
{
    double cpu = 0;
    double peakMegabytes = 0;
    double bodyMegabytes = 0;
    bool ended = false;
};

// appends unit(i) for i = 0, 1, ... until the text reaches the size
void fill(std::string &text, size_t size, const std::function<std::string(size_t)> &unit)
{
    for (size_t i = 0; text.size() < size; ++i) text += unit(i);
}

// "{m0:0, ..., cards:[{holder, number, expires}, ...]}": half the size in root members, half in cards
std::string cards(size_t rootMembers, size_t cardCount)
{
    std::string body = "{";
    for (size_t i = 0; i < rootMembers; ++i) body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    body += "\"cards\":[";
    for (size_t i = 0; i < cardCount; ++i)
        body += std::string(i ? "," : "") + "{\"holder\":\"h\",\"number\":" + std::to_string(i) + ",\"expires\":1}";
    return body + "]}";
}

// the lead, the unit repeated up to the size, the tail
std::string repeated(const char *lead, size_t size, const std::string &unit, const char *tail)
{
    std::string body = lead;
    fill(body, size, [&](size_t) { return unit; });
    return body + tail;
}

// an array of the units, closed
std::string array(size_t size, const std::function<std::string(size_t)> &unit, const char *close = "]")
{
    std::string body = "[";
    fill(body, size, [&](size_t i) { return (i ? "," : "") + unit(i); });
    return body + close;
}

// an object of members "<prefix><i>" holding the values, closed
std::string object(size_t size, const char *prefix, const std::function<std::string(size_t)> &value)
{
    std::string body = "{";
    fill(body, size,
         [&](size_t i) { return std::string(i ? "," : "") + "\"" + prefix + std::to_string(i) + "\":" + value(i); });
    return body + "}";
}

// "/k0 /k1 ... " for the given number of filters
std::string plainFilters(size_t count)
{
    std::string filters;
    for (size_t i = 0; i < count; ++i) filters += (i ? " /k" : "/k") + std::to_string(i);
    return filters;
}

std::string number(size_t i) { return std::to_string(i); }

std::vector<Shape> shapes()
{
    const std::string deep = std::string(30, '[') + "\"" + std::string(100, 'd') + "\"" + std::string(30, ']');
    return {
        {"root members beside wildcard matches", "/cards/*/number",
         [](size_t size) { return cards(size / 20, size / 90); }},
        {"wildcard over one long array", "/items/*",
         [](size_t size) { return "{\"items\":" + array(size, number) + "}"; }},
        {"nested wildcards", "/*/*/*/x",
         [](size_t size) {
             return array(size, [](size_t) { return std::string("[[{\"x\":1,\"y\":\"yyyyyy\"}],[]]"); });
         }},
        {"deep nesting", "/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*/*",
         [deep](size_t size) { return array(size, [&deep](size_t) { return deep; }); }},
        {"100 filters, none present, over many root members", plainFilters(100),
         [](size_t size) { return object(size, "m", number); }},
        {"1000 filters, none present, over many root members", plainFilters(1000),
         [](size_t size) { return object(size, "m", number); }},
        {"1000 filters, all present, over many root members", plainFilters(1000),
         [](size_t size) { return object(size, "k", number); }},
        {"large string of escapes", "/x",
         [](size_t size) { return repeated("{\"s\":\"", size, "\\\"\\\\\\u0001", "\"}"); }},
        {"many short strings", "/x",
         [](size_t size) { return array(size, [](size_t) { return std::string("\"a\\\"/\""); }); }},
        {"value-dense array", "/x",
         [](size_t size) { return array(size, [](size_t) { return std::string("1234"); }); }},
        {"doubles", "/x", [](size_t size) { return array(size, [](size_t) { return std::string("1.5e-7"); }); }},
        {"one name given again and again", "/a",
         [](size_t size) { return repeated("{", size, "\"a\":0,", "\"a\":0}"); }},
        {"bytes that are not UTF-8", "/x",
         [](size_t size) { return array(size, [](size_t) { return std::string("\"\xff\xfe\xc0\""); }); }},
        {"refused at its end", "/x",
         [](size_t size) {
             return array(
                 size, [](size_t) { return std::string("1234"); }, "");
         }},
    };
}

}

namespace {

const Zorvane::Browse::Url endpoint(std::string("http://127.0.0.1:8000/hook"));

/** the body made and handed to a Message in a process of its own */
Figures measured(const std::string &filters, const std::function<std::string()> &make)
{
    return Bench::inChild<Figures>([&] {
        const rlimit ceiling{cpuCeiling, cpuCeiling};
        setrlimit(RLIMIT_CPU, &ceiling);
        const auto list = WildcardPointer::list(filters);
        const std::string body = make();
        // the peak starts again from what the process holds now, the body included
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = Bench::statusKilobytes("VmRSS:");
        const double start = Bench::processCpu();
        try {
            Message message(body.data(), body.size(), endpoint, list);
            volatile size_t sink = message.text().size();
            (void)sink;
        } catch (const Message::Refused &) {
            // the refused road: its reason is all that is kept
        }
        const double cpu = Bench::processCpu() - start;
        const double peak = double(Bench::statusKilobytes("VmHWM:") - before) / 1024;
        return Figures{cpu, peak, double(body.size()) / megabyte, true};
    });
}

std::string cell(const Figures &figures, double value, const char *format)
{
    if (!figures.ended) return "stopped";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// one row of the two sizes; false when it is beyond the goal
bool row(const Shape &shape, size_t small, size_t large)
{
    const Figures a = measured(shape.filters, [&] { return shape.body(small * megabyte); });
    const Figures b = measured(shape.filters, [&] { return shape.body(large * megabyte); });
    const double cpuRatio = a.cpu > 0 ? b.cpu / a.cpu : 0;
    const double memoryRatio = a.peakMegabytes > 0 ? b.peakMegabytes / a.peakMegabytes : 0;
    const bool good = a.ended && b.ended && cpuRatio <= ratioSlack * double(large) / double(small);
    const std::string filters = shape.filters.size() > 24 ? shape.filters.substr(0, 21) + "..." : shape.filters;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", shape.name, filters.c_str(),
                cell(a, a.cpu, "%.3f").c_str(), cell(b, b.cpu, "%.3f").c_str(), cell(b, cpuRatio, "%.1f").c_str(),
                cell(a, a.peakMegabytes, "%.1f").c_str(), cell(b, b.peakMegabytes, "%.1f").c_str(),
                cell(b, memoryRatio, "%.1f").c_str(), good ? "" : "OVER");
    std::fflush(stdout);
    return good;
}

// the fixed shapes of the message that once held fennic: CPU of each alone
void fixedRows(const std::string &only)
{
    const size_t cardCount = 10000;
    if (std::string("fixed cards").find(only) == std::string::npos) return;
    for (size_t rootMembers : {size_t(10000), size_t(30000)}) {
        const Figures f = measured("/cards/*/number", [&] { return cards(rootMembers, cardCount); });
        std::printf("/cards/*/number, %zu root members beside %zu cards (%.2f MB): %s s CPU, peak %s MB\n", rootMembers,
                    cardCount, f.bodyMegabytes, cell(f, f.cpu, "%.3f").c_str(),
                    cell(f, f.peakMegabytes, "%.1f").c_str());
    }
}

}

int main(int argc, char **argv)
{
    std::string only;
    size_t small = 1, large = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--only") only = argv[i + 1];
        else if (option == "--small") small = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--large") large = std::strtoul(argv[i + 1], nullptr, 10);
        else return std::fprintf(stderr, "usage: fennic_sweep [--only TEXT] [--small MB] [--large MB]\n"), 2;
    }
    if (argc % 2 == 0 || small == 0 || large <= small)
        return std::fprintf(stderr, "usage: fennic_sweep [--only TEXT] [--small MB] [--large MB]\n"), 2;
    std::printf(
        "fennic_sweep: each shape at %zu and %zu MB through fennic's Message (parse, filters, call instruction) "
        "in a process of its own (load %s)\n",
        small, large, Bench::load().c_str());
    std::printf(
        "| shape | filters | CPU s %zu MB | CPU s %zu MB | ratio | peak MB %zu MB | peak MB %zu MB | ratio | |\n"
        "|---|---|---|---|---|---|---|---|---|\n",
        small, large, small, large);
    bool good = true;
    for (const Shape &shape : shapes()) {
        if (std::string(shape.name).find(only) == std::string::npos) continue;
        good = row(shape, small, large) && good;
    }
    fixedRows(only);
    return good ? 0 : 1;
}
