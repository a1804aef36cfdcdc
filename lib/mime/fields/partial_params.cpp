#include "mime/fields/partial_params.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include <strings.h>

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"

namespace Zorvane::Mime {

namespace {

thread_local uint64_t comparisons = 0;

/** the order of two names ignoring ASCII case: below 0, 0 or above 0 */
int compareNames(const ParamKey &a, const ParamKey &b)
{
    ++comparisons;
    const size_t common = std::min(a.nameLength(), b.nameLength());
    if (const int order = strncasecmp(a.name(), b.name(), common)) return order;
    if (a.nameLength() == b.nameLength()) return 0;
    return a.nameLength() < b.nameLength() ? -1 : 1;
}

}

uint64_t PartialParams::compared() { return comparisons; }

void PartialParams::add(const Pointer &param)
{
    // the sections are put in order by their place among those collected, 4 bytes each
    if (_collected.size() == std::numeric_limits<uint32_t>::max()) throw std::length_error("too many sections");
    _collected.push_back(param);
}

void PartialParams::join(const Pointer &first, const Runs &runs, size_t nth) const
{
    auto each = [&](auto piece) {
        for (size_t run = 0; run + 1 < runs.size() && size_t(runs[run + 1] - runs[run]) > nth; ++run)
            piece(*_collected[runs[run][nth]]);
    };
    if (!first->key().extended()) {
        std::string value = first->value();
        each([&](const Param &next) { value += next.value(); });
        first->value(std::move(value));
        return;
    }
    // a charset that cannot be told or converted from leaves the value empty
    std::string decoded;
    if (ParamCharset::fault(first->value()) == nullptr) {
        const ParamCharset charset(first->value());
        ParamDecoder decoder(charset.name(), &decoded);
        if (decoder.opened()) {
            decoder.process(first->value().data() + charset.data(), first->value().size() - charset.data());
            each([&](const Param &next) {
                if (next.key().extended()) decoder.process(next.value().data(), next.value().size());
                else decoded += next.value();
            });
        }
    }
    first->value(std::move(decoded));
}

void PartialParams::joinName(const uint32_t *begin, const uint32_t *end, Runs &runs) const
{
    auto section = [this](const uint32_t *at) { return _collected[*at]->key().section(); };
    const uint32_t *zeros = begin;
    while (begin != end && section(begin) == 0) ++begin;
    // the runs of sections 1, 2, ... up to the first number missing
    runs.clear();
    for (unsigned number = 1; begin != end && section(begin) == number; ++number) {
        runs.push_back(begin);
        while (begin != end && section(begin) == number) ++begin;
    }
    runs.push_back(begin);
    for (const uint32_t *zero = zeros; zero != end && section(zero) == 0; ++zero)
        join(_collected[*zero], runs, size_t(zero - zeros));
}

void PartialParams::join()
{
    std::vector<uint32_t> order(_collected.size());
    std::iota(order.begin(), order.end(), uint32_t(0));
    auto key = [this](uint32_t at) -> const ParamKey & { return _collected[at]->key(); };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (const int names = compareNames(key(a), key(b))) return names < 0;
        if (key(a).section() != key(b).section()) return key(a).section() < key(b).section();
        return a < b;
    });
    Runs runs;
    for (size_t start = 0, end = 0; start < order.size(); start = end) {
        end = start + 1;
        while (end < order.size() && compareNames(key(order[start]), key(order[end])) == 0) ++end;
        joinName(order.data() + start, order.data() + end, runs);
    }
    // in the order their sections 0 were read
    for (const Pointer &param : _collected)
        if (param->key().section() == 0) _params->push_back(param);
    _collected.clear();
}

PartialParams::~PartialParams()
{
    try {
        join();
    } catch (...) {
        // a destructor cannot report; the sections are dropped
    }
}

}
