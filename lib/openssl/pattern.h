#pragma once
#include <string>

#include "resolver/names/hostname.h"

namespace Zorvane::OpenSSL {

/**
 *  A host-name pattern from a certificate name: an exact name, or a name
 *  with one '*' in its first label that stands for one or more characters
 *  of exactly one label. Only names with an organizational domain are
 *  accepted (and single labels without '*'), and a wildcard directly in
 *  front of a public suffix ("*.com", "*.co.uk") matches nothing.
 */
class Pattern
{
private:
    /** the first label of a wildcard pattern, empty for an exact pattern */
    std::string _label;
    size_t _position = 0;
    std::string _remainder;

    /** the wildcard would cover a whole organizational domain */
    bool _void = false;

public:
    /**
     *  Throws std::invalid_argument "invalid pattern" for a misplaced or
     *  repeated '*', the host name's IdnException for text it cannot convert,
     *  and "No organization found" for a name without organizational domain.
     */
    explicit Pattern(const char *text);
    virtual ~Pattern() = default;

    bool wildcard() const { return !_label.empty(); }
    const std::string &label() const { return _label; }
    size_t position() const { return _position; }
    const std::string &remainder() const { return _remainder; }

    /** compares the Unicode form of the host, ignoring ASCII letter case */
    bool match(const Zorvane::Dns::Hostname &host) const;
};

}
