#include "filter/converters.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "toolbox/keyed_hash.h"
#include "toolbox/text_registry.h"

namespace Zorvane::Filter {

namespace {

const iconv_t failed = reinterpret_cast<iconv_t>(-1);
// as many as one message may use, so that none of its converters is closed
// for another of its charsets
constexpr size_t slotCount = Converters::charsetsPerMessage;

/** the texts of the messages registered: any thread may read a part of one */
Toolbox::TextRegistry<Converters::Budget> &messages()
{
    // never destroyed: an Object of static storage may leave after it
    static auto *registry = new Toolbox::TextRegistry<Converters::Budget>();
    return *registry;
}

// the keys of texts gone kept for their copies: twice the message's bytes, and this much for a message of a line
constexpr size_t firstKept = size_t(1) << 16;
// keys given back are taken out of the key space once it is twice what is held, and this much more
constexpr size_t compactSlack = size_t(1) << 20;

// the placed text that holds the byte at text, or the end
template <typename Ranges> auto within(Ranges &ranges, const char *text)
{
    auto after = ranges.upper_bound(text);
    if (after == ranges.begin()) return ranges.end();
    auto at = std::prev(after);
    return text < at->second.end ? at : ranges.end();
}

bool charged(const std::vector<uint64_t> &bits, size_t key)
{
    return key / 64 < bits.size() && (bits[key / 64] >> (key % 64) & 1) != 0;
}

// whether a word was charged at any of the keys, a word of bits at a time where whole ones lie among them
bool anyCharged(const std::vector<uint64_t> &bits, size_t first, size_t size)
{
    for (size_t key = first, end = first + size; key < end && key / 64 < bits.size();) {
        if (key % 64 == 0 && end - key >= 64) {
            if (bits[key / 64] != 0) return true;
            key += 64;
        } else if (charged(bits, key++)) {
            return true;
        }
    }
    return false;
}

// the names of a pair, joined by a zero byte
bool samePair(const std::string &pair, const char *from, const char *to)
{
    const size_t length = std::strlen(from);
    return pair.size() > length && std::memcmp(pair.data(), from, length) == 0 && pair[length] == '\0' &&
           std::strcmp(pair.c_str() + length + 1, to) == 0;
}

}

struct Converters::Slot
{
    std::string from;
    std::string to;
    iconv_t descriptor = failed;
    // iconv knows no conversion between the two: asked once, not per word
    bool refused = false;
    bool lent = false;
    uint64_t used = 0;
};

struct Converters::Cache
{
    Slot slots[slotCount];
    uint64_t clock = 0;
    uint64_t opened = 0;
    uint64_t taken = 0;
    // the message of the outermost Scope open on this thread, or null
    Budget *budget = nullptr;
    // the same when a shared pointer holds it, so that a message made meanwhile may join it
    std::shared_ptr<Budget> shared;

    Cache() = default;
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;
    ~Cache()
    {
        for (auto &slot : slots)
            if (slot.descriptor != failed) iconv_close(slot.descriptor);
    }

    static Cache &local()
    {
        thread_local Cache cache;
        return cache;
    }

    // unknown tells a conversion iconv does not know from one it could not
    // open for now
    iconv_t open(const char *from, const char *to, bool &unknown)
    {
        std::string target = std::string(to) + "//TRANSLIT";
        ++opened;
        iconv_t descriptor = iconv_open(target.c_str(), from);
        unknown = descriptor == failed && errno == EINVAL;
        if (descriptor == failed && errno == ENOMEM) throw std::bad_alloc();
        return descriptor;
    }

    Slot *find(const char *from, const char *to)
    {
        for (auto &slot : slots)
            if (!slot.lent && (slot.descriptor != failed || slot.refused) && slot.from == from && slot.to == to)
                return &slot;
        return nullptr;
    }

