// Feeds arbitrary filter lists and documents to fennic's wildcard filters:
// the first line is the filter option, the rest the JSON document. Every
// match a filter finds must resolve, and the filter's removal must leave
// the document that removing each match found, from the last one back,
// leaves, having taken out exactly as many members and elements.
// Whatever bytes the document held, the text written from it is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fennic/wildcard_pointer.h"
#include "json/value.h"
#include "toolbox/utf8.h"

using Zorvane::JSON::Pointer;
using Zorvane::JSON::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    std::vector<WildcardPointer> filters;
    try {
        filters = WildcardPointer::list(input.substr(0, newline));
    } catch (const std::runtime_error &) {
        return 0;
    }
    Value document = Value::parse(input.data() + newline + 1, size - newline - 1);
    if (document.isNull()) return 0;
    for (const auto &filter : filters) {
        std::vector<Pointer> matches;
        filter.find(document, matches, false);
        for (const auto &match : matches) {
            if (!match.match(document)) std::abort();
        }
        // a filled result is left alone
        if (!matches.empty() && filter.find(document, matches, true)) std::abort();
        const bool whole = filter.pointer().empty();
        const Value expected = document.clone(true);
        for (auto match = matches.rbegin(); match != matches.rend(); ++match) expected.remove(*match);
        const size_t removed = filter.remove(document);
        if (!whole && removed != matches.size()) std::abort();
        if (!document.equals(expected)) std::abort();
    }
    // what is left still writes as JSON, and as UTF-8
    if (!Zorvane::Toolbox::Utf8::valid(document.json())) std::abort();
    return 0;
}
