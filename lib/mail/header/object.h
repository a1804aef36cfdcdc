#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "filter/converters.h"
#include "filter/result.h"
#include "mail/header/header.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

/**
 *  What the checks of one message keep for each other (the kinds that
 *  derive from it live with those checks).
 */
class ObjectMemo
{
public:
    virtual ~ObjectMemo() = default;
};

/**
 *  A parsed message: its own copy of the text, or the text itself moved in,
 *  the header block read from it and the body that follows the empty line.
 *  Neither copied nor moved,
 *  since the header points into the text. The checks of the message (the
 *  DKIM and ARC statuses, AuthenticationResults::add) keep the work they
 *  share in its memo, which they change through a const Object without a
 *  lock: one message is checked from one thread at a time. Different
 *  messages may be checked on different threads at once.
 */
class Object
{
private:
    std::string _text;
    Header _header;
    mutable std::unique_ptr<ObjectMemo> _memo;

public:
    /** throws Header's ParseError for a header line that is no field */
    Object(const char *text, size_t size);
    explicit Object(const std::string &text) : Object(text.data(), text.size()) {}
    /**
     *  The text taken over, not copied: a caller that gives its message up
     *  holds it once. When the header does not read, the text is given back
     *  before ParseError is thrown.
     */
    explicit Object(std::string &&text);
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object() = default;

    const Header &header() const { return _header; }
    /** the body bytes, after the empty line that ends the header (none when it is missing) */
    const char *body() const { return _text.data() + _header.consumed(); }
    size_t bodySize() const { return _text.size() - _header.consumed(); }

    /** the work the checks of this message share, null until one kept some */
    ObjectMemo *memo() const { return _memo.get(); }
    void memo(std::unique_ptr<ObjectMemo> memo) const { _memo = std::move(memo); }

    /**
     *  The charsets the message's encoded words and parameters were
     *  converted from, and what they decoded to (its header's
     *  MessageBudgets). An Object made while a Filter::Converters::Scope is
     *  open joins it (its host names too: a part made from a copy is still
     *  the message), and one made from text within another Object's (a part
     *  of it, read as a message) joins that Object's: they are one message.
     *  Its header's checks and the lists read from its text take it when no
     *  Scope is open; a receiver may hold Converters::Scope of it meanwhile,
     *  so that the whole message, not each field, names at most
     *  Converters::charsetsPerMessage whatever it reads on its own
     */
    Filter::Converters::Budget &charsets() const { return _header.budgets()->charsets(); }

    /**
     *  The host names the message's addresses were converted from, and
     *  libidn's work for them, bounded by the message's size: joined as
     *  charsets() is, and taken in the same way by whatever reads its text
     *  when no Dns::NameConversions::Scope is open
     */
    Dns::NameConversions &names() const { return _header.budgets()->names(); }

    /** writes the body into the result; returns what the result took */
    size_t encode(Filter::Result *result) const { return result->append(body(), bodySize(), true); }
};

}
