/*
 * Gives the two preset transport capability sets and tells which body transfer encodings a
 * transport accepts as they are.
 */
#include "mime/fields/capabilities.h"

#include "mime/fields/content_transfer_encoding.h"

namespace Zorvane::Mime {

namespace {

constexpr size_t maximumLine = 998;
constexpr size_t preferredLine = 78;

}

const Capabilities &Capabilities::standard()
{
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so threads may share the reference.
    static const Capabilities capabilities(false, false, Filter::BufferSize(maximumLine, preferredLine));
    return capabilities;
}

const Capabilities &Capabilities::utf8()
{
    static const Capabilities capabilities(true, false, Filter::BufferSize(maximumLine, preferredLine));
    return capabilities;
}

bool Capabilities::compatible(const ContentTransferEncoding &encoding) const
{
    if (eightbit) return true;
    // Without 8-bit transport, only quoted-printable, base64 and 7bit pass; any other encoding
    // value returns false.
    switch (encoding.value()) {
    case ContentTransferEncoding::quotedPrintable:
    case ContentTransferEncoding::base64:
    case ContentTransferEncoding::sevenBit: return true;
    default: return false;
    }
}

}
