#pragma once
#include <string>
#include <vector>

#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  The h= list of a signature: field names as written, in order, duplicates
 *  included. Read from the start of a text (whose length is what is left of
 *  the whole header value); a ":" or white space read before the list ended
 *  stays consumed.
 */
class DkimHeaderFields : public Encodable
{
private:
    size_t _consumed = 0;
    std::vector<std::string> _names;

public:
    DkimHeaderFields() = default;
    // throws when not even one name can be read
    DkimHeaderFields(const char *text, size_t length);
    ~DkimHeaderFields() override = default;

    size_t consumed() const { return _consumed; }
    const std::vector<std::string> &names() const { return _names; }
    std::vector<std::string> &names() { return _names; }
    bool empty() const { return _names.empty(); }
    size_t size() const { return _names.size(); }

    // the names joined by ":", with spaces placed as fold points for a
    // later word wrap of the line that starts with "h="
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
