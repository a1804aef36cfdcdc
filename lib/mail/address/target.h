#pragma once
#include <memory>
#include <string>
#include <vector>

#include "filter/converters.h"
#include "mail/address/display_name.h"
#include "mail/address/item_view.h"
#include "mail/address/mailbox.h"
#include "mail/address/optional.h"
#include "mime/fields/header_field.h"
#include "mime/fields/plain_vector.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

class Targets;

/**
 *  One item of an address list: a single mailbox, or a named group of
 *  mailboxes ("name: a, b;"). It shares the text it was read from with its
 *  list and keeps where each member starts in it; a member is read again,
 *  as a value of its own, when asked for, its encoded words and host names one
 *  message with its list's to the converters and to libidn (so it is read
 *  by one thread at a time, as its list is).
 */
class Target : public HeaderField
{
private:
    std::shared_ptr<const std::string> _text;
    // its list's, or its own: the message its words are to the converters
    std::shared_ptr<Filter::Converters::Budget> _charsets;
    // its list's, or its own: the message its host names are to libidn
    std::shared_ptr<Dns::NameConversions> _names;
    DisplayName _name;
    Optional _colon;
    // grown by realloc, so that the places of millions of items are not copied at every doubling
    PlainVector<size_t> _starts;
    size_t _consumed = 0;

    friend class Targets;
    // reads the item that starts at start in a list's text; what it refuses
    // is told in fault, not thrown
    Target(std::shared_ptr<const std::string> text, std::shared_ptr<Filter::Converters::Budget> charsets,
           std::shared_ptr<Dns::NameConversions> names, size_t start, bool strict, Fault &fault);
    void readGroup(const char *text, size_t length, bool strict, Fault &fault);
    // the characters the item at start uses, or what refuses it in fault, as the constructor above reads it
    // without strict: a mailbox is measured, not made, so that a list of millions makes no target each; a
    // group is read whole
    static size_t measure(const std::shared_ptr<const std::string> &text,
                          const std::shared_ptr<Filter::Converters::Budget> &charsets,
                          const std::shared_ptr<Dns::NameConversions> &names, size_t start, Fault &fault);

public:
    // throws, with strict, the members' errors, "semicolon expected after
    // group" and "Did not manage to process everything"
    Target(const char *text, size_t length, bool strict);
    ~Target() override = default;

    // the member at index, read again from the text
    std::shared_ptr<const Mailbox> member(size_t index) const;
    using View = ItemView<Target, const Mailbox, &Target::member>;

    const DisplayName &name() const { return _name; }
    bool group() const { return _colon && !_name.empty(); }
    // the members in order, each made when asked for
    View members() const { return View(this, _starts.size()); }
    size_t consumed() const { return _consumed; }
    bool contains(const Address &address) const;

    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
