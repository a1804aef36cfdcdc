#include "filter/converters.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace Zorvane::Filter {

namespace {

const iconv_t failed = reinterpret_cast<iconv_t>(-1);
// a header mixes a few charsets at most; one that names more opens them in
// turn, as it did with no converter kept
constexpr size_t slotCount = 4;
// longer than the name of any charset iconv knows
constexpr size_t longestName = 64;

}

struct Converters::Slot
{
    std::string from;
    std::string to;
    iconv_t descriptor = failed;
    bool lent = false;
    uint64_t used = 0;
};

struct Converters::Cache
{
    Slot slots[slotCount];
    uint64_t clock = 0;
    uint64_t opened = 0;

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

    iconv_t open(const char *from, const char *to)
    {
        std::string target = std::string(to) + "//TRANSLIT";
        ++opened;
        iconv_t descriptor = iconv_open(target.c_str(), from);
        if (descriptor == failed && errno == ENOMEM) throw std::bad_alloc();
        return descriptor;
    }

    Slot *find(const char *from, const char *to)
    {
        for (auto &slot : slots)
            if (!slot.lent && slot.descriptor != failed && slot.from == from && slot.to == to) return &slot;
        return nullptr;
    }

    // the slot not lent out that was used longest ago, or null when all are
    Slot *victim()
    {
        Slot *oldest = nullptr;
        for (auto &slot : slots)
            if (!slot.lent && (oldest == nullptr || slot.used < oldest->used)) oldest = &slot;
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
    return Lease(Cache::local().open(from, to), nullptr);
}

Converters::Lease Converters::take(const char *from, const char *to)
{
    Cache &cache = Cache::local();
    if (std::strlen(from) > longestName || std::strlen(to) > longestName) return open(from, to);
    Slot *slot = cache.find(from, to);
    if (slot == nullptr) {
        slot = cache.victim();
        if (slot == nullptr) return open(from, to);
        if (slot->descriptor != failed) iconv_close(slot->descriptor);
        slot->descriptor = failed;
        // the names first: a throw leaves the slot empty, never misnamed
        slot->from.assign(from);
        slot->to.assign(to);
        slot->descriptor = cache.open(from, to);
        // a conversion iconv does not know is not kept: the slot stays free
        if (slot->descriptor == failed) return Lease(failed, nullptr);
    }
    slot->lent = true;
    slot->used = ++cache.clock;
    return Lease(slot->descriptor, slot);
}

uint64_t Converters::opened() { return Cache::local().opened; }

}
