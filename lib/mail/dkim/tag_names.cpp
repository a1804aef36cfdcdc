#include "mail/dkim/tag_names.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "mail/dkim/chars.h"
#include "mail/dkim/tag.h"

namespace Zorvane::Mime {

namespace {

constexpr size_t firstSlots = 16;

// the hash's key, drawn once per process
uint64_t processKey()
{
    static const uint64_t key = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device() ^ 0x9E3779B97F4A7C15ULL;
    }();
    return key;
}

uint64_t mixed(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDULL;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ULL;
    return value ^ (value >> 33);
}

}

uint64_t DkimTagNames::hash(std::string_view name) const
{
    uint64_t value = processKey() ^ name.size();
    size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, name.data() + at, 8);
        value = mixed(value ^ word);
    }
    uint64_t last = 0;
    for (size_t shift = 0; at < name.size(); ++at, shift += 8) last |= uint64_t(uint8_t(name[at])) << shift;
    return mixed(value ^ last);
}

DkimTagNames::DkimTagNames(const char *text, size_t length)
    : _text(text), _length(length), _offsetBits(unsigned(std::bit_width(uint64_t(length) + 1)))
{}

uint32_t DkimTagNames::fingerprint(uint64_t hash) const
{
    if (_offsetBits >= 32) return 0;
    // the top bits of the hash: the low ones choose the place
    return uint32_t(hash >> (32 + _offsetBits)) << _offsetBits;
}

uint32_t DkimTagNames::offsetMask() const
{
    return _offsetBits >= 32 ? ~uint32_t(0) : (uint32_t(1) << _offsetBits) - 1;
}

size_t DkimTagNames::offset(uint32_t slot) const { return (slot & offsetMask()) - 1; }

std::string_view DkimTagNames::at(uint32_t slot) const
{
    const size_t offset = this->offset(slot);
    return {_text + offset, DkimTagName::measure(_text + offset, _length - offset)};
}

bool DkimTagNames::holds(uint32_t slot, std::string_view name, uint32_t print) const
{
    // another name's hash bits: no need to read the text
    if ((slot & ~offsetMask()) != print) return false;
    // the same bytes, and no name byte after them: no need to measure the name kept
    const size_t offset = this->offset(slot);
    if (_length - offset < name.size() || std::memcmp(_text + offset, name.data(), name.size()) != 0) return false;
    if (offset + name.size() == _length) return true;
    const char after = _text[offset + name.size()];
    return !DkimChars::alnum(after) && after != '_';
}

size_t DkimTagNames::find(std::string_view name, uint32_t &print) const
{
    const uint64_t hashed = hash(name);
    print = fingerprint(hashed);
    const size_t mask = _slots.size() - 1;
    for (size_t index = hashed & mask;; index = (index + 1) & mask)
        if (_slots[index] == 0 || holds(_slots[index], name, print)) return index;
}

void DkimTagNames::grow(size_t offset)
{
    size_t size = firstSlots;
    if (_slots.empty()) {
        // a tag ends at a ";": room at once for every tag the rest of the
        // text could hold, so that no name is placed again as the table grows
        const size_t most = size_t(std::count(_text + offset, _text + _length, ';')) + 1;
        while (2 * size < 3 * most) size *= 2;
    } else {
        size = 2 * _slots.size();
    }
    std::vector<uint32_t> old(size, 0);
    old.swap(_slots);
    const size_t mask = _slots.size() - 1;
    for (uint32_t slot : old) {
        if (slot == 0) continue;
        // every name kept is another: the first free place is its own
        size_t index = hash(at(slot)) & mask;
        while (_slots[index] != 0) index = (index + 1) & mask;
        _slots[index] = slot;
    }
}

bool DkimTagNames::add(size_t offset, size_t size)
{
    if (offset >= std::numeric_limits<uint32_t>::max()) throw std::length_error("tag list beyond 4 GiB");
    if (3 * (_count + 1) > 2 * _slots.size()) grow(offset);
    uint32_t print = 0;
    const size_t index = find(std::string_view(_text + offset, size), print);
    if (_slots[index] != 0) return false;
    _slots[index] = uint32_t(offset + 1) | print;
    ++_count;
    return true;
}

}
