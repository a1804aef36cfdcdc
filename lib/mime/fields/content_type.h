#pragma once
#include <string>

#include "mime/fields/header_field.h"
#include "mime/fields/params.h"

namespace Zorvane::Mime {

/**
 *  A Content-Type value: type/subtype and parameters. The type and the
 *  parameters point into the parsed text, which must outlive the field and
 *  its copies (values the text does not hold as they are, the field keeps).
 */
class ContentType : public HeaderField
{
public:
    /**
     *  The type/subtype text, kept in the case it was written in; compared
     *  ignoring case.
     */
    class Type
    {
    private:
        const char *_text;
        const char *_subtype;
        size_t _length;
        size_t _size;

    public:
        // throws "no maintype in content-type", "no subtype in content-type",
        // "only one slash can be used in a content-type" or "invalid content-type"
        Type(const char *text, size_t length);
        virtual ~Type() = default;

        bool main(const char *name) const;
        bool sub(const char *name) const;
        bool equals(const char *name) const;
        bool equals(const std::string &name) const;

        const char *data() const { return _text; }
        // the length of type/subtype
        size_t length() const { return _length; }
        // the bytes consumed, the semicolon after the type included
        size_t size() const { return _size; }
        std::string str() const { return std::string(_text, _length); }
    };

private:
    Type _type;
    Params _params;

public:
    // parameters are always read strictly; strict here also requires the
    // boundary of a multipart type
    ContentType(const char *text, size_t length, bool strict);
    ContentType(const std::string &text, bool strict) : ContentType(text.data(), text.size(), strict) {}
    // the field would point into a string that is about to go
    ContentType(std::string &&text, bool strict) = delete;
    ~ContentType() override = default;

    // what the constructor would throw for the text, or null, told without
    // a throw and without making the parameters: a writer of millions of
    // broken fields pays no exception each (the boundary's text is not the
    // value's)
    static const char *refusal(const char *text, size_t length, bool strict);
    // whether the text reads strictly as a multipart type (its boundary
    // given), as the constructor would read it, told without a throw and
    // without making its parameters: a list of millions costs a pass
    static bool multipart(const char *text, size_t length);

    const Type &type() const { return _type; }
    const Params &params() const { return _params; }

    // a file name for content of this type, or null
    const char *defaultName() const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
