#pragma once
#include <string>
#include <string_view>

namespace Zorvane::Browse {

/**
 *  The target of a URI reference (such as a redirect's Location) against a
 *  base URI, the strict way: a reference with a scheme stands for itself;
 *  otherwise the base lends its scheme, and its authority, path and query
 *  as far as the reference leaves them out; dot segments are removed from
 *  the merged path. A fragment of the reference is kept.
 */
std::string resolveReference(std::string_view base, std::string_view reference);

/**
 *  The length of the scheme the reference begins with (a letter, then
 *  letters, digits, "+", "-" and ".", up to the first ":"); npos when it
 *  has none and is therefore relative, whatever it holds further on.
 */
size_t schemeLength(std::string_view reference);

/** the path without its "." and ".." segments, as the reference resolution removes them */
std::string removeDotSegments(std::string_view path);

}
