/*
 * Holds a mailbox list as one shared text plus the start offset of each mailbox it accepted. The
 * constructors get the budget, place the text with it and look up the message's host-name
 * conversions. read() then splits the text at commas, measures each item with Mailbox::measure and
 * records where it starts. mailbox() later rebuilds a single item from its offset under the same
 * scopes.
 */
#include "mail/address/mailboxes.h"

#include "filter/converters.h"
#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"
#include "mail/header/message_budgets.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

// Members are initialised in declaration order, and _charsets is declared first, so it exists
// before _text and _names are built from it.
Mailboxes::Mailboxes(const char *text, size_t length, bool strict)
    : _charsets(Filter::Converters::budgetOf(text)), _text(placed_list_text(text, length, _charsets)),
      _names(MessageBudgets::namesOf(text, length, *_charsets))
{
    Fault refused;
    read(length, strict, refused);
    refused.raise();
}

Mailboxes::Mailboxes(const char *text, size_t length, Fault &refused)
    : _charsets(Filter::Converters::budgetOf(text)), _text(placed_list_text(text, length, _charsets)),
      _names(MessageBudgets::namesOf(text, length, *_charsets))
{
    // This form always reads strictly; only the throw is replaced by refused.
    read(length, true, refused);
}

void Mailboxes::read(size_t length, bool strict, Fault &refused)
{
    // the list is one message to the converters of its names, and to libidn
    const Filter::Converters::Scope charsets(*_charsets);
    const Dns::NameConversions::Scope names(*_names);
    const char *base = _text->data();
    DelimDetector list(
        [&](const char *item, size_t size) {
            return read_into(
                _starts, base, strict, item, size, ",", refused, broken_mailbox,
                [](const char *data, size_t left, Fault &fault) { return Mailbox::measure(data, left, fault); });
        },
        ',');
    // parse returns how far the list got; with strict, stopped() reports in refused a list that
    // ends before length.
    _consumed = list.parse(base, length);
    // No starts are added after parsing, so the spare capacity is released.
    _starts.shrink_to_fit();
    if (strict) stopped(refused, _consumed, length);
}

std::shared_ptr<const Mailbox> Mailboxes::mailbox(size_t index) const
{
    // read as it was when the list accepted it, so it reads again
    const size_t start = _starts.at(index);
    const Filter::Converters::Scope charsets(*_charsets);
    const Dns::NameConversions::Scope names(*_names);
    // at() throws std::out_of_range for an index at or past size(). The item is read without
    // strict because the text after it holds the following items.
    return std::make_shared<const Mailbox>(_text->data() + start, _text->size() - start, false);
}

size_t Mailboxes::encode(const Capabilities &capabilities, Filter::Result *result, bool) const
{
    return encode_separated(mailboxes(), capabilities, result);
}

size_t Mailboxes::encode(const Capabilities &capabilities, Filter::LineLength *result, bool) const
{
    return encode_wrapped(mailboxes(), capabilities, result);
}

bool Mailboxes::encodable(const Capabilities &capabilities) const { return all_encodable(mailboxes(), capabilities); }

}
