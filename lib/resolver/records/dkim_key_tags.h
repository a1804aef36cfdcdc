#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace Zorvane::Dns {

/**
 *  The tags of a DKIM public-key record text (the joined strings of its TXT
 *  record): version, key type, service types, hash algorithms, key data and
 *  flags, each empty when the record does not carry it. Tags are matched by
 *  their whole name and unknown ones ignored. Throws "invalid key record"
 *  for a repeated tag or a version other than "DKIM1".
 */
class DkimKeyTags
{
public:
    std::string v, k, s, h, p, t;

    DkimKeyTags(const char *text, size_t length);
    virtual ~DkimKeyTags() = default;

    // whether the key may sign mail: no s= list, or one holding "*" or "email"
    bool email() const;
    // whether a digest ("sha256") is allowed: no h= list, or one holding it
    bool allows(const std::string &digest) const;
    // the flag "s": the identity's domain must be the signing domain itself
    bool sameDomain() const;

    // the items of a colon-separated list, white space around each removed
    static std::vector<std::string> items(const std::string &list);
};

}
