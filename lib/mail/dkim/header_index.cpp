#include "mail/dkim/header_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <type_traits>

#include "mail/dkim/chars.h"
#include "mail/dkim/header_fields.h"
#include "mail/header/header.h"

namespace Zorvane::Mime {

namespace {

using DkimChars::lower;

/** the order of names ignoring ASCII case: below 0, 0 or above 0 */
int compare(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

/**
 *  One line while the places are sorted, 8 bytes: a hash of its name under
 *  a key of this process, so that most comparisons are of two numbers, not
 *  of two names read from the header. The hash only orders: equal hashes
 *  compare the names, so a sender who made many names hash alike (which he
 *  cannot, not knowing the key) would cost comparisons of names, still n log
 *  n of them.
 */
struct Entry
{
    uint32_t hash;
    uint32_t place;
};

/** the key of this process's hashes of names, drawn once */
const std::array<uint64_t, 2> &hashKey()
{
    static const std::array<uint64_t, 2> key = [] {
        std::random_device random;
        auto draw = [&random] { return uint64_t(random()) << 32 | random(); };
        return std::array<uint64_t, 2>{draw() | 1, draw()};
    }();
    return key;
}

thread_local uint64_t hashCount = 0;

uint32_t nameHash(std::string_view name)
{
    ++hashCount;
    const auto &[multiplier, start] = hashKey();
    uint64_t value = start;
    for (char c : name) value = (value ^ static_cast<unsigned char>(lower(c))) * multiplier * 0x9E3779B97F4A7C15ull;
    value ^= value >> 29;
    value *= multiplier;
    return uint32_t(value >> 32);
}

// runs in order that are merged rather than sorted: a header of a few
// blocks of names, each in order, is sorted in a few linear merges
constexpr size_t fewRuns = 16;

/** the entries in order: merged when they hold a few runs in order, else sorted (n log n either way) */
template <typename Before> void sortEntries(Entry *begin, Entry *end, Before before)
{
    const std::span<Entry> entries(begin, end);
    std::vector<size_t> starts{0};
    for (size_t i = 1; i < entries.size() && starts.size() <= fewRuns; ++i)
        if (before(entries[i], entries[i - 1])) starts.push_back(i);
    if (starts.size() > fewRuns) {
        std::sort(begin, end, before);
        return;
    }
    starts.push_back(entries.size());
    while (starts.size() > 2) {
        std::vector<size_t> merged{0};
        for (size_t i = 2; i < starts.size(); i += 2) {
            std::inplace_merge(begin + starts[i - 2], begin + starts[i - 1], begin + starts[i], before);
            merged.push_back(starts[i]);
        }
        if (starts.size() % 2 == 0) merged.push_back(starts.back());
        starts = std::move(merged);
    }
}

/**
 *  The places of one bucket, bottom-up, in the order of the index: by hash,
 *  then by name, bottom-up within a name. A bucket of one name is in it
 *  already, which spares the entries of a header of millions of lines of a
 *  few names; the others are sorted as entries of 8 bytes, only as many at
 *  a time as one bucket holds.
 */
template <typename NameOf> void sortBucket(uint32_t *begin, uint32_t *end, std::vector<Entry> &entries, NameOf nameOf)
{
    if (begin == end) return;
    const std::string_view first = nameOf(*begin);
    if (std::all_of(begin + 1, end, [&](uint32_t place) { return compare(nameOf(place), first) == 0; })) return;
    const auto count = size_t(end - begin);
    // made anew rather than grown, so that no two of them are held at once
    if (entries.capacity() < count) {
        entries = std::vector<Entry>();
        entries.reserve(count);
    }
    entries.clear();
    for (const uint32_t *place = begin; place < end; ++place) entries.push_back({nameHash(nameOf(*place)), *place});
    sortEntries(entries.data(), entries.data() + count, [&](const Entry &a, const Entry &b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (int order = compare(nameOf(a.place), nameOf(b.place))) return order < 0;
        return a.place > b.place;
    });
    for (size_t i = 0; i < count; ++i) begin[i] = entries[i].place;
}

// the lines a bucket of the index of every line holds on average, and the
// most buckets (their counts are 4 bytes each)
constexpr size_t linesPerBucket = 16;
constexpr unsigned mostBucketBits = 16;

// the group of a free slot of the table of groups
constexpr uint32_t freeSlot = UINT32_MAX;

}

std::string_view HeaderIndex::name(uint32_t place) const { return _header.name(place); }

HeaderIndex::HeaderIndex(const Header &header) : _header(header), _size(header.size()) {}

size_t HeaderIndex::walked(std::string_view wanted, uint32_t hash) const
{
    for (size_t slot = hash % _slots.size(); _slots[slot] != 0; slot = (slot + 1) % _slots.size()) {
        const Walked &found = _walked[_slots[slot] - 1];
        if (found.hash == hash && compare(found.name, wanted) == 0) return _slots[slot] - 1u;
    }
    return std::string::npos;
}

void HeaderIndex::enter(size_t id) const
{
    size_t slot = _walked[id].hash % _slots.size();
    while (_slots[slot] != 0) slot = (slot + 1) % _slots.size();
    _slots[slot] = uint8_t(id + 1);
}

void HeaderIndex::add(std::string_view wanted, uint32_t hash) const
{
    // never more: the places of the names stay where positions() showed them
    if (_walked.empty()) _walked.reserve(walkedNames);
    _walked.push_back(Walked{std::string(wanted), hash, {}});
    enter(_walked.size() - 1);
}

void HeaderIndex::forget(size_t first) const
{
    _walked.resize(first);
    _slots.fill(0);
    for (size_t id = 0; id < _walked.size(); ++id) enter(id);
}

bool HeaderIndex::walkable(size_t more) const { return _walks < walks && _walked.size() + more <= walkedNames; }

void HeaderIndex::walk(size_t first) const
{
    ++_walks;
    // the lengths of the names looked for: most lines are passed over on their length alone
    constexpr size_t longest = 63;
    uint64_t lengths = 0;
    for (size_t id = first; id < _walked.size(); ++id)
        lengths |= uint64_t(1) << std::min(_walked[id].name.size(), longest);
    auto match = [&](uint32_t place) {
        const std::string_view key = name(place);
        if ((lengths >> std::min(key.size(), longest) & 1) == 0) return std::string::npos;
        const size_t id = walked(key, nameHash(key));
        return id != std::string::npos && id >= first ? id : std::string::npos;
    };
    // counted first, so that each name's places are held once, at their size
    std::array<uint32_t, walkedNames> counts{};
    for (uint32_t place = 0; place < _size; ++place)
        if (const size_t id = match(place); id != std::string::npos) ++counts[id - first];
    for (size_t id = first; id < _walked.size(); ++id) _walked[id].places.reserve(counts[id - first]);
    for (uint32_t place = uint32_t(_size); place-- > 0;)
        if (const size_t id = match(place); id != std::string::npos) _walked[id].places.push_back(place);
}

void HeaderIndex::sort() const
{
    // the lines of a bucket share the top bits of their name's hash: about 16 a bucket
    const unsigned bits = std::min<unsigned>(std::bit_width(_size / linesPerBucket), mostBucketBits);
    auto bucket = [&](uint32_t place) { return bits == 0 ? 0 : nameHash(name(place)) >> (32 - bits); };
    std::vector<uint32_t> starts((size_t(1) << bits) + 1, 0);
    for (uint32_t place = 0; place < _size; ++place) ++starts[bucket(place) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    _storage.reset(static_cast<unsigned char *>(std::malloc(std::max<size_t>(_size, 1) * sizeof(uint32_t))));
    if (!_storage) throw std::bad_alloc();
    auto *places = reinterpret_cast<uint32_t *>(_storage.get());
    {
        // bottom-up, so that a bucket of one name is found sorted as it is
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        for (uint32_t place = uint32_t(_size); place-- > 0;) places[next[bucket(place)]++] = place;
    }
    std::vector<Entry> entries;
    for (size_t b = 0; b + 1 < starts.size(); ++b)
        sortBucket(places + starts[b], places + starts[b + 1], entries, [this](uint32_t place) { return name(place); });
    // each name's first place: the lines of a name stand together
    for (size_t i = 0; i < _size; ++i)
        if (i == 0 || compare(name(places[i - 1]), name(places[i])) != 0) _groups.push_back(uint32_t(i));
    _places = places;
    enterGroups();
}

void HeaderIndex::enterGroups() const
{
    const size_t size = std::bit_ceil(_groups.size() + _groups.size() / 2 + 1);
    _table.assign(size, Slot{0, freeSlot});
    for (size_t group = 0; group < _groups.size(); ++group) {
        const uint32_t hash = nameHash(name(_places[_groups[group]]));
        size_t slot = hash & (size - 1);
        while (_table[slot].group != freeSlot) slot = (slot + 1) & (size - 1);
        _table[slot] = Slot{hash, uint32_t(group)};
    }
}

HeaderIndex::Places HeaderIndex::sorted(std::string_view wanted, uint32_t hash, size_t &id) const
{
    if (!_storage) sort();
    const size_t mask = _table.size() - 1;
    for (size_t slot = hash & mask; _table[slot].group != freeSlot; slot = (slot + 1) & mask) {
        const uint32_t group = _table[slot].group;
        if (_table[slot].hash != hash || compare(name(_places[_groups[group]]), wanted) != 0) continue;
        const uint32_t first = _groups[group];
        const uint32_t last = group + 1 < _groups.size() ? _groups[group + 1] : uint32_t(_size);
        // the walked names keep their ids; no name is walked for once every line is indexed
        id = _walked.size() + group;
        return Places(_places + first, last - first);
    }
    id = std::string::npos;
    return {};
}

uint64_t HeaderIndex::hashes() { return hashCount; }

size_t HeaderIndex::names() const { return _walked.size() + _groups.size(); }

size_t HeaderIndex::name(Places places) const
{
    if (_asked && places.data() == _lastPlaces.data()) return _lastId;
    const std::less_equal<const uint32_t *> within;
    if (_places != nullptr && within(_places, places.data()) && within(places.data(), _places + _size)) {
        const auto offset = uint32_t(places.data() - _places);
        return _walked.size() + size_t(std::upper_bound(_groups.begin(), _groups.end(), offset) - _groups.begin()) - 1;
    }
    for (size_t id = 0; id < _walked.size(); ++id)
        if (!_walked[id].places.empty() && _walked[id].places.data() == places.data()) return id;
    return std::string::npos;
}

void HeaderIndex::prepare(const DkimHeaderFields &list) const
{
    if (_storage) return;
    const size_t first = _walked.size();
    std::string_view previous;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string_view wanted = list[i];
        // a list that repeats a name asks for it again and again: compared, not looked up
        if (i > 0 && compare(wanted, previous) == 0) continue;
        previous = wanted;
        const uint32_t hash = nameHash(wanted);
        if (walked(wanted, hash) != std::string::npos) continue;
        if (!walkable(_walked.size() + 1 - first)) {
            // more new names than walks may take: every line indexed at once
            forget(first);
            sort();
            return;
        }
        add(wanted, hash);
    }
    if (_walked.size() > first) walk(first);
}

HeaderIndex::Places HeaderIndex::positions(std::string_view wanted) const
{
    size_t id = 0;
    return positions(wanted, id);
}

HeaderIndex::Places HeaderIndex::positions(std::string_view wanted, size_t &id) const
{
    // the checks of many signatures of one kind ask for that kind again and again
    if (_asked && compare(_lastName, wanted) == 0) {
        id = _lastId;
        return _lastPlaces;
    }
    const uint32_t hash = nameHash(wanted);
    id = walked(wanted, hash);
    Places found;
    if (id != std::string::npos) {
        found = _walked[id].places;
    } else if (!_storage && walkable(1)) {
        add(wanted, hash);
        id = _walked.size() - 1;
        walk(id);
        found = _walked[id].places;
    } else {
        found = sorted(wanted, hash, id);
    }
    _lastName.assign(wanted);
    _lastPlaces = found;
    _lastId = id;
    _asked = true;
    return found;
}

template <typename Before>
const std::vector<uint32_t> &HeaderIndex::sorted(std::vector<Sorted> &made, std::string_view wanted,
                                                 Before before) const
{
    for (const Sorted &sorted : made)
        if (compare(sorted.name, wanted) == 0) return sorted.places;
    const Places lines = positions(wanted);
    Sorted &added = made.emplace_back(Sorted{std::string(wanted), {lines.begin(), lines.end()}});
    std::sort(added.places.begin(), added.places.end(), before);
    return added.places;
}

const std::vector<uint32_t> &HeaderIndex::byOrigin(std::string_view wanted) const
{
    return sorted(_origins, wanted, [this](uint32_t a, uint32_t b) {
        return std::less<>()(_header.line(a).value().data(), _header.line(b).value().data());
    });
}

const std::vector<uint32_t> &HeaderIndex::byText(std::string_view wanted) const
{
    return sorted(_texts, wanted, [this](uint32_t a, uint32_t b) {
        const int order = _header.line(a).value().view().compare(_header.line(b).value().view());
        return order != 0 ? order < 0 : a < b;
    });
}

size_t HeaderIndex::line(std::string_view wanted, const char *value) const
{
    if (value == nullptr) return std::string::npos;
    const std::vector<uint32_t> &places = byOrigin(wanted);
    auto found = std::lower_bound(places.begin(), places.end(), value, [this](uint32_t place, const char *address) {
        return std::less<>()(_header.line(place).value().data(), address);
    });
    if (found == places.end() || _header.line(*found).value().data() != value) return std::string::npos;
    return *found;
}

size_t HeaderIndex::line(std::string_view wanted, std::string_view value) const
{
    const std::vector<uint32_t> &places = byText(wanted);
    auto found = std::lower_bound(places.begin(), places.end(), value, [this](uint32_t place, std::string_view text) {
        return _header.line(place).value().view() < text;
    });
    if (found == places.end() || _header.line(*found).value().view() != value) return std::string::npos;
    return *found;
}

}
