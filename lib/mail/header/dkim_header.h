#pragma once
#include <string>
#include <utility>

#include "mime/fields/header_field.h"

namespace Zorvane::Mime {

/**
 *  A finished DKIM-Signature value as a signer made it: the text of its tag
 *  list, kept as a copy. Header::prepend(const DkimHeader &) folds it into
 *  a new field at the top of a header; its white space (line breaks
 *  included) only marks where the line may be folded, and the field is
 *  folded nowhere else but within b=: a run of b= too long for a line of
 *  998 characters gets fold points, which verifying removes with the value.
 *  A long run elsewhere (an h= of many names without white space) stays
 *  whole, on a line of its own if need be, since a fold in it would change
 *  what was signed. Refolding changes the white space of the field: a
 *  signature written this way must use relaxed header canonicalization,
 *  with which it verifies whatever the length of its h=.
 */
class DkimHeader : public HeaderField
{
private:
    std::string _text;

public:
    DkimHeader(const char *text, size_t length) : _text(text, length) {}
    explicit DkimHeader(std::string text) : _text(std::move(text)) {}
    ~DkimHeader() override = default;

    const std::string &text() const { return _text; }

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
