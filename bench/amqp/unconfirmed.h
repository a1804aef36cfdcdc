#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Bench {

/**
 *  Delivery tags that the broker has not yet confirmed, 1 to N. A confirm
 *  may cover one tag or, with "multiple", every tag up to it.
 */
class Unconfirmed
{
public:
    explicit Unconfirmed(uint64_t messages) : _confirmed(messages + 1, false) {}

    void published() { ++_published; }
    uint64_t count() const { return _published - _settled; }
    uint64_t nacked() const { return _nacked; }

    void settle(uint64_t tag, bool multiple, bool positive)
    {
        if (tag == 0 || tag > _published)
            throw std::runtime_error("confirm of unknown delivery tag " + std::to_string(tag));
        const uint64_t first = multiple ? _lowest : tag;
        for (uint64_t current = first; current <= tag; ++current) mark(current, positive);
        while (_lowest <= _published && _confirmed[_lowest]) ++_lowest;
    }

private:
    void mark(uint64_t tag, bool positive)
    {
        if (_confirmed[tag]) return;
        _confirmed[tag] = true;
        ++_settled;
        if (!positive) ++_nacked;
    }

    std::vector<bool> _confirmed;
    uint64_t _lowest = 1;
    uint64_t _published = 0;
    uint64_t _settled = 0;
    uint64_t _nacked = 0;
};

}
