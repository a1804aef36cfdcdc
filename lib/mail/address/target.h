#pragma once
#include <memory>
#include <vector>

#include "mail/address/display_name.h"
#include "mail/address/mailbox.h"
#include "mail/address/optional.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  One item of an address list: a single mailbox, or a named group of
 *  mailboxes ("name: a, b;"). Members are shared.
 */
class Target : public HeaderField
{
private:
    DisplayName _name;
    Optional _colon;
    std::vector<std::shared_ptr<const Mailbox>> _members;
    size_t _consumed = 0;

    void readGroup(const char *text, size_t length, bool strict);

public:
    // throws, with strict, the members' errors, "semicolon expected after
    // group" and "Did not manage to process everything"
    Target(const char *text, size_t length, bool strict);
    ~Target() override = default;

    const DisplayName &name() const { return _name; }
    bool group() const { return _colon && !_name.empty(); }
    const std::vector<std::shared_ptr<const Mailbox>> &members() const { return _members; }
    size_t consumed() const { return _consumed; }
    bool contains(const Address &address) const;

    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
