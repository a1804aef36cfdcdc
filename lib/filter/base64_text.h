#pragma once
#include <string>
#include <string_view>

namespace Zorvane::Filter {

/**
 *  The bytes of a base64 text in which white space may stand anywhere, as
 *  folding leaves it in the signatures and keys of mail headers. Any other
 *  character outside the alphabet and "=" throws std::runtime_error
 *  "invalid base64 text" rather than giving bytes that were never sent.
 */
std::string base64_decoded(std::string_view text);

/** The base64 text of bytes, padded with "=", without line breaks. */
std::string base64_encoded(std::string_view bytes);

}
