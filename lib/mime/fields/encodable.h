#pragma once
#include <string>

#include "filter/line_length.h"
#include "filter/result.h"
#include "filter/word_wrap.h"
#include "mime/fields/capabilities.h"

namespace Zorvane::Mime {

/**
 *  Root of every value that can be written into a header. Each encode form
 *  returns the sum of the counts that the sink's append calls returned; the
 *  flag is the persistence promise for the value's own bytes.
 */
class Encodable
{
public:
    virtual size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const = 0;
    // into a line-length tracker; by default the plain form
    virtual size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const
    {
        return encode(capabilities, static_cast<Filter::Result *>(result), persistent);
    }
    // into a word wrapper; by default the line-length form
    virtual size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const
    {
        return encode(capabilities, static_cast<Filter::LineLength *>(result), persistent);
    }
    // whether the value can be written under these capabilities
    virtual bool encodable(const Capabilities &capabilities) const
    {
        (void)capabilities;
        return true;
    }
    // the value written under the UTF-8 (true) or the standard (false) capabilities
    virtual std::string str(bool utf8) const;
    virtual operator std::string() const { return str(true); }
    virtual ~Encodable() = default;
};

}
