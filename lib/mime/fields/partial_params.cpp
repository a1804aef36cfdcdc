#include "mime/fields/partial_params.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include <strings.h>

#include "mime/fields/param_charset.h"
#include "mime/fields/param_decoder.h"
#include "toolbox/huge_pages.h"

namespace Zorvane::Mime {

namespace {

thread_local uint64_t comparisons = 0;

/** the order of two names ignoring ASCII case: below 0, 0 or above 0 */
int compareNames(const char *a, size_t aLength, const char *b, size_t bLength)
{
    ++comparisons;
    if (const int order = strncasecmp(a, b, std::min(aLength, bLength))) return order;
    if (aLength == bLength) return 0;
    return aLength < bLength ? -1 : 1;
}

}

uint64_t PartialParams::compared() { return comparisons; }

void PartialParams::reserve(size_t sections)
{
    _sections.reserve(sections);
    Toolbox::preferHugePages(_sections.data(), _sections.capacity() * sizeof(Section));
}

void PartialParams::add(const ParamKey &key, size_t offset, size_t value, size_t size)
{
    Section section;
    section.name = ParamSpan(offset, key.nameLength(), false);
    section.value = ParamSpan::value(_text, value, size, _unescaped);
    section.number = key.section();
    section.extended = key.extended();
    _sections.push_back(section);
}

const char *PartialParams::data(const ParamSpan &value) const
{
    return (value.stored() ? _unescaped.data() : _text) + value.offset();
}

void PartialParams::append(const Section &section) const
{
    _store->append(data(section.value), section.value.length());
}

void PartialParams::decode(const Section &first, const Runs &runs, size_t nth)
{
    // a charset that cannot be told or converted from leaves the value empty
    const char *value = data(first.value);
    const size_t length = first.value.length();
    if (ParamCharset::fault(value, length) != nullptr) return;
    const ParamCharset charset(value, length);
    _charset.assign(value, charset.nameLength());
    // into the store as it grows: what a section not extended adds goes
    // there at once, between what the decoder gave before and after it
    const size_t start = _store->size();
    ParamDecoder decoder(_charset, _store, ParamDecoder::limit(length));
    if (!decoder.opened()) return;
    decoder.process(value + charset.data(), length - charset.data());
    for (size_t run = 0; run + 1 < runs.size() && size_t(runs[run + 1] - runs[run]) > nth && !decoder.passed(); ++run) {
        const Section &next = _sections[runs[run][nth]];
        decoder.widen(next.value.length());
        if (next.extended) {
            decoder.process(data(next.value), next.value.length());
            continue;
        }
        decoder.finish();
        append(next);
    }
    decoder.finish();
    // a value that grows past what it may become is left empty, not cut
    if (decoder.passed()) _store->resize(start);
}

void PartialParams::join(Section &first, const Runs &runs, size_t nth)
{
    const size_t start = _store->size();
    if (first.extended) {
        decode(first, runs, nth);
    } else {
        append(first);
        for (size_t run = 0; run + 1 < runs.size() && size_t(runs[run + 1] - runs[run]) > nth; ++run)
            append(_sections[runs[run][nth]]);
    }
    first.value = ParamSpan(start, _store->size() - start, true);
}

void PartialParams::joinName(const uint32_t *begin, const uint32_t *end, Runs &runs)
{
    auto section = [this](const uint32_t *at) { return _sections[*at].number; };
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
        join(_sections[*zero], runs, size_t(zero - zeros));
}

void PartialParams::join()
{
    // the text's sections number fewer than 2^31: it is read no further than ParamSpan::largest
    std::vector<uint32_t> order(_sections.size());
    Toolbox::preferHugePages(order.data(), order.size() * sizeof(uint32_t));
    std::iota(order.begin(), order.end(), uint32_t(0));
    auto names = [this](uint32_t a, uint32_t b) {
        const ParamSpan &x = _sections[a].name, &y = _sections[b].name;
        return compareNames(_text + x.offset(), x.length(), _text + y.offset(), y.length());
    };
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (const int order = names(a, b)) return order < 0;
        if (_sections[a].number != _sections[b].number) return _sections[a].number < _sections[b].number;
        return a < b;
    });
    Runs runs;
    for (size_t start = 0, end = 0; start < order.size(); start = end) {
        end = start + 1;
        while (end < order.size() && names(order[start], order[end]) == 0) ++end;
        joinName(order.data() + start, order.data() + end, runs);
    }
    // in the order their sections 0 were read
    for (const Section &section : _sections)
        if (section.number == 0) _entries->push_back({section.name, section.value});
    _sections.clear();
}

}
