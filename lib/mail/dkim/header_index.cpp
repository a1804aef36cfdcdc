#include "mail/dkim/header_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <span>
#include <type_traits>
#include <utility>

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

/** eight bytes with their ASCII capitals lower-cased, every other byte as it is */
uint64_t lowerWord(uint64_t bytes)
{
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const uint64_t low = bytes & ~high;
    // the high bit of each byte set from 'A' up, and from past 'Z' up; no carry crosses a byte
    const uint64_t fromA = low + ones * (0x80 - 'A'), pastZ = low + ones * (0x80 - 'Z' - 1);
    const uint64_t capital = fromA & ~pastZ & ~bytes & high;
    return bytes | capital >> 2;
}

/** the two halves of the 128-bit product folded into one: every bit of either factor moves every bit */
uint64_t folded(uint64_t a, uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return uint64_t(product) ^ uint64_t(product >> 64);
}

// the bytes of a name taken at a time by its hash
constexpr size_t wordBytes = sizeof(uint64_t);

/** the hash of a name ignoring ASCII case, under this process's key: eight bytes a step */
uint32_t nameHash(std::string_view name)
{
    ++hashCount;
    const auto &[multiplier, start] = hashKey();
    uint64_t value = start ^ name.size();
    for (size_t at = 0; at < name.size(); at += wordBytes) {
        uint64_t word = 0;
        if (name.size() - at >= wordBytes) {
            std::memcpy(&word, name.data() + at, wordBytes);
        } else {
            // the last few bytes one by one: a copy of a length known only now is a call
            for (size_t i = at; i < name.size(); ++i)
                word |= uint64_t(static_cast<unsigned char>(name[i])) << 8 * (i - at);
        }
        value = folded(value ^ lowerWord(word), multiplier);
    }
    return uint32_t(folded(value, multiplier ^ start) >> 32);
}

// runs in order that are merged rather than sorted: a header of a few
// blocks of names, each in order, is sorted in a few linear merges
constexpr size_t fewRuns = 16;
// the most entries sorted by insertion: a bucket holds some 16 lines, which
// a merge of runs would sort in buffers taken and given back each time
constexpr size_t fewEntries = 32;

/** a few entries in order, in place */
template <typename Entry, typename Before> void insertionSort(Entry *begin, Entry *end, Before before)
{
    for (Entry *next = begin + 1; next < end; ++next) {
        const Entry moved = *next;
        Entry *to = next;
        for (; to > begin && before(moved, to[-1]); --to) *to = to[-1];
        *to = moved;
    }
}

