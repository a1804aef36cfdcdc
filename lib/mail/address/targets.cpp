#include "mail/address/targets.h"

#include "mail/address/broken_item.h"
#include "mail/address/delim_detector.h"
#include "mail/address/list_item.h"

namespace Zorvane::Mime {

Targets::Targets(const char *text, size_t length, bool strict)
{
    DelimDetector list([&](const char *item,
                           size_t size) { return read_into<Target>(_targets, strict, item, size, ",", broken_target); },
                       ',');
    _consumed = list.parse(text, length);
    if (strict && _consumed < length) throw std::runtime_error("Did not manage to process everything");
}

bool Targets::contains(const Address &address) const
{
    for (const auto &target : _targets)
        if (target->contains(address)) return true;
    return false;
}

size_t Targets::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    return encode_separated(_targets, capabilities, result, persistent);
}

size_t Targets::encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
{
    return encode_wrapped(_targets, capabilities, result, persistent);
}

bool Targets::encodable(const Capabilities &capabilities) const { return all_encodable(_targets, capabilities); }

}
