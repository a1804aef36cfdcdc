// Feeds arbitrary bytes to the Authentication-Results and
// ARC-Authentication-Results readers, strict and lenient, and to the ARC set
// locator. What a reader accepts is written and read again: the second
// writing must equal the first, hold no line break, and keep as many results
// and written properties, so that no value can end its field or add a
// property. The locator must give only positions inside the header, and a
// chain it calls whole must have every line of every set up to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filter/string.h"
#include "mail/arc/arc_sets.h"
#include "mail/header/header.h"
#include "mail/results/arc_authentication_results.h"

using namespace Zorvane;

namespace {

std::string written(const Mime::Encodable &value)
{
    std::string output;
    Filter::String sink(&output);
    value.encode(Mime::Capabilities::utf8(), static_cast<Filter::Result *>(&sink), false);
    return output;
}

void require(bool condition)
{
    if (!condition) abort();
}

// the results and the properties each writes, as one count list
std::string shape(const Mime::AuthenticationResults &value)
{
    std::string counts = std::to_string(value.results().size());
    for (const auto &result : value.results()) {
        size_t properties = 0;
        for (const auto &property : result.properties()) properties += property.writable() ? 1 : 0;
        counts += "," + std::to_string(properties);
    }
    return counts;
}

template <typename Value> void roundTrip(const std::string &text, bool strict)
{
    std::string first;
    std::string before;
    try {
        Value value(text.data(), text.size(), strict);
        first = written(value);
        before = shape(value);
    } catch (...) {
        return;
    }
    require(first.find_first_of("\r\n") == std::string::npos);
    // what was written is read strictly, whatever reading produced it
    Value again(first.data(), first.size(), true);
    require(written(again) == first);
    require(shape(again) == before);
}

void locate(const std::string &text)
{
    try {
        Mime::Header header(text.data(), text.size());
        Mime::ArcSets sets(header);
        int size = int(header.size());
        for (int n = -1; n <= sets.highest() + 1; ++n) {
            for (int position : {sets.results(n), sets.signature(n), sets.seal(n)})
                require(position == Mime::ArcSets::none || (position >= 0 && position < size));
            if (!sets.whole(n)) continue;
            require(n >= 1 && n <= Mime::ArcSets::maximum);
            for (int k = 1; k <= n; ++k) require(sets.results(k) >= 0 && sets.signature(k) >= 0 && sets.seal(k) >= 0);
        }
    } catch (const std::exception &) {
        // a block that is no header
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (bool strict : {true, false}) {
        roundTrip<Mime::AuthenticationResults>(text, strict);
        roundTrip<Mime::ArcAuthenticationResults>(text, strict);
    }
    locate(text);
    return 0;
}
