#include "mail/address/mailboxes.h"

#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"

namespace Zorvane::Mime {

Mailboxes::Mailboxes(const char *text, size_t length, bool strict)
{
    DelimDetector list(
        [&](const char *item, size_t size) {
            return read_into<const Mailbox>(_mailboxes, strict, item, size, ",", broken_mailbox);
        },
        ',');
    _consumed = list.parse(text, length);
    if (strict && _consumed < length) throw std::runtime_error("Did not manage to process everything");
}

size_t Mailboxes::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encode_separated(_mailboxes, capabilities, result, persistent);
}

size_t Mailboxes::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return encode_wrapped(_mailboxes, capabilities, result, persistent);
}

bool Mailboxes::encodable(const Capabilities &capabilities) const { return all_encodable(_mailboxes, capabilities); }

}
