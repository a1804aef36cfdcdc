#include "mail/address/target.h"

#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"

namespace Zorvane::Mime {

namespace {

// a group as its name, ": ", its members and ";"; otherwise the members
template <typename Sink>
size_t encodeTarget(const Target &target, const Capabilities &capabilities, Sink *result, bool persistent)
{
    if (!target.group()) return encode_separated(target.members(), capabilities, result, persistent);
    size_t count = target.name().encode(capabilities, result, persistent);
    count += result->append(": ", 2, true);
    count += encode_separated(target.members(), capabilities, result, persistent);
    return count + result->append(";", 1, true);
}

}

Target::Target(const char *text, size_t length, bool strict) : _name(text, length)
{
    size_t named = _name.consumed();
    _colon = Optional(named < length && text[named] == ':');
    _consumed = _colon ? named + 1 : named;
    if (group()) {
        readGroup(text, length, strict);
    } else {
        _name = DisplayName();
        auto mailbox = std::make_shared<const Mailbox>(text, length, strict);
        _consumed = mailbox->consumed();
        _members.push_back(std::move(mailbox));
    }
    if (strict && _consumed < length) throw std::runtime_error("Did not manage to process everything");
}

void Target::readGroup(const char *text, size_t length, bool strict)
{
    DelimDetector list(
        [&](const char *item, size_t size) {
            return read_into<const Mailbox>(_members, strict, item, size, ",;", broken_mailbox);
        },
        ',');
    _consumed += list.parse(text + _consumed, length - _consumed);
    if (_consumed == length) return;
    if (text[_consumed] != ';') throw std::runtime_error("semicolon expected after group");
    ++_consumed;
}

bool Target::contains(const Address &address) const
{
    for (const auto &member : _members)
        if (member->address() == address) return true;
    return false;
}

size_t Target::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encodeTarget(*this, capabilities, result, persistent);
}

size_t Target::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = encode(capabilities, &wrap, persistent);
    wrap.flush();
    return count;
}

size_t Target::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    return encodeTarget(*this, capabilities, result, persistent);
}

bool Target::encodable(const Capabilities &capabilities) const { return all_encodable(_members, capabilities); }

}
