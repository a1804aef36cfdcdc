#include "filter/converters.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace Zorvane::Filter {

namespace {

const iconv_t failed = reinterpret_cast<iconv_t>(-1);
// as many as one message may use, so that none of its converters is closed
// for another of its charsets
constexpr size_t slotCount = Converters::charsetsPerMessage;

/** the texts of the messages registered, by where each starts: any thread may read a part of one */
struct Messages
{
    struct Entry
    {
        const char *end;
        std::shared_ptr<Converters::Budget> budget;
    };
    std::mutex lock;
    std::map<const char *, Entry, std::less<>> texts;

    static Messages &all()
    {
        // never destroyed: an Object of static storage may leave after it
        static Messages *messages = new Messages();
        return *messages;
    }

    std::shared_ptr<Converters::Budget> holding(const char *text)
    {
        const std::lock_guard<std::mutex> guard(lock);
        auto after = texts.upper_bound(text);
        if (after == texts.begin()) return nullptr;
        const Entry &entry = std::prev(after)->second;
        return text < entry.end ? entry.budget : nullptr;
    }
};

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

bool Converters::Budget::holds(const char *from, const char *to) const
{
    const std::lock_guard<std::mutex> guard(_lock);
    for (const std::string &pair : _pairs)
        if (samePair(pair, from, to)) return true;
    return false;
}

bool Converters::Budget::admit(const char *from, const char *to)
{
    const std::lock_guard<std::mutex> guard(_lock);
    for (const std::string &pair : _pairs)
        if (samePair(pair, from, to)) return true;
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
    auto after = _ranges.upper_bound(text);
    if (after == _ranges.begin()) return noKey;
    const auto &[start, range] = *std::prev(after);
    return text < range.end ? range.key + size_t(text - start) : noKey;
}

bool Converters::Budget::place(const char *text, size_t size, const char *origin)
{
    if (size == 0) return false;
    const std::lock_guard<std::mutex> guard(_lock);
    if (keyOf(text) != noKey) return false;
    size_t key = origin != nullptr ? keyOf(origin) : noKey;
    // a copy of bytes placed takes their keys only when all of it lies among them
    if (key != noKey && keyOf(origin + size - 1) != key + size - 1) key = noKey;
    if (key == noKey) {
        key = _keys;
        _keys += size;
        if (_bytes == 0) _bytes = size;
    }
    _ranges.insert_or_assign(text, Range{text + size, key});
    return true;
}

void Converters::Budget::unplace(const char *text)
{
    const std::lock_guard<std::mutex> guard(_lock);
    _ranges.erase(text);
}

const char *Converters::Budget::text() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    for (const auto &[start, range] : _ranges)
        if (range.key == 0) return start;
    return nullptr;
}

size_t Converters::Budget::room(const char *word, size_t size, size_t first, size_t growth, size_t per) const
{
    const std::lock_guard<std::mutex> guard(_lock);
    const size_t key = keyOf(word);
    if (key != noKey && key / 64 < _charged.size() && (_charged[key / 64] >> (key % 64) & 1) != 0) return SIZE_MAX;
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
    _held = Messages::all().holding(static_cast<const char *>(text));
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
    : _text(text)
{
    if (size == 0) {
        _text = nullptr;
        return;
    }
    if (budget->place(text, size, origin != nullptr ? origin : text)) {
        _placed = budget;
        _placedText = text;
    }
    Messages &messages = Messages::all();
    // a text already known as the message (a second header read from it) leaves the first one's entry
    if (messages.holding(text) == budget) {
        _text = nullptr;
        return;
    }
    const std::lock_guard<std::mutex> guard(messages.lock);
    messages.texts.insert_or_assign(text, Messages::Entry{text + size, std::move(budget)});
}

Converters::Registration::~Registration()
{
    if (_placed != nullptr) _placed->unplace(_placedText);
    if (_text == nullptr) return;
    Messages &messages = Messages::all();
    const std::lock_guard<std::mutex> guard(messages.lock);
    messages.texts.erase(_text);
}

std::shared_ptr<Converters::Budget> Converters::budgetOf(const void *text)
{
    if (Cache::local().shared != nullptr) return Cache::local().shared;
    std::shared_ptr<Budget> budget = Messages::all().holding(static_cast<const char *>(text));
    return budget != nullptr ? budget : std::make_shared<Budget>();
}

Converters::Budget *Converters::current() { return Cache::local().budget; }

uint64_t Converters::opened() { return Cache::local().opened; }

uint64_t Converters::taken() { return Cache::local().taken; }

}
