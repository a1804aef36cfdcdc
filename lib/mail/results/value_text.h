#pragma once
#include "filter/result.h"
#include <string>

namespace Zorvane::Mime {

// whether the text may be written as it is: a non-empty parameter token
bool authentication_token(const std::string &text);

// the text as written into an authentication field: a token unchanged,
// anything else between double quotes with "\" and '"' escaped and every
// control character (CR and LF included) replaced by a space, so that no
// text can end its value early or start a property of its own
std::string authentication_text(const std::string &text);

// writes authentication_text(text); persistent promises the text's own bytes
size_t write_authentication_text(Filter::Result *result, const std::string &text, bool persistent);

}
