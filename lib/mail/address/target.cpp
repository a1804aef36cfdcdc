/*
 * Reads one address-list item, either a single mailbox or a named group ending in ';', from a text
 * it shares with its list, and writes it back. The private constructor does the reading under the
 * list's converter and host-name scopes. It measures a display name; if a ':' follows a nonempty
 * name, it reads the members through readGroup, and otherwise it measures one mailbox. Only start
 * offsets are kept. member() and contains() rebuild mailboxes from those offsets under the same
 * scopes, and measure() lets a list avoid building a target for a plain mailbox.
 */
#include "mail/address/target.h"

#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"
#include "mail/header/message_budgets.h"
#include "mime/fields/whitespace.h"

namespace Zorvane::Mime {

namespace {

// a group as its name, ": ", its members and ";"; otherwise the members
template <typename Sink>
size_t encodeTarget(const Target &target, const Capabilities &capabilities, Sink *result, bool persistent)
{
    // A target that is not a group still writes its members; for a single mailbox that is its one
    // member.
    if (!target.group()) return encode_separated(target.members(), capabilities, result);
    size_t count = target.name().encode(capabilities, result, persistent);
    count += result->append(": ", 2, true);
    count += encode_separated(target.members(), capabilities, result);
    return count + result->append(";", 1, true);
}

}

Target::Target(const char *text, size_t length, bool strict)
{
    Fault fault;
    // The text is placed in a shared string and read from offset 0 by the private constructor. The
    // result is move-assigned into this, so a standalone target owns its text and budgets the same
    // way a list does.
    const std::shared_ptr<Filter::Converters::Budget> charsets = Filter::Converters::budgetOf(text);
    *this = Target(placed_list_text(text, length, charsets), charsets, MessageBudgets::namesOf(text, length, *charsets),
                   0, strict, fault);
    fault.raise();
}

Target::Target(std::shared_ptr<const std::string> shared, std::shared_ptr<Filter::Converters::Budget> charsets,
               std::shared_ptr<Dns::NameConversions> names, size_t start, bool strict, Fault &fault)
    : _text(std::move(shared)), _charsets(std::move(charsets)), _names(std::move(names))
{
    const Filter::Converters::Scope words(*_charsets);
    const Dns::NameConversions::Scope hosts(*_names);
    const char *text = _text->data() + start;
    const size_t length = _text->size() - start;
    const char *broken = nullptr;
    // only a group keeps its name: a single mailbox reads its own
    const size_t named = DisplayName::measure(text, length, broken);
    if (broken != nullptr) {
        fault.text(broken);
        return;
    }
    // A colon alone does not make a group: group() also needs a nonempty name, so a colon after an
    // empty name falls to the mailbox branch.
    _colon = Optional(named < length && text[named] == ':');
    if (_colon) _name.read(text, length, broken);
    // _consumed now points past the colon, where readGroup starts parsing; the mailbox branch
    // overwrites it.
    _consumed = _colon ? named + 1 : named;
    if (group()) {
        readGroup(text, length, strict, fault);
        if (fault) return;
    } else {
        _name = DisplayName();
        // the name measured above is the mailbox's: not measured again
        _consumed = Mailbox::measure(text, length, named, fault);
        if (fault) return;
        // Leftover text after a single mailbox is reported here, followed by a return, so the
        // check at the end applies only to groups.
        if (strict && _consumed < length) {
            fault.text("Did not manage to process all the input");
            return;
        }
        // The offset is into the shared text, which is where member() reads from.
        _starts.push_back(start);
    }
    if (strict && _consumed < length) fault.text("Did not manage to process everything");
}

size_t Target::measure(const std::shared_ptr<const std::string> &shared,
                       const std::shared_ptr<Filter::Converters::Budget> &charsets,
                       const std::shared_ptr<Dns::NameConversions> &names, size_t start, Fault &fault)
{
    const char *text = shared->data() + start;
    const size_t length = shared->size() - start;
    const char *broken = nullptr;
    const size_t named = DisplayName::measure(text, length, broken);
    // A clean name with no ':' after it is only measured as a mailbox. A colon, or a name that
    // failed to measure, goes through a full non-strict Target, whose constructor reports a broken
    // name in fault and leaves consumed at 0.
    if (broken == nullptr && (named >= length || text[named] != ':'))
        return Mailbox::measure(text, length, named, fault);
    return Target(shared, charsets, names, start, false, fault).consumed();
}

void Target::readGroup(const char *text, size_t length, bool strict, Fault &fault)
{
    DelimDetector list(
        [&](const char *item, size_t size) {
            // Members may end at ',' or ';', so the group's semicolon ends its last member; starts
            // are taken relative to the whole text, as member() expects.
            return read_into(
                _starts, _text->data(), strict, item, size, ",;", fault, broken_mailbox,
                [](const char *data, size_t left, Fault &refused) { return Mailbox::measure(data, left, refused); });
        },
        ',');
    _consumed += list.parse(text + _consumed, length - _consumed);
    // A fault, or members that run to the end of the text, ends the group here; otherwise the next
    // character must be the semicolon.
    if (fault || _consumed == length) return;
    if (text[_consumed] != ';') return fault.text("semicolon expected after group");
    ++_consumed;
    // the group ends with the white space and comments after its semicolon; a broken comment is not its
    const char *broken = nullptr;
    _consumed += Whitespace::measure(text + _consumed, length - _consumed, true, broken);
}

std::shared_ptr<const Mailbox> Target::member(size_t index) const
{
    // a single mailbox was read with the target's own strict flag, which
    // accepted it; read without it, it reads the same
    const size_t start = _starts.at(index);
    const Filter::Converters::Scope charsets(*_charsets);
    const Dns::NameConversions::Scope names(*_names);
    return std::make_shared<const Mailbox>(_text->data() + start, _text->size() - start, false);
}

bool Target::contains(const Address &address) const
{
    const Filter::Converters::Scope charsets(*_charsets);
    const Dns::NameConversions::Scope names(*_names);
    // Each member is rebuilt and compared in turn, stopping at the first equal address; a target
    // with no members returns false.
    for (size_t start : _starts)
        if (Mailbox(_text->data() + start, _text->size() - start, false).address() == address) return true;
    return false;
}

size_t Target::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encodeTarget(*this, capabilities, result, persistent);
}

size_t Target::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    // Unlike a mailbox, a target is always wrapped, with or without a group name; the wrap starts
    // at result->size().
    Filter::WordWrap wrap(result, capabilities.maximum(), capabilities.preferred(), result->size());
    size_t count = encode(capabilities, &wrap, persistent);
    wrap.flush();
    return count;
}

size_t Target::encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
{
    return encodeTarget(*this, capabilities, result, persistent);
}

bool Target::encodable(const Capabilities &capabilities) const { return all_encodable(members(), capabilities); }

}
