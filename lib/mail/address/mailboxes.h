#pragma once
#include <memory>
#include <string>
#include <vector>

#include "filter/converters.h"
#include "mail/address/item_view.h"
#include "mail/address/mailbox.h"
#include "mime/fields/header_field.h"
#include "mime/fields/plain_vector.h"
#include "resolver/names/name_conversions.h"

namespace Zorvane::Mime {

/**
 *  The comma-separated mailbox list of From and Resent-From. The list keeps
 *  one copy of its text and where each mailbox it accepted starts in it; a
 *  mailbox is read again, as a value of its own that a user may keep beyond
 *  the list, when asked for. A list of millions costs its text and a place
 *  each, not a node each. Its encoded words and host names are
 *  one message to the converters and to libidn, when read with the list
 *  and when an item is read later: the message whose text holds it, or the
 *  one being converted on the thread, else one of its own; so the list is
 *  read by one thread at a time, as are its copies.
 */
class Mailboxes : public HeaderField
{
private:
    // first: the copy of the text is placed with it
    std::shared_ptr<Filter::Converters::Budget> _charsets;
    // shared by the list's copies
    std::shared_ptr<const std::string> _text;
    // grown by realloc, so that the places of millions of items are not copied at every doubling
    PlainVector<size_t> _starts;
    // the host names of its message, whose budget the mailboxes read later draw on too
    std::shared_ptr<Dns::NameConversions> _names;
    size_t _consumed = 0;

    void read(size_t length, bool strict, Fault &refused);

public:
    // the mailbox at index, read again from the list's text
    std::shared_ptr<const Mailbox> mailbox(size_t index) const;
    using View = ItemView<Mailboxes, const Mailbox, &Mailboxes::mailbox>;

    // with strict the first broken item's error passes on and a list that
    // stops early throws "Did not manage to process everything"; without it
    // broken items are skipped
    Mailboxes(const char *text, size_t length, bool strict);
    // the strict reading without a throw: what the other throws is told in
    // refused, so that a writer of millions of broken fields pays no
    // exception each
    Mailboxes(const char *text, size_t length, Fault &refused);
    ~Mailboxes() override = default;

    // the mailboxes in order, each made when asked for
    View mailboxes() const { return View(this, _starts.size()); }
    size_t size() const { return _starts.size(); }
    size_t consumed() const { return _consumed; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
