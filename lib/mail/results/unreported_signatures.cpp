#include "mail/results/unreported_signatures.h"

#include <algorithm>

namespace Zorvane::Mime {

namespace {

// the longest text a length of two bytes tells; the 48 bits of a place's start pass any address space a process has
constexpr size_t longestText = (size_t(1) << 16) - 1;
constexpr size_t lengthBytes = 2;
constexpr unsigned byteBits = 8;

}

size_t UnreportedSignatures::common(std::string_view a, std::string_view b)
{
    auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    (void)right;
    return size_t(left - a.begin());
}

void UnreportedSignatures::add(std::string_view signature)
{
    signature = signature.substr(0, std::min(_longest, longestText));
    const char length[lengthBytes] = {char(signature.size() & 0xFF), char(signature.size() >> byteBits)};
    // a length without its text would make every later record read wrong
    _texts.reserve_more(lengthBytes + signature.size());
    _texts.append(length, lengthBytes);
    _texts.append(signature.data(), signature.size());
}

size_t UnreportedSignatures::shared(std::string_view signature)
{
    settle();
    signature = signature.substr(0, std::min(_longest, longestText));
    size_t most = 0;
    for (size_t run = 0, begin = 0; run < _runs.size(); begin = _runs[run++])
        most = std::max(most, shared(signature, begin, _runs[run]));
    return most;
}

size_t UnreportedSignatures::shared(std::string_view signature, size_t begin, size_t end) const
{
    // the closest texts in order are the two that the signature falls between
    const auto first = _places.begin() + std::ptrdiff_t(begin), last = _places.begin() + std::ptrdiff_t(end);
    const auto after = std::lower_bound(
        first, last, signature, [this](Place place, std::string_view text) { return this->text(place) < text; });
    size_t most = 0;
    if (after != last) most = common(signature, text(*after));
    if (after != first) most = std::max(most, common(signature, text(*std::prev(after))));
    return most;
}

void UnreportedSignatures::settle()
{
    const size_t sorted = _runs.empty() ? 0 : _runs.back();
    while (_placed < _texts.size()) {
        const auto byte = [this](size_t at) { return size_t((unsigned char)_texts[at]); };
        const size_t size = byte(_placed) | byte(_placed + 1) << byteBits;
        _places.push_back(Place{_placed + lengthBytes, size});
        _placed += lengthBytes + size;
    }
    if (sorted == _places.size()) return;
    const auto byText = [this](Place left, Place right) { return text(left) < text(right); };
    std::sort(_places.begin() + std::ptrdiff_t(sorted), _places.end(), byText);
    _runs.push_back(_places.size());
    // runs of falling sizes: at most log n of them, each place merged at most log n times
    while (_runs.size() > 1) {
        const size_t end = _runs.back(), middle = _runs[_runs.size() - 2];
        const size_t begin = _runs.size() > 2 ? _runs[_runs.size() - 3] : 0;
        if (end - middle < middle - begin) break;
        std::inplace_merge(_places.begin() + std::ptrdiff_t(begin), _places.begin() + std::ptrdiff_t(middle),
                           _places.begin() + std::ptrdiff_t(end), byText);
        _runs.erase(_runs.end() - 2);
    }
}

}
