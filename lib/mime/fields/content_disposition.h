#pragma once
#include <string>

#include "mime/fields/header_field.h"
#include "mime/fields/params.h"

namespace Zorvane::Mime {

/**
 *  A Content-Disposition value: a token and parameters. The token and the
 *  parameters point into the parsed text, which must outlive the field and
 *  its copies (values the text does not hold as they are, the field keeps).
 */
class ContentDisposition : public HeaderField
{
public:
    /**
     *  The disposition token ("inline", "attachment", ...).
     */
    class Setting
    {
    private:
        const char *_text;
        size_t _length = 0;
        size_t _size = 0;

    public:
        // throws "no content-disposition value" or "invalid content-disposition"
        Setting(const char *text, size_t length);
        virtual ~Setting() = default;

        const char *data() const { return _text; }
        size_t length() const { return _length; }
        // the bytes consumed, the semicolon after the token included
        size_t size() const { return _size; }
        std::string str() const { return std::string(_text, _length); }
    };

private:
    Setting _setting;
    Params _params;

public:
    ContentDisposition(const char *text, size_t length);
    explicit ContentDisposition(const std::string &text) : ContentDisposition(text.data(), text.size()) {}
    // the field would point into a string that is about to go
    explicit ContentDisposition(std::string &&text) = delete;
    ~ContentDisposition() override = default;

    // what the constructor would throw for the text, or null, told without a
    // throw (its parameters never refuse it): a writer of millions of broken
    // fields pays no exception each
    static const char *refusal(const char *text, size_t length);

    const Setting &setting() const { return _setting; }
    const Params &params() const { return _params; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
};

}