/** the entries in order: merged when they hold a few runs in order, else sorted (n log n either way) */
template <typename Entry, typename Before> void sortEntries(Entry *begin, Entry *end, Before before)
{
    if (end - begin <= std::ptrdiff_t(fewEntries)) {
        insertionSort(begin, end, before);
        return;
    }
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

// the lines a bucket of the index of every line holds on average, and the
// most buckets (their counts are 4 bytes each)
constexpr size_t linesPerBucket = 16;
constexpr unsigned mostBucketBits = 20;
// the share of the buckets whose names tell how many the rest hold
constexpr size_t sampledShare = 16;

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

HeaderIndex::Packing::Packing(size_t lines, unsigned bucketBits) : bucketBits(bucketBits)
{
    placeBits = unsigned(std::bit_width(lines));
    keyBits = std::min(32 - std::min(placeBits, 32u), 32 - bucketBits);
    placeMask = uint32_t((uint64_t(1) << placeBits) - 1);
    const unsigned known = bucketBits + keyBits;
    prefixMask = uint32_t(~uint64_t(0) << (32 - known));
}

uint32_t HeaderIndex::Packing::bucket(uint32_t hash) const { return bucketBits == 0 ? 0 : hash >> (32 - bucketBits); }

uint32_t HeaderIndex::Packing::packed(uint32_t hash, uint32_t place) const
{
    // the bits of the hash below the bucket's, as many as the place leaves
    const auto below = uint32_t(uint64_t(hash) << bucketBits);
    const uint32_t key = keyBits == 0 ? 0 : below >> (32 - keyBits);
    return uint32_t(uint64_t(key) << placeBits) | (placeMask - place);
}

uint32_t HeaderIndex::Packing::prefix(uint32_t bucket, uint32_t key) const
{
    const unsigned known = bucketBits + keyBits;
    return uint32_t(uint64_t(bucket) << (32 - bucketBits) | uint64_t(key) << (32 - known));
}

void HeaderIndex::sortBucket(uint32_t *begin, uint32_t *end, uint32_t bucket, const Packing &packing) const
{
    if (begin == end) return;
    auto key = [&](uint32_t packed) { return uint32_t(uint64_t(packed) >> packing.placeBits); };
    auto place = [&](uint32_t packed) { return packing.placeMask - (packed & packing.placeMask); };
    auto sameName = [&](uint32_t a, uint32_t b) { return compare(name(place(a)), name(place(b))) == 0; };
    // bottom-up as they came: a bucket of one name is in order as it is
    const uint32_t top = *begin;
    const std::string_view topName = name(place(top));
    const bool oneName =
        std::all_of(begin + 1, end, [&](uint32_t packed) { return key(packed) == key(top); }) &&
        std::all_of(begin + 1, end, [&](uint32_t packed) { return compare(name(place(packed)), topName) == 0; });
    if (!oneName) {
        sortEntries(begin, end, [&](uint32_t a, uint32_t b) {
            if (key(a) != key(b)) return key(a) < key(b);
            if (int order = compare(name(place(a)), name(place(b)))) return order < 0;
            return a < b;
        });
    }
    // the lines of a name stand together; names of one key are told apart by their text
    for (uint32_t *at = begin; at < end; ++at) {
        if (at == begin || key(*at) != key(at[-1]) || (!oneName && !sameName(*at, at[-1])))
            _groups.push_back(Group{packing.prefix(bucket, key(*at)), uint32_t(at - _places)});
    }
    for (uint32_t *at = begin; at < end; ++at) *at = place(*at);
}

void HeaderIndex::sort() const
{
    // the lines of a bucket share the top bits of their name's hash: about 16 a bucket
    const Packing packing(_size, std::min<unsigned>(std::bit_width(_size / linesPerBucket), mostBucketBits));
    std::vector<uint32_t> starts((size_t(1) << packing.bucketBits) + 1, 0);
    for (uint32_t place = 0; place < _size; ++place) ++starts[packing.bucket(nameHash(name(place))) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    _storage.reset(static_cast<unsigned char *>(std::malloc(std::max<size_t>(_size, 1) * sizeof(uint32_t))));
    if (!_storage) throw std::bad_alloc();
    auto *places = reinterpret_cast<uint32_t *>(_storage.get());
    // bottom-up, so that a bucket of one name is found sorted as it is;
    // with each place go the bits of its hash that the bucket does not tell.
    // Each bucket's start moves to its end as it is filled
    for (uint32_t place = uint32_t(_size); place-- > 0;) {
        const uint32_t hash = nameHash(name(place));
        places[starts[packing.bucket(hash)]++] = packing.packed(hash, place);
    }
    _places = places;
    const size_t buckets = starts.size() - 1, sampled = buckets / sampledShare;
    // each bucket's end among the lines becomes its start among the groups
    uint32_t begin = 0;
    for (size_t b = 0; b < buckets; ++b) {
        // the buckets hold alike shares of the names: the groups held at about their size, not grown by copies
        if (b == sampled && sampled > 0)
            _groups.reserve(std::min<size_t>(_size, _groups.size() * buckets / sampled * 9 / 8 + linesPerBucket));
        const uint32_t end = std::exchange(starts[b], uint32_t(_groups.size()));
        sortBucket(places + begin, places + end, uint32_t(b), packing);
        begin = end;
    }
    starts.back() = uint32_t(_groups.size());
    _buckets = std::move(starts);
    _packing = packing;
}

HeaderIndex::Places HeaderIndex::sorted(std::string_view wanted, uint32_t hash, size_t &id) const
{
    if (!_storage) sort();
    const uint32_t bucket = _packing.bucket(hash), prefix = hash & _packing.prefixMask;
    // a bucket's groups ascend by the bits of the hash kept
    for (uint32_t group = _buckets[bucket]; group < _buckets[bucket + 1] && _groups[group].hash <= prefix; ++group) {
        const uint32_t first = _groups[group].first;
        if (_groups[group].hash != prefix || compare(name(_places[first]), wanted) != 0) continue;
        const uint32_t last = group + 1 < _groups.size() ? _groups[group + 1].first : uint32_t(_size);
        // the walked names keep their ids; no name is walked for once every line is indexed
        id = _walked.size() + group;
        return Places(_places + first, last - first);
    }
    id = std::string::npos;
    return {};
}

size_t HeaderIndex::candidate(uint32_t hash) const
{
    const uint32_t bucket = _packing.bucket(hash), prefix = hash & _packing.prefixMask;
    for (uint32_t group = _buckets[bucket]; group < _buckets[bucket + 1] && _groups[group].hash <= prefix; ++group)
        if (_groups[group].hash == prefix) return group;
    return std::string::npos;
}

void HeaderIndex::fetch(std::span<const uint32_t> hashes) const
{
    // each step reads what the one before fetched: the bucket, its groups,
    // the top line's place, its record, its name
    for (uint32_t hash : hashes) __builtin_prefetch(_buckets.data() + _packing.bucket(hash));
    for (uint32_t hash : hashes) __builtin_prefetch(_groups.data() + _buckets[_packing.bucket(hash)]);
    std::array<size_t, fetched> groups{};
    for (size_t i = 0; i < hashes.size(); ++i)
        if ((groups[i] = candidate(hashes[i])) != std::string::npos)
            __builtin_prefetch(_places + _groups[groups[i]].first);
    for (size_t i = 0; i < hashes.size(); ++i)
        if (groups[i] != std::string::npos) _header.fetch(_places[_groups[groups[i]].first]);
    for (size_t i = 0; i < hashes.size(); ++i)
        if (groups[i] != std::string::npos) __builtin_prefetch(name(_places[_groups[groups[i]].first]).data());
}

void HeaderIndex::positions(std::span<const std::string_view> names, std::span<Found> found) const
{
    if (!_storage || names.size() > fetched) {
        for (size_t i = 0; i < names.size(); ++i) found[i].places = positions(names[i], found[i].id);
        return;
    }
    std::array<uint32_t, fetched> hashes{};
    for (size_t i = 0; i < names.size(); ++i) hashes[i] = nameHash(names[i]);
    fetch(std::span(hashes.data(), names.size()));
    // as positions() finds a name once every line is indexed
    for (size_t i = 0; i < names.size(); ++i) {
        found[i].id = walked(names[i], hashes[i]);
        found[i].places = found[i].id != std::string::npos ? Places(_walked[found[i].id].places)
                                                           : sorted(names[i], hashes[i], found[i].id);
    }
}

uint64_t HeaderIndex::hashes() { return hashCount; }

size_t HeaderIndex::names() const { return _walked.size() + _groups.size(); }

size_t HeaderIndex::name(Places places) const
{
    if (_asked && places.data() == _lastPlaces.data()) return _lastId;
    const std::less_equal<const uint32_t *> within;
    if (_places != nullptr && within(_places, places.data()) && within(places.data(), _places + _size)) {
        const auto offset = uint32_t(places.data() - _places);
        const auto after = std::upper_bound(_groups.begin(), _groups.end(), offset,
                                            [](uint32_t place, const Group &group) { return place < group.first; });
        return _walked.size() + size_t(after - _groups.begin()) - 1;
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
