/*
 * Gives each encodable value a string form by encoding it into a ToString sink with persistent
 * set.
 */
#include "mime/fields/encodable.h"

#include "mime/fields/to_string.h"

namespace Zorvane::Mime {

std::string Encodable::str(bool utf8) const
{
    ToString sink;
    // The cast selects the plain overload rather than the line-length or wrapping one.
    encode(utf8 ? Capabilities::utf8() : Capabilities::standard(), static_cast<Filter::Result *>(&sink), true);
    return sink.text();
}

}
