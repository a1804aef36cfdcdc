#pragma once
#include <string>
#include <string_view>

#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  A Content-ID value: an identifier in angle brackets, kept as a copy.
 *  Control characters (CR, LF and NUL among them) are refused inside it, so
 *  that writing it back can never end the header line.
 */
class ContentID : public HeaderField
{
private:
    std::string _id;

    static std::string parse(const char *text, size_t length);

public:
    // the identifier in the text, angle brackets included, or an empty view
    // where the constructor would throw: a writer of millions of broken
    // fields pays no exception each
    static std::string_view find(const char *text, size_t length);

    // throws "Invalid content-id: " and the text
    ContentID(const char *text, size_t length) : _id(parse(text, length)) {}
    ~ContentID() override = default;

    // replaces the identifier; on error the old one stays
    void set(const char *text, size_t length) { _id = parse(text, length); }

    // the identifier, angle brackets included
    const std::string &id() const { return _id; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
