#include "resolver/names/name_conversions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "resolver/names/name_length.h"
#include "toolbox/keyed_hash.h"
#include "toolbox/text_registry.h"

namespace Zorvane::Dns {

namespace {

constexpr size_t firstSlots = 64;
// what libidn answers when it lacks memory; never kept as a name's answer
constexpr Idna_rc mallocError = 201;
// what charge() gives for a name charged but not kept, and for one past the budget
constexpr size_t noEntry = SIZE_MAX;
constexpr size_t pastBudget = SIZE_MAX - 1;

thread_local NameConversions *installed = nullptr;
// the same when a shared pointer holds it, so that a list read meanwhile may keep it
thread_local std::shared_ptr<NameConversions> installedShared;
// a Foremost is open on the thread
thread_local bool foremost = false;
// the texts, and the conversions, of the offsets of an entry: 32 bits each
constexpr size_t textsLimit = UINT32_MAX;

/** the texts of the messages registered: any thread may read a part of one */
Toolbox::TextRegistry<NameConversions> &messages()
{
    // never destroyed: an Object of static storage may leave after it
    static auto *registry = new Toolbox::TextRegistry<NameConversions>();
    return *registry;
}

// a slot: the entry's index + 1 below, the top of its hash above
constexpr uint64_t indexBits = 0xFFFFFFFFULL;

uint64_t slotOf(uint64_t hash, size_t index) { return (hash & ~indexBits) | uint64_t(index + 1); }

Idna_rc ask(NameConversions::Conversion conversion, const char *name, int flags, char **output)
{
    if (conversion == NameConversions::Conversion::ascii) return LibIDN::idna_to_ascii_8z(name, output, flags);
    return LibIDN::idna_to_unicode_8z8z(name, output, flags);
}

// by the text alone, so that its entries under other flags lie on one probe: the text is charged once
uint64_t hashOf(std::string_view name) { return Toolbox::KeyedHash::sipHash13(Toolbox::KeyedHash::processKey(), name); }

}

// offsets into the texts, which textsLimit keeps within 32 bits; libidn's codes are below 256
struct NameConversions::Entry
{
    uint64_t hash;
    uint32_t nameAt;
    uint32_t formAt[2];
    uint16_t nameLength;
    uint16_t formLength[2];
    uint8_t code[2];
    uint8_t flags;
    bool known[2];
    // a thread asks libidn for the form now, without the lock
    bool asking[2];
};

NameConversions::NameConversions(size_t bytes) : _budget(budgetOf(bytes)) {}

uint64_t NameConversions::budgetOf(size_t bytes)
{
    return uint64_t(firstWork) + std::min(bytes, wholeBytes) + bytes / bytesPerWork;
}

NameConversions::Foremost::Foremost() : _outer(!foremost) { foremost = true; }

NameConversions::Foremost::~Foremost()
{
    if (_outer) foremost = false;
}

NameConversions::~NameConversions() = default;

NameConversions::Scope::Scope() : _installed(installed == nullptr)
{
    if (!_installed) return;
    _held = std::make_shared<NameConversions>(0);
    install(*_held);
}

NameConversions::Scope::Scope(NameConversions &conversions) : _installed(installed == nullptr)
{
    if (!_installed) return;
    _held = conversions.weak_from_this().lock();
    install(conversions);
}

NameConversions::Scope::Scope(const void *text, size_t size) : _installed(installed == nullptr)
{
    if (!_installed) return;
    _held = messages().holding(static_cast<const char *>(text));
    if (_held == nullptr) _held = std::make_shared<NameConversions>(size);
    install(*_held);
}

void NameConversions::Scope::install(NameConversions &conversions)
{
    installed = &conversions;
    installedShared = _held;
}

NameConversions::Scope::~Scope()
{
    if (!_installed) return;
    installed = nullptr;
    installedShared.reset();
}

NameConversions::Registration::Registration(const char *text, size_t size, std::shared_ptr<NameConversions> conversions)
    : _text(nullptr), _conversions(conversions.get())
{
    _text = messages().add(text, size, std::move(conversions));
}

NameConversions::Registration::~Registration()
{
    if (_text != nullptr) messages().remove(_text, _conversions);
}

std::shared_ptr<NameConversions> NameConversions::of(const void *text, size_t size)
{
    if (installedShared != nullptr) return installedShared;
    std::shared_ptr<NameConversions> registered = messages().holding(static_cast<const char *>(text));
    return registered != nullptr ? registered : std::make_shared<NameConversions>(size);
}

std::shared_ptr<NameConversions> NameConversions::registered(const void *text)
{
    return text != nullptr ? messages().holding(static_cast<const char *>(text)) : nullptr;
}

NameConversions *NameConversions::current() { return installed; }

size_t NameConversions::size() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _entries.size();
}

uint64_t NameConversions::calls() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _calls;
}

uint64_t NameConversions::work() const
{
    const std::lock_guard<std::mutex> guard(_lock);
    return _work;
}

