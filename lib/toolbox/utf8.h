#pragma once
#include <string>
#include <string_view>

namespace Zorvane::Toolbox::Utf8 {

/** U+FFFD, which stands for each sequence that is not UTF-8 */
constexpr std::string_view replacement = "\xEF\xBF\xBD";

/** the text is UTF-8 throughout: no overlong form, surrogate, truncated sequence or code point above U+10FFFF */
bool valid(std::string_view text);

/**
 *  The text read as a browser's decoder reads it: every valid sequence as
 *  it is, and U+FFFD for each maximal subpart of an invalid one (a lead
 *  byte with the continuation bytes that may follow it, cut at the first
 *  byte that may not, which is read again on its own). A valid text comes
 *  back unchanged.
 */
std::string repaired(std::string_view text);

}