    // the slot used longest ago that is neither lent out nor one of the
    // open message's, or null when there is none
    Slot *victim()
    {
        Slot *oldest = nullptr;
        for (auto &slot : slots) {
            if (slot.lent || (oldest != nullptr && slot.used >= oldest->used)) continue;
            if (budget == nullptr || !budget->holds(slot.from.c_str(), slot.to.c_str())) oldest = &slot;
        }
        return oldest;
    }
};

Converters::Lease::~Lease()
{
    if (_slot == nullptr) {
        if (_descriptor != failed) iconv_close(_descriptor);
        return;
    }
    // back to the initial shift state: the next text starts as on a new one
    iconv(_descriptor, nullptr, nullptr, nullptr, nullptr);
    _slot->lent = false;
}

bool Converters::Lease::opened() const { return _descriptor != failed; }

Converters::Lease Converters::open(const char *from, const char *to)
{
    bool unknown = false;
    return Lease(Cache::local().open(from, to, unknown), nullptr);
}

Converters::Lease Converters::take(const char *from, const char *to)
{
    Cache &cache = Cache::local();
    ++cache.taken;
    // no charset iconv knows has such a name: asking it would copy the name, of any length, for every word
    if (std::strlen(from) > longestName || std::strlen(to) > longestName) return Lease(failed, nullptr);
    // a charset beyond those the message may name is not asked for either
    if (cache.budget != nullptr && !cache.budget->admit(from, to)) return Lease(failed, nullptr);
    Slot *slot = cache.find(from, to);
    if (slot == nullptr) {
        slot = cache.victim();
        if (slot == nullptr) return open(from, to);
        if (slot->descriptor != failed) iconv_close(slot->descriptor);
        slot->descriptor = failed;
        slot->refused = false;
        // the names first: a throw leaves the slot empty, never misnamed
        slot->from.assign(from);
        slot->to.assign(to);
        slot->descriptor = cache.open(from, to, slot->refused);
    }
    slot->used = ++cache.clock;
    // one that could not be opened for now is asked again next time
    if (slot->descriptor == failed) return Lease(failed, nullptr);
    slot->lent = true;
    return Lease(slot->descriptor, slot);
}

bool Converters::Budget::known(const char *from, const char *to) const
{
    for (const std::string &pair : _pairs)
        if (samePair(pair, from, to)) return true;
    return false;
}

bool Converters::Budget::holds(const char *from, const char *to) const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return known(from, to);
}

bool Converters::Budget::admit(const char *from, const char *to)
{
    const std::lock_guard<std::mutex> guard(_lock);
    if (known(from, to)) return true;
    if (_pairs.size() >= charsetsPerMessage) return false;
    std::string pair(from);
    pair += '\0';
    pair += to;
    _pairs.push_back(std::move(pair));
    return true;
}

size_t Converters::Budget::size() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _pairs.size();
}

size_t Converters::Budget::keyOf(const char *text) const
{
    const auto at = within(_ranges, text);
    return at != _ranges.end() ? at->second.key + size_t(text - at->first) : noKey;
}

const char *Converters::Budget::place(const char *text, size_t size, const char *origin)
{
    if (size == 0) return nullptr;
    const std::lock_guard<std::mutex> guard(_lock);
    if (auto at = within(_ranges, text); at != _ranges.end()) {
        ++at->second.count;
        return at->first;
    }
    // a copy of bytes placed takes their keys when all of it lies among them
    auto source = origin != text ? within(_ranges, origin) : _ranges.end();
    if (source != _ranges.end() && size_t(source->second.end - origin) >= size) {
        const Range &from = source->second;
        ++_blocks.at(from.block).ranges;
        _ranges.emplace(text, Range{text + size, from.key + size_t(origin - source->first), from.block, 1});
        return text;
    }
    // a text of the message's read on its own while the message is (a caller's copy) may be read again; under the
    // process's key, so that no text is chosen to take the keys of another
    const uint64_t digest =
        _message != nullptr
            ? Toolbox::KeyedHash::sipHash13(Toolbox::KeyedHash::processKey(), std::string_view(text, size)) | 1
            : 0;
    // bytes the message holds whole are charged at its keys, where its own read charged them
    if (const size_t key = messageKey(text, size, digest); key != noKey) {
        const size_t message = _ranges.find(_message)->second.block;
        ++_blocks.at(message).ranges;
        _ranges.emplace(text, Range{text + size, key, message, 1});
        return text;
    }
    const size_t first = block(size, digest);
    ++_blocks.at(first).ranges;
    _ranges.emplace(text, Range{text + size, first, first, 1});
    if (size > _messageSize) {
        _message = text;
        _messageSize = size;
    }
    return text;
}

void Converters::Budget::segmentBy(Segments segments)
{
    const std::lock_guard<std::mutex> guard(_lock);
    _segments = segments;
}

