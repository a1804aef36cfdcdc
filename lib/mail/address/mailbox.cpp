#include "mail/address/mailbox.h"

#include <stdexcept>

#include "filter/word_wrap.h"

namespace Zorvane::Mime {

namespace {

[[noreturn]] void unmatched() { throw std::runtime_error("unmatched '<' and '>' brackets"); }

bool opens(const char *text, size_t length, const DisplayName &name)
{
    return name.consumed() < length && text[name.consumed()] == '<';
}

size_t addressStart(const DisplayName &name, bool open) { return open ? name.consumed() + 1 : 0; }

// the name, " <", the address and ">"; the address alone without a name
template <typename Sink>
size_t encodeMailbox(const Mailbox &mailbox, const Capabilities &capabilities, Sink *result, bool persistent)
{
    const Address &address = mailbox.address();
    if (mailbox.name().empty()) return address.encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    size_t count = mailbox.name().encode(capabilities, result, persistent);
    count += result->append(" <", 2, true);
    count += address.encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    return count + result->append(">", 1, true);
}

}

Mailbox::Mailbox(const char *text, size_t length, bool strict)
    : _name(text, length), _open(opens(text, length, _name)),
      _address(text + addressStart(_name, _open), length - addressStart(_name, _open), false)
{
    size_t end = addressStart(_name, _open) + _address.consumed();
    if (_open) {
        if (end >= length) unmatched();
        _close = Optional(text[end] == '>');
    }
    if (bool(_open) != bool(_close)) unmatched();
    if (!_open) _name = DisplayName();
    if (strict && consumed() < length) throw std::runtime_error("Did not manage to process all the input");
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
