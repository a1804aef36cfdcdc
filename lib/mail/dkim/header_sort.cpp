#include <algorithm>
#include <new>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "mail/dkim/signature.h"
#include "mail/header/header.h"

namespace Zorvane::Mime {

// Defined beside the signatures rather than with the rest of Header, so that
// the header folder needs nothing of the folders built on it.
Header &Header::sortSignatures(const std::function<bool(const DkimSignature &, const DkimSignature &)> &less)
{
    static constexpr char name[] = "dkim-signature";
    std::vector<size_t> places;
    std::vector<DkimSignature> signatures;
    for (size_t i = 0; i < _fields.size(); ++i) {
        const Line line = this->line(i);
        if (!line.key().same(name, sizeof name - 1)) continue;
        const Value value = line.value();
        try {
            signatures.emplace_back(value.data(), value.size(), true, false);
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const std::exception &) {
            // a line that is no strict signature keeps its place
            continue;
        }
        places.push_back(i);
    }
    std::vector<size_t> order(places.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(signatures[a], signatures[b]); });
    std::vector<Field> taken;
    taken.reserve(places.size());
    for (size_t place : places) taken.push_back(_fields[place]);
    for (size_t k = 0; k < places.size(); ++k) _fields[places[k]] = taken[order[k]];
    return *this;
}

}
