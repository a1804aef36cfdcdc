#pragma once
#include "mail/header/string.h"
#include "mail/multipart/boundary.h"
#include "mime/fields/encodable.h"

namespace Zorvane::Mime {

/**
 *  The text before the first boundary line of a multipart body, with that
 *  line. A view on the body text. Written so that it ends with CRLF.
 */
class Preamble : public String, public Encodable
{
public:
    Boundary boundary;

    Preamble(const char *data, size_t size, const Boundary &boundary) : String(data, size), boundary(boundary) {}
    explicit Preamble(const Part &part) : String(part.text(), part.preamble()), boundary(part) {}
    ~Preamble() override = default;
    using Encodable::encode;
    // the capabilities are not used; an empty text writes nothing
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

/**
 *  The text after the closing boundary line. A view on the body text.
 *  Written so that it ends with CRLF.
 */
class Epilogue : public String, public Encodable
{
public:
    Epilogue(const char *data, size_t size) : String(data, size) {}
    ~Epilogue() override = default;
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
};

}
