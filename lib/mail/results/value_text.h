#pragma once
#include <string>

#include "filter/result.h"

namespace Zorvane::Mime {

/**
 *  Where a text is written, which decides when it may stand unquoted: a
 *  word (authserv-id, reason) must be a parameter token; a property value
 *  must also not end in a dot, which would let the local-part reader join
 *  it to the next property; a local part must also be a dot-atom.
 */
enum class AuthenticationTextKind { word, value, localPart };

// whether the text may be written as it is
bool authentication_token(const std::string &text, AuthenticationTextKind kind = AuthenticationTextKind::word);

// the text as written into an authentication field: unchanged where it may
// stand unquoted, otherwise between double quotes with "\" and '"' escaped
// and every control character (CR and LF included) replaced by a space, so
// that no text can end its value early or start a property of its own
std::string authentication_text(const std::string &text, AuthenticationTextKind kind = AuthenticationTextKind::word);

// writes authentication_text(text, kind); persistent promises the text's own bytes
size_t write_authentication_text(Filter::Result *result, const std::string &text, bool persistent,
                                 AuthenticationTextKind kind = AuthenticationTextKind::word);

}
