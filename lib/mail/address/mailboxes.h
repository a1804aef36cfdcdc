#pragma once
#include <memory>
#include <vector>

#include "mail/address/mailbox.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  The comma-separated mailbox list of From and Resent-From. The mailboxes
 *  are shared: a user may keep one beyond the list.
 */
class Mailboxes : public HeaderField
{
private:
    std::vector<std::shared_ptr<const Mailbox>> _mailboxes;
    size_t _consumed = 0;

public:
    // with strict the first broken item's error passes on and a list that
    // stops early throws "Did not manage to process everything"; without it
    // broken items are skipped
    Mailboxes(const char *text, size_t length, bool strict);
    ~Mailboxes() override = default;

    const std::vector<std::shared_ptr<const Mailbox>> &mailboxes() const { return _mailboxes; }
    size_t size() const { return _mailboxes.size(); }
    size_t consumed() const { return _consumed; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
