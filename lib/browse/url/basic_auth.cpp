/*
 * Builds the Basic authorization header by passing the user name, ":" and the password through one
 * base64 encoder, so the three come out as one continuous run.
 */
#include "browse/url/basic_auth.h"

#include "filter/base64_encode.h"
#include "filter/string.h"

namespace Zorvane::Browse {

BasicAuth::BasicAuth(std::string_view user, std::string_view password) : _text("Authorization: Basic ")
{
    Filter::String sink(&_text);
    Filter::Base64Encode encode(&sink);
    encode.process(user.data(), user.size(), false);
    encode.process(":", 1, true);
    encode.process(password.data(), password.size(), false);
    encode.flush();
}

}