void Converters::Budget::index()
{
    if (_indexed == _message) return;
    std::vector<Segment>().swap(_index);
    _indexed = _message;
    // offsets of 32 bits: a text of 4 GiB is no message
    if (_segments == nullptr || _message == nullptr || _messageSize > UINT32_MAX) return;
    const Toolbox::KeyedHash::Key &key = Toolbox::KeyedHash::processKey();
    const std::string_view message(_message, _messageSize);
    // only a range that may hold an encoded word (one with "=?", no shorter than the shortest word): a copy of
    // another has nothing to charge, and the index stays within a few times the message
    _segments(_message, _messageSize, [&](size_t offset, size_t size) {
        const std::string_view bytes = message.substr(offset, size);
        if (bytes.size() >= 8 && bytes.find("=?") != std::string_view::npos)
            _index.push_back(Segment{Toolbox::KeyedHash::sipHash13(key, bytes) | 1, uint32_t(offset), uint32_t(size)});
    });
    std::sort(_index.begin(), _index.end(), [](const Segment &one, const Segment &other) {
        return one.digest != other.digest ? one.digest < other.digest : one.offset < other.offset;
    });
    _index.shrink_to_fit();
}

size_t Converters::Budget::messageKey(const char *text, size_t size, uint64_t digest)
{
    if (digest == 0 || size < 8 || _message == nullptr || _segments == nullptr) return noKey;
    // a copy made again finds the first one's keys by its bytes without the index
    if (const auto found = _copies.find(digest); found != _copies.end() && _blocks.at(found->second).size == size)
        return noKey;
    index();
    auto at = std::lower_bound(_index.begin(), _index.end(), digest,
                               [](const Segment &segment, uint64_t value) { return segment.digest < value; });
    // equal bytes give equal digests, so the first of the digest whose bytes are the copy's is the one
    for (; at != _index.end() && at->digest == digest; ++at)
        if (at->size == size && std::memcmp(_message + at->offset, text, size) == 0)
            return _ranges.find(_message)->second.key + at->offset;
    return noKey;
}

size_t Converters::Budget::block(size_t size, uint64_t digest)
{
    if (digest != 0) {
        const auto found = _copies.find(digest);
        if (found != _copies.end() && _blocks.at(found->second).size == size) {
            Block &earlier = _blocks.at(found->second);
            if (earlier.ranges == 0) {
                _kept.erase(earlier.kept);
                _keptKeys -= size;
            }
            return found->second;
        }
    }
    if (_keys > 2 * _heldKeys + compactSlack) compact();
    const size_t first = _keys;
    _keys += size;
    _heldKeys += size;
    _bytes = std::max(_bytes, size);
    _blocks.emplace(first, Block{size, 0, digest, 0});
    if (digest != 0) _copies.insert_or_assign(digest, first);
    return first;
}

void Converters::Budget::unplace(const char *placed)
{
    const std::lock_guard<std::mutex> guard(_lock);
    const auto at = _ranges.find(placed);
    if (at == _ranges.end() || --at->second.count > 0) return;
    const size_t first = at->second.block;
    if (_message == placed) {
        _message = nullptr;
        _messageSize = 0;
        std::vector<Segment>().swap(_index);
        _indexed = nullptr;
    }
    _ranges.erase(at);
    release(first);
}

void Converters::Budget::release(size_t first)
{
    Block &block = _blocks.at(first);
    if (--block.ranges > 0) return;
    // the message itself has no digest: a copy made of it after it went is charged as a text of its own; and a
    // copy at whose keys nothing was charged leaves nothing for the next to take
    if (block.digest == 0 || !anyCharged(_charged, first, block.size)) {
        forget(first);
        return;
    }
    block.kept = ++_clock;
    _kept.emplace(block.kept, first);
    _keptKeys += block.size;
    while (_keptKeys > 2 * _bytes + firstKept && !_kept.empty()) forget(_kept.begin()->second);
}

void Converters::Budget::forget(size_t first)
{
    const auto at = _blocks.find(first);
    const Block &block = at->second;
    if (block.ranges == 0 && block.kept != 0) {
        _kept.erase(block.kept);
        _keptKeys -= block.size;
    }
    if (block.digest != 0)
        if (auto copy = _copies.find(block.digest); copy != _copies.end() && copy->second == first) _copies.erase(copy);
    // its keys are never given again: the charges at them go when the key space is compacted
    _heldKeys -= block.size;
    _blocks.erase(at);
}

