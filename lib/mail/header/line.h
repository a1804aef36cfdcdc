#pragma once
#include "filter/line_length.h"
#include "mail/header/field_kind.h"
#include "mail/header/string.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  One header field: a name and a value found in a raw field text, which may
 *  span continuation lines. Only views are kept: the text belongs to the
 *  Header or the message and must outlive the line. A Header keeps its
 *  fields in a compact form and makes a Line when one is asked for, so a
 *  Line is a value to use, not a place to point at: key() and value() are
 *  views of the text, valid as long as the text, not the Line. A field read from a
 *  message is written back byte for byte (line ends as CRLF) unless the
 *  transport cannot take its bytes; then the value is re-encoded by the class
 *  its name calls for.
 */
class Line : public String, public Encodable
{
public:
    /**
     *  The name at the start of a raw field text; the view covers the name
     *  only. The obsolete form with blanks between name and colon is read.
     */
    class ExtKey : public Key
    {
    private:
        // from the start of the field to the first byte after the colon and its blanks
        uint64_t _valueOffset = 0;

        friend class Line;

    public:
        ExtKey() = default;
        // throw EmptyLine or ParseError
        explicit ExtKey(const char *text);
        ExtKey(const char *text, size_t length);
        ~ExtKey() override = default;
        uint64_t valueOffset() const { return _valueOffset; }
        // the name as written, with its colon and the blanks after it
        size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const;
    };

    /**
     *  The value that follows a name: from its first non-blank byte to its
     *  last byte that is not white space, folding line breaks included.
     */
    class ExtValue : public Value
    {
    private:
        // the name of the field, which chooses how the value is written
        Key _key;
        // from where the value parse began through the LF that ends the field
        uint64_t _consumed = 0;

        friend class Line;
        size_t writeValue(FieldKind kind, const Capabilities &capabilities, Filter::LineLength *result,
                          bool persistent) const;

    public:
        ExtValue() = default;
        // never throw; the field ends at an LF not followed by a blank, or at the end of the text
        ExtValue(const Key &key, const char *text);
        ExtValue(const Key &key, const char *text, size_t length);
        ~ExtValue() override = default;
        const Key &key() const { return _key; }
        uint64_t consumed() const { return _consumed; }
        // the value re-encoded by its field's class, then CRLF (also when an error leaves)
        size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const;
    };

private:
    ExtKey _key;
    ExtValue _value;

    size_t encodeRaw(Filter::Result *result, bool persistent) const;

public:
    Line() = default;
    // reads a whole field; see set()
    explicit Line(const char *text) { set(text); }
    Line(const char *text, size_t length) { set(text, length); }
    // a field whose parts are known already (as a Header keeps them): its
    // bytes, the length of the name, where the value starts and its length
    Line(const char *text, size_t size, size_t keySize, size_t valueOffset, size_t valueSize);
    ~Line() override = default;

    // reads a whole field from the start of the text; on error (EmptyLine,
    // ParseError) the line stays as it was
    Line &set(const char *text);
    Line &set(const char *text, size_t length);

    // copies of the views, which stay valid when this Line goes
    ExtKey key() const { return _key; }
    ExtValue value() const { return _value; }

    // whether the value parses by the class its name calls for
    bool valid() const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
