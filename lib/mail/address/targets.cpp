/*
 * Holds an address list as one shared text plus the start offset of each item, whether that item
 * is a mailbox or a group. read() splits the text at commas and measures each item with
 * Target::measure, which builds a Target only for groups. target() and contains() rebuild targets
 * from those offsets, sharing the list's text, budget and host-name conversions.
 */
#include "mail/address/targets.h"

#include "filter/converters.h"
#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"
#include "mail/header/message_budgets.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

// As in the mailbox list, _charsets is declared and initialised first because _text and _names are
// built from it.
Targets::Targets(const char *text, size_t length, bool strict)
    : _charsets(Filter::Converters::budgetOf(text)), _text(placed_list_text(text, length, _charsets)),
      _names(MessageBudgets::namesOf(text, length, *_charsets))
{
    Fault refused;
    read(length, strict, refused);
    refused.raise();
}

Targets::Targets(const char *text, size_t length, Fault &refused)
    : _charsets(Filter::Converters::budgetOf(text)), _text(placed_list_text(text, length, _charsets)),
      _names(MessageBudgets::namesOf(text, length, *_charsets))
{
    // Always strict; errors go to refused instead of being thrown.
    read(length, true, refused);
}

void Targets::read(size_t length, bool strict, Fault &refused)
{
    // the list is one message to the converters of its names, and to libidn
    const Filter::Converters::Scope charsets(*_charsets);
    const Dns::NameConversions::Scope names(*_names);
    const char *base = _text->data();
    DelimDetector list(
        [&](const char *item, size_t size) {
            return read_into(_starts, base, strict, item, size, ",", refused, broken_target,
                             [&](const char *data, size_t, Fault &fault) {
                                 // Target::measure takes an offset into the shared text, so the
                                 // item pointer is converted back to one; the remaining size is
                                 // unused because the target measures to the end of the text.
                                 return Target::measure(_text, _charsets, _names, size_t(data - base), fault);
                             });
        },
        ',');
    _consumed = list.parse(base, length);
    _starts.shrink_to_fit();
    if (strict) stopped(refused, _consumed, length);
}

std::shared_ptr<Target> Targets::target(size_t index) const
{
    // read as the list accepted it, so it reads again
    Fault fault;
    // The item is read without strict because later items follow it; any fault recorded while
    // reading is thrown here.
    std::shared_ptr<Target> target(new Target(_text, _charsets, _names, _starts.at(index), false, fault));
    fault.raise();
    return target;
}

bool Targets::contains(const Address &address) const
{
    // One fault is shared by every rebuilt target and is never raised; the loop stops at the first
    // target that holds the address.
    Fault fault;
    for (size_t start : _starts)
        if (Target(_text, _charsets, _names, start, false, fault).contains(address)) return true;
    return false;
}

size_t Targets::encode(const Capabilities &capabilities, Filter::Result *result, bool) const
{
    return encode_separated(targets(), capabilities, result);
}

size_t Targets::encode(const Capabilities &capabilities, Filter::LineLength *result, bool) const
{
    return encode_wrapped(targets(), capabilities, result);
}

bool Targets::encodable(const Capabilities &capabilities) const { return all_encodable(targets(), capabilities); }

}
