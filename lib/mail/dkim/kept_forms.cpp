/*
 * Records which header fields, by place and canonical form, were already hashed, and keeps the
 * forms of those hashed again. Keys are (place << 1 | relaxed) + 1, so no real key is 0 and 0
 * marks a free slot. Keys are placed by SipHash under the process key in a linear-probing table
 * kept at most half full. hashedBefore() marks a field the first time; keep() appends its text to
 * one shared string, and kept() returns a view into it.
 */
#include "mail/dkim/kept_forms.h"

#include "toolbox/keyed_hash.h"

namespace Zorvane::Mime {

namespace {

constexpr size_t firstSlots = 64;

// Place 3 relaxed gives (6 | 1) + 1 = 8, and simple gives 7.
uint64_t keyOf(uint32_t place, bool relaxed) { return (uint64_t(place) << 1 | (relaxed ? 1 : 0)) + 1; }

uint64_t hashOf(uint64_t key)
{
    return Toolbox::KeyedHash::sipHash13(Toolbox::KeyedHash::processKey(),
                                         std::string_view(reinterpret_cast<const char *>(&key), sizeof key));
}

}

const KeptForms::Slot *KeptForms::find(uint64_t key) const
{
    if (_slots.empty()) return nullptr;
    const size_t mask = _slots.size() - 1;
    // The probe always stops, because insert() keeps at least half the slots free.
    for (size_t i = hashOf(key) & mask; _slots[i].key != 0; i = (i + 1) & mask)
        if (_slots[i].key == key) return &_slots[i];
    return nullptr;
}

KeptForms::Slot &KeptForms::insert(uint64_t key)
{
    // Growing before the insert keeps the table half full at most: with 64 slots, the 33rd key
    // doubles it to 128.
    if ((_used + 1) * 2 > _slots.size()) grow();
    const size_t mask = _slots.size() - 1;
    size_t i = hashOf(key) & mask;
    while (_slots[i].key != 0) i = (i + 1) & mask;
    _slots[i].key = key;
    ++_used;
    return _slots[i];
}

void KeptForms::grow()
{
    std::vector<Slot> slots(_slots.empty() ? firstSlots : _slots.size() * 2);
    const size_t mask = slots.size() - 1;
    for (const Slot &slot : _slots) {
        if (slot.key == 0) continue;
        // Each key is placed again under the new mask, since its home slot changes with the size.
        size_t i = hashOf(slot.key) & mask;
        while (slots[i].key != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
    _slots.swap(slots);
}

bool KeptForms::kept(uint32_t place, bool relaxed, std::string_view &form) const
{
    const Slot *slot = find(keyOf(place, relaxed));
    if (slot == nullptr || slot->kept == 0) return false;
    const Span &span = _spans[slot->kept - 1];
    form = std::string_view(_texts.data() + span.at, span.length);
    return true;
}

bool KeptForms::hashedBefore(uint32_t place, bool relaxed)
{
    const uint64_t key = keyOf(place, relaxed);
    if (find(key) != nullptr) return true;
    insert(key);
    return false;
}

std::string_view KeptForms::keep(uint32_t place, bool relaxed, std::string_view form)
{
    const uint64_t key = keyOf(place, relaxed);
    Slot *slot = const_cast<Slot *>(find(key));
    if (slot == nullptr) slot = &insert(key);
    // the text first: a want of memory leaves the field hashed once, never pointing past the texts
    const size_t at = _texts.size();
    _texts.append(form);
    _spans.push_back({at, form.size()});
    slot->kept = uint32_t(_spans.size());
    return std::string_view(_texts.data() + at, form.size());
}

}
