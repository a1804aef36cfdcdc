/*
 * Reads one mailbox (a display name followed by an address in angle brackets, or a bare address)
 * and writes it back. read(text, length, fault) opens the converter and host-name scopes, measures
 * the name, then hands off to the second read(), which uses the character after the name to decide
 * whether there are brackets. measure() follows the same steps without building anything or
 * opening scopes, so list readers can record where items start cheaply. All three encode()
 * overloads share encodeMailbox; the LineLength overload sends a named mailbox through a WordWrap.
 */
#include "mail/address/mailbox.h"

#include <stdexcept>

#include "filter/converters.h"
#include "filter/word_wrap.h"
#include "mail/header/message_budgets.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

namespace {

constexpr char unmatched[] = "unmatched '<' and '>' brackets";

// the name, " <", the address and ">"; the address alone without a name
template <typename Sink>
size_t encodeMailbox(const Mailbox &mailbox, const Capabilities &capabilities, Sink *result, bool persistent)
{
    const Address &address = mailbox.address();
    // A nameless mailbox is written as the bare address even if it was read with brackets; the
    // cast makes both sink types use the address's Filter::Result overload.
    if (mailbox.name().empty()) return address.encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    size_t count = mailbox.name().encode(capabilities, result, persistent);
    count += result->append(" <", 2, true);
    count += address.encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    return count + result->append(">", 1, true);
}

}

Mailbox::Mailbox(const char *text, size_t length, bool strict)
{
    Fault fault;
    read(text, length, fault);
    fault.raise();
    // The fault is raised first, so a broken mailbox reports its own error; the strict check then
    // rejects only leftover text, such as a following list item.
    if (strict && consumed() < length) throw std::runtime_error("Did not manage to process all the input");
}

Mailbox::Mailbox(const char *text, size_t length, Fault &fault) { read(text, length, fault); }

Mailbox::Mailbox(const char *text, size_t length, size_t named, Fault &fault) { read(text, length, named, fault); }

void Mailbox::read(const char *text, size_t length, Fault &fault)
{
    // one read on its own is the message whose text holds it, else a message of its own; a caller's copy
    // of the message's bytes draws on the message's host names, as a list read from it does
    const std::shared_ptr<Filter::Converters::Budget> budget = Filter::Converters::budgetOf(text);
    // The scopes stay open until read returns, so the name's encoded words and the address's host
    // names draw on the same budget as the message that holds the text.
    const Filter::Converters::Scope charsets(*budget);
    const std::shared_ptr<Dns::NameConversions> conversions = MessageBudgets::namesOf(text, length, *budget);
    const Dns::NameConversions::Scope names(*conversions);
    const char *broken = nullptr;
    const size_t named = DisplayName::measure(text, length, broken);
    if (broken != nullptr) return fault.text(broken);
    read(text, length, named, fault);
}

void Mailbox::read(const char *text, size_t length, size_t named, Fault &fault)
{
    const char *broken = nullptr;
    // the words before a bracket are the name; without one they are the
    // address, read from the start, so they are decoded only in the first case
    _open = Optional(named < length && text[named] == '<');
    // With named 4 in "Ann <a@b>", text[4] is '<': the name is decoded and the address is read
    // from offset 5.
    if (_open) _name.read(text, length, broken);
    else _name._consumed = named;
    const size_t start = _open ? named + 1 : 0;
    _address.read(text + start, length - start, fault);
    if (fault) return;
    const size_t end = start + _address.consumed();
    if (_open) {
        // The address ran to the end of the text, so there is no room for the '>'.
        if (end >= length) return fault.text(unmatched);
        _close = Optional(text[end] == '>');
    }
    // Without '<', _close stays false, so this fails only when '<' was found and the character
    // after the address is not '>'.
    if (bool(_open) != bool(_close)) return fault.text(unmatched);
    // Without brackets the measured words were the address itself, so no name is kept for them.
    if (!_open) _name = DisplayName();
}

size_t Mailbox::measure(const char *text, size_t length, Fault &fault)
{
    const char *broken = nullptr;
    const size_t named = DisplayName::measure(text, length, broken);
    if (broken != nullptr) {
        fault.text(broken);
        return 0;
    }
    return measure(text, length, named, fault);
}

size_t Mailbox::measure(const char *text, size_t length, size_t named, Fault &fault)
{
    const bool open = named < length && text[named] == '<';
    const size_t start = open ? named + 1 : 0;
    // With named 4 in "Ann <a@b>" and an address that measures 3, start is 5 and end is 8; text[8]
    // is '>', so 9 is returned.
    const size_t end = start + Address::measure(text + start, length - start, fault);
    if (fault) return 0;
    if (!open) return end;
    if (end >= length || text[end] != '>') {
        fault.text(unmatched);
        return 0;
    }
    return end + 1;
}

Mailbox::Mailbox(const char *name, size_t nameLength, const char *address, size_t addressLength)
    : _name(Internal(name, nameLength)), _address(address, addressLength, true)
{}

size_t Mailbox::consumed() const { return _name.consumed() + _address.consumed() + (_open ? 1 : 0) + (_close ? 1 : 0); }

size_t Mailbox::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encodeMailbox(*this, capabilities, result, persistent);
}

size_t Mailbox::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    if (_name.empty()) return _address.encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    // Only a named mailbox is wrapped; the wrap starts from result->size(), the size already
    // written, and is flushed before the count is returned.
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = encode(capabilities, &wrap, persistent);
    wrap.flush();
    return count;
}

size_t Mailbox::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    return encodeMailbox(*this, capabilities, result, persistent);
}

bool Mailbox::encodable(const Capabilities &capabilities) const
{
    return capabilities.eightbit || _address.encodable(capabilities);
}

}
