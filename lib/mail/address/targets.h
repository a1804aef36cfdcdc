#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mail/address/item_view.h"
#include "mail/address/target.h"
#include "mime/fields/header_field.h"
#include "mime/fields/plain_vector.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

/**
 *  The address list of To, Cc, Bcc, Reply-To and their Resent- forms: items
 *  separated by commas, each a mailbox or a group. The list keeps one copy
 *  of its text and where each item it accepted starts in it; an item is read
 *  again, sharing that text, when asked for. A list of millions costs its
 *  text and a place each, not a node each. Its encoded words and host
 *  names are one message to the converters and to libidn, its items'
 *  included: the message whose text holds it, or the one being converted
 *  on the thread, else one of its own; so the list is read by one thread
 *  at a time, as are its items.
 */
class Targets : public HeaderField
{
private:
    // first: the copy of the text is placed with it
    std::shared_ptr<Filter::Converters::Budget> _charsets;
    std::shared_ptr<const std::string> _text;
    // grown by realloc, so that the places of millions of items are not copied at every doubling
    PlainVector<size_t> _starts;
    // the host names of its message, whose budget the items read later draw on too
    std::shared_ptr<Dns::NameConversions> _names;
    size_t _consumed = 0;

    void read(size_t length, bool strict, Fault &refused);

public:
    // with strict the first error passes on and a list that stops early
    // throws "Did not manage to process everything"; without it broken items
    // are skipped. Items are always read leniently: a broken member of a
    // group is dropped.
    Targets(const char *text, size_t length, bool strict);
    // the strict reading without a throw: what the other throws is told in
    // refused, so that a writer of millions of broken fields pays no
    // exception each
    Targets(const char *text, size_t length, Fault &refused);
    ~Targets() override = default;

    // the item at index, read again from the list's text
    std::shared_ptr<Target> target(size_t index) const;
    using View = ItemView<Targets, Target, &Targets::target>;

    // the items in order, each made when asked for
    View targets() const { return View(this, _starts.size()); }
    size_t size() const { return _starts.size(); }
    size_t consumed() const { return _consumed; }
    bool contains(const Address &address) const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
