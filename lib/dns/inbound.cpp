/*
 * Maps a query id and server to the lookup waiting for that answer, in an open-addressing table
 * probed linearly from the id's slot. The table doubles and rehashes once a quarter of its slots
 * would be used, and deletion shifts later entries back instead of leaving markers, so a probe
 * ends at the first free slot. take scans the whole table for the least subscription.
 */
#include "dns/inbound.h"

#include <algorithm>
#include <functional>

namespace DNS {

namespace {
constexpr size_t smallestTable = 16;
}

void Inbound::place(const Entry &entry)
{
    // A free slot always exists here, since the table is never more than a quarter full.
    size_t index = home(entry.id);
    while (_table[index].processor) index = next(index);
    _table[index] = entry;
}

void Inbound::grow()
{
    // Doubling from at least 16 keeps the size a power of two, which home and next rely on for
    // masking; id 0x1234 in 16 slots starts at slot 4.
    std::vector<Entry> old(std::max(smallestTable, _table.size() * 2));
    old.swap(_table);
    for (const Entry &entry : old)
        if (entry.processor) place(entry);
}

void Inbound::erase(size_t index)
{
    --_count;
    // the entries behind it that were pushed past their slot move back, so
    // that a probe still stops only at a free slot
    for (size_t later = next(index); _table[later].processor; later = next(later)) {
        size_t slot = home(_table[later].id);
        // An entry may fill the gap only if its home slot is not cyclically within (index, later].
        // With 16 slots, index 3 and later 5: home 4 stays, home 2 moves back to 3. The second
        // form covers a gap that wrapped past the end.
        bool stays = index <= later ? index < slot && slot <= later : index < slot || slot <= later;
        if (stays) continue;
        _table[index] = _table[later];
        index = later;
    }
    _table[index].processor = nullptr;
}

void Inbound::subscribe(Processor *processor, const Ip &server, uint16_t id)
{
    if (!_table.empty()) {
        // A lookup already subscribed for this id and server is not added twice.
        for (size_t index = home(id); _table[index].processor; index = next(index)) {
            const Entry &entry = _table[index];
            if (entry.id == id && entry.processor == processor && entry.server == server) return;
        }
    }
    // Also grows the empty table on the first subscription, since 1 * 4 > 0. With 16 slots four
    // entries fit and the fifth doubles the table to 32.
    if ((_count + 1) * 4 > _table.size()) grow();
    place(Entry{processor, server, id});
    ++_count;
}

void Inbound::unsubscribe(Processor *processor, const Ip &server, uint16_t id)
{
    // Checking _count first keeps an empty table from being indexed.
    for (size_t index = home(id); _count != 0 && _table[index].processor; index = next(index)) {
        const Entry &entry = _table[index];
        if (entry.id != id || entry.processor != processor || entry.server != server) continue;
        erase(index);
        break;
    }
    // reset also runs when nothing matched and none remain.
    if (_count == 0) reset();
}

Processor *Inbound::subscriber(uint16_t id, const Ip &server) const
{
    // ids are unique among a core's lookups in flight: one match, as a rule
    Processor *found = nullptr;
    if (_count == 0) return found;
    for (size_t index = home(id); _table[index].processor; index = next(index)) {
        const Entry &entry = _table[index];
        if (entry.id != id || entry.server != server) continue;
        // When several lookups match, the lowest pointer under std::less is chosen, so the result
        // does not depend on slot order.
        if (!found || std::less<Processor *>()(entry.processor, found)) found = entry.processor;
    }
    return found;
}

Inbound::Subscription Inbound::take()
{
    size_t least = _table.size();
    for (size_t index = 0; index < _table.size(); ++index) {
        const Entry &entry = _table[index];
        if (!entry.processor) continue;
        if (least == _table.size() || Subscription(entry.id, entry.server, entry.processor) <
                                          Subscription(_table[least].id, _table[least].server, _table[least].processor))
            least = index;
    }
    Subscription result(_table[least].id, _table[least].server, _table[least].processor);
    // The result is copied out first, since erase may move another entry into this slot.
    erase(least);
    return result;
}

}
