#pragma once
#include <string>
#include <utility>

#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  A finished DKIM-Signature value as a signer made it: the text of its tag
 *  list, kept as a copy. Header::prepend(const DkimHeader &) adds it as a new
 *  field at the top of a header, written so that it verifies with the header
 *  canonicalization its own c= names, every line within 998 characters:
 *
 *  - simple (also when c= is missing or names anything else): the field is
 *    "DKIM-Signature: ", the text exactly as given and CRLF. That is what a
 *    signer hashes; its line breaks must be CRLF followed by a blank, and no
 *    line may pass 998 characters, since any change would break the hash.
 *  - relaxed: the text's white space (line breaks included) only marks where
 *    the line may be folded, and it is refolded there before 78 characters,
 *    and within b= where a run of it without white space is too long for a
 *    line: verifying removes b='s value with its white space. A run without
 *    white space elsewhere (an h= of many names) cannot be folded, since a
 *    fold would be a space that was never hashed; one too long for a line
 *    of 998 characters cannot be written.
 *
 *  What cannot be written that way is refused with std::invalid_argument
 *  (and nothing is added), never written as a signature that cannot verify.
 */
class DkimHeader : public HeaderField
{
private:
    std::string _text;

public:
    /** the name of the field it is written as */
    static constexpr const char *fieldName = "DKIM-Signature";

    DkimHeader(const char *text, size_t length) : _text(text, length) {}
    explicit DkimHeader(std::string text) : _text(std::move(text)) {}
    ~DkimHeader() override = default;

    const std::string &text() const { return _text; }
    /** whether its c= names relaxed header canonicalization */
    bool relaxed() const;
    /** the whole field as it is written (name, value, CRLF); throws std::invalid_argument as said above */
    std::string field() const;

    // the text, with fold points in too long runs of b= (the relaxed form's words)
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