void Converters::Budget::compact()
{
    std::vector<uint64_t> bits((_heldKeys + 63) / 64, 0);
    std::map<size_t, Block> blocks;
    std::map<size_t, size_t> moved;
    size_t next = 0;
    for (const auto &[first, block] : _blocks) {
        for (size_t key = 0; key < block.size; ++key)
            if (charged(_charged, first + key)) bits[(next + key) / 64] |= uint64_t(1) << ((next + key) % 64);
        moved.emplace(first, next);
        blocks.emplace(next, block);
        if (block.digest != 0) _copies.insert_or_assign(block.digest, next);
        if (block.ranges == 0 && block.kept != 0) _kept[block.kept] = next;
        next += block.size;
    }
    for (auto &[start, range] : _ranges) {
        const size_t first = moved.at(range.block);
        range.key = first + (range.key - range.block);
        range.block = first;
    }
    _blocks.swap(blocks);
    _charged.swap(bits);
    _keys = next;
}

const char *Converters::Budget::text() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _message;
}

size_t Converters::Budget::keys() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _keys;
}

size_t Converters::Budget::segments() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _index.size();
}

size_t Converters::Budget::room(const char *word, size_t size, size_t first, size_t growth, size_t per) const
{
    const std::lock_guard<std::mutex> guard(_lock);
    const size_t key = keyOf(word);
    if (key != noKey && charged(_charged, key)) return SIZE_MAX;
    if (_full) return 0;
    Decoding asked = _decoding;
    asked.encoded += size;
    return asked.left(first, growth, per, _bytes);
}

void Converters::Budget::charge(const char *word, size_t size, size_t decoded)
{
    const std::lock_guard<std::mutex> guard(_lock);
    const size_t key = keyOf(word);
    if (key != noKey) {
        if (key / 64 >= _charged.size()) _charged.resize(std::max(key / 64 + 1, _keys / 64 + 1), 0);
        uint64_t &bits = _charged[key / 64];
        const uint64_t bit = uint64_t(1) << (key % 64);
        // another thread's read of the same word charged it meanwhile
        if ((bits & bit) != 0) return;
        bits |= bit;
    }
    _decoding.encoded += size;
    _decoding.decoded += decoded;
}

void Converters::Budget::fill()
{
    const std::lock_guard<std::mutex> guard(_lock);
    _full = true;
}

Converters::Decoding Converters::Budget::decoding() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _decoding;
}

Converters::Scope::Scope() : _cache(&Cache::local()), _installed(_cache->budget == nullptr)
{
    if (!_installed) return;
    _held = std::make_shared<Budget>();
    install(*_held);
}

Converters::Scope::Scope(Budget &budget) : _cache(&Cache::local()), _installed(_cache->budget == nullptr)
{
    if (!_installed) return;
    _held = budget.weak_from_this().lock();
    install(budget);
}

Converters::Scope::Scope(const void *text) : _cache(&Cache::local()), _installed(_cache->budget == nullptr)
{
    if (!_installed) return;
    _held = messages().holding(static_cast<const char *>(text));
    if (_held == nullptr) _held = std::make_shared<Budget>();
    install(*_held);
}

void Converters::Scope::install(Budget &budget)
{
    _cache->budget = &budget;
    _cache->shared = _held;
}

Converters::Scope::~Scope()
{
    if (!_installed) return;
    _cache->budget = nullptr;
    _cache->shared.reset();
}

Converters::Registration::Registration(const char *text, size_t size, std::shared_ptr<Budget> budget,
                                       const char *origin)
{
    _placedText = budget->place(text, size, origin != nullptr ? origin : text);
    if (_placedText != nullptr) _placed = budget;
    _text = messages().add(text, size, std::move(budget));
}

Converters::Registration::~Registration()
{
    if (_placed == nullptr) return;
    _placed->unplace(_placedText);
    if (_text != nullptr) messages().remove(_text, _placed.get());
}

std::shared_ptr<Converters::Budget> Converters::budgetOf(const void *text)
{
    if (Cache::local().shared != nullptr) return Cache::local().shared;
    std::shared_ptr<Budget> budget = messages().holding(static_cast<const char *>(text));
    return budget != nullptr ? budget : std::make_shared<Budget>();
}

Converters::Budget *Converters::current() { return Cache::local().budget; }

uint64_t Converters::opened() { return Cache::local().opened; }

uint64_t Converters::taken() { return Cache::local().taken; }

}