Idna_rc NameConversions::convert(Conversion conversion, const char *name, int flags, char **output)
{
    NameConversions *conversions = installed;
    if (conversions == nullptr) return ask(conversion, name, flags, output);
    const std::string_view key(name);
    const uint64_t hash = hashOf(key);
    const auto index = size_t(conversion);
    size_t at = noEntry;
    {
        std::unique_lock<std::mutex> guard(conversions->_lock);
        Idna_rc code = 0;
        if (conversions->known(guard, key, flags, hash, index, code, output)) return code;
        at = conversions->charge(key, flags, hash, index);
        if (at == pastBudget) return spent;
    }
    // asked without the lock: another part of the message may be read on another thread meanwhile
    const Idna_rc code = ask(conversion, name, flags, output);
    conversions->answer(at, index, code, code == 0 ? *output : nullptr);
    return code;
}

bool NameConversions::known(std::unique_lock<std::mutex> &guard, std::string_view name, int flags, uint64_t hash,
                            size_t index, Idna_rc &code, char **output)
{
    const Entry *entry = find(name, flags, hash);
    // another thread asks libidn for this name now: its answer is this one's, charged once
    while (entry != nullptr && entry->asking[index]) {
        _answered.wait(guard);
        entry = find(name, flags, hash);
    }
    if (entry == nullptr || !entry->known[index]) return false;
    code = entry->code[index];
    if (code != 0) return true;
    const std::string_view form = text(entry->formAt[index], entry->formLength[index]);
    *output = strndup(form.data(), form.size());
    if (*output == nullptr) throw std::bad_alloc();
    return true;
}

size_t NameConversions::charge(std::string_view name, int flags, uint64_t hash, size_t index)
{
    bool named = false;
    Entry *entry = find(name, flags, hash, &named);
    // charged before the call, once for the text whatever the flags or form: past the budget it costs a measure
    if (!named) {
        const size_t work = NameLength::work(name.data());
        if (_work + work <= _budget) _work += work;
        else if (foremost && _reserved + work <= reserveWork) _reserved += work;
        else return pastBudget;
    }
    ++_calls;
    try {
        // kept before libidn is asked, so that a thread missing it meanwhile waits for its answer, not charges it
        if (entry == nullptr) entry = add(name, flags, hash);
    } catch (const std::bad_alloc &) {
        // charged and answered, only not kept: asked again next time, as without a table
        return noEntry;
    }
    if (entry == nullptr) return noEntry;
    entry->asking[index] = true;
    return size_t(entry - _entries.data());
}

void NameConversions::answer(size_t at, size_t index, Idna_rc code, const char *form)
{
    if (at == noEntry) return;
    const std::lock_guard<std::mutex> guard(_lock);
    Entry &entry = _entries[at];
    entry.asking[index] = false;
    // libidn's want of memory is never kept as the name's answer: the next reader asks again
    if (code != mallocError && !entry.known[index]) {
        try {
            keep(entry, Conversion(index), code, form);
        } catch (const std::bad_alloc &) {
            // the answer stands; only keeping it found no memory, and the form given is the caller's
        }
    }
    _answered.notify_all();
}

NameConversions::Entry *NameConversions::find(std::string_view name, int flags, uint64_t hash, bool *named)
{
    if (_slots.empty()) return nullptr;
    const size_t mask = _slots.size() - 1;
    for (size_t i = hash & mask; _slots[i] != 0; i = (i + 1) & mask) {
        if ((_slots[i] ^ hash) & ~indexBits) continue;
        Entry &entry = _entries[(_slots[i] & indexBits) - 1];
        if (entry.hash != hash || text(entry.nameAt, entry.nameLength) != name) continue;
        if (named != nullptr) *named = true;
        if (entry.flags == flags) return &entry;
    }
    return nullptr;
}

NameConversions::Entry *NameConversions::add(std::string_view name, int flags, uint64_t hash)
{
    // only names charged are kept, so the budget bounds the table; a name without room is charged again
    if (name.size() > UINT16_MAX || _texts.size() + name.size() > textsLimit) return nullptr;
    if ((_entries.size() + 1) * 2 > _slots.size()) grow();
    Entry entry{};
    entry.hash = hash;
    entry.nameAt = uint32_t(_texts.size());
    entry.nameLength = uint16_t(name.size());
    entry.flags = uint8_t(flags);
    _texts.append(name);
    _entries.push_back(entry);
    const size_t mask = _slots.size() - 1;
    size_t i = hash & mask;
    while (_slots[i] != 0) i = (i + 1) & mask;
    _slots[i] = slotOf(hash, _entries.size() - 1);
    return &_entries.back();
}

void NameConversions::keep(Entry &entry, Conversion conversion, Idna_rc code, const char *form)
{
    const auto index = size_t(conversion);
    const size_t length = form != nullptr ? std::strlen(form) : 0;
    // an answer without room is asked again next time, as without a cache
    if (length > UINT16_MAX || _texts.size() + length > textsLimit || code < 0 || code > UINT8_MAX) return;
    const size_t at = _texts.size();
    // appended first, so that an entry never points past the texts
    _texts.append(form != nullptr ? form : "", length);
    entry.formAt[index] = uint32_t(at);
    entry.formLength[index] = uint16_t(length);
    entry.code[index] = uint8_t(code);
    entry.known[index] = true;
}

void NameConversions::grow()
{
    std::vector<uint64_t> slots(_slots.empty() ? firstSlots : _slots.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t n = 0; n < _entries.size(); ++n) {
        size_t i = _entries[n].hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = slotOf(_entries[n].hash, n);
    }
    _slots.swap(slots);
}

}
