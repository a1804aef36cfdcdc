#pragma once
#include <memory>
#include <vector>

#include "mail/address/target.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  The address list of To, Cc, Bcc, Reply-To and their Resent- forms: items
 *  separated by commas, each a mailbox or a group. Items are shared.
 */
class Targets : public HeaderField
{
private:
    std::vector<std::shared_ptr<Target>> _targets;
    size_t _consumed = 0;

public:
    // with strict the first error passes on and a list that stops early
    // throws "Did not manage to process everything"; without it broken items
    // are skipped. Items are always read leniently: a broken member of a
    // group is dropped.
    Targets(const char *text, size_t length, bool strict);
    ~Targets() override = default;

    const std::vector<std::shared_ptr<Target>> &targets() const { return _targets; }
    size_t size() const { return _targets.size(); }
    size_t consumed() const { return _consumed; }
    bool contains(const Address &address) const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    bool encodable(const Capabilities &capabilities) const override;
};

}
