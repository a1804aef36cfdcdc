// Reads one large document, through Zorvane::JSON::Value or through
// libfastjson's own parser, and prints the CPU time of the read and the
// process's peak memory (its own process per side, so the peaks are apart):
//
//     json_large value|library object MEMBERS
//     json_large value|library array ELEMENTS
//
// "object" is one object of that many members ("member0":0, ...); "array" an
// array of that many nine-digit integers (999,999 of them make 10 MB, the
// largest array the value reads); "colliding" one object of that many
// 16-byte names made to share libstdc++'s std::hash<std::string_view>, as
// someone who has read the code would send them, and "ordinary" one of as
// many 16-byte names made the ordinary way ("member0........."). Prints "cpu ms per document: X" and
// "peak KiB: Y" (VmHWM less the VmHWM before the text was made).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <libfastjson/json.h>

#include "json/value.h"
#include "support/fixtures/colliding_names.h"

namespace {

size_t statusKiB(const char *field)
{
    FILE *file = fopen("/proc/self/status", "r");
    if (!file) return 0;
    char line[256];
    size_t value = 0;
    size_t length = strlen(field);
    while (fgets(line, sizeof(line), file))
        if (strncmp(line, field, length) == 0 && line[length] == ':') value = strtoull(line + length + 1, nullptr, 10);
    fclose(file);
    return value;
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string document(const std::string &kind, size_t count)
{
    std::string text;
    if (kind == "colliding") return Support::CollidingNames::object(count);
    if (kind == "ordinary") {
        text = "{";
        for (size_t i = 0; i < count; ++i) {
            std::string name = "member" + std::to_string(i);
            name.resize(Support::CollidingNames::length, '.');
            text += "\"" + name + "\":" + std::to_string(i) + ",";
        }
        text.back() = '}';
    } else if (kind == "object") {
        text = "{";
        for (size_t i = 0; i < count; ++i) text += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text.back() = '}';
    } else {
        text = "[";
        for (size_t i = 0; i < count; ++i) text += std::to_string(100000000 + i % 900000000) + ",";
        text.back() = ']';
    }
    return text;
}

}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: json_large value|library object|array|colliding|ordinary COUNT\n");
        return 2;
    }
    const std::string side = argv[1];
    const std::string text = document(argv[2], strtoull(argv[3], nullptr, 10));
    const size_t before = statusKiB("VmRSS");
    const double start = cpuSeconds();
    bool read = false;
    if (side == "value") {
        auto value = Zorvane::JSON::Value::parse(text);
        read = !value.isNull();
    } else {
        fjson_tokener *tokener = fjson_tokener_new();
        fjson_object *object = fjson_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
        read = object != nullptr;
        fjson_tokener_free(tokener);
        fjson_object_put(object);
    }
    const double seconds = cpuSeconds() - start;
    if (!read) {
        std::fprintf(stderr, "json_large: the document was not read\n");
        return 1;
    }
    std::printf("document bytes: %zu\n", text.size());
    std::printf("cpu ms per document: %.1f\n", seconds * 1000);
    std::printf("peak KiB: %zu\n", statusKiB("VmHWM") - before);
    return 0;
}
