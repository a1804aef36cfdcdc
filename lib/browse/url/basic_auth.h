#pragma once
#include <string>
#include <string_view>

namespace Zorvane::Browse {

/**
 *  The header line of HTTP Basic authentication: "Authorization: Basic "
 *  and the base64 text of the user name, ":" and the password, without a
 *  line end. Base64 holds no line break, so no user name or password can
 *  add lines to a request.
 */
class BasicAuth
{
private:
    std::string _text;

public:
    BasicAuth(std::string_view user, std::string_view password);
    virtual ~BasicAuth() = default;

    const std::string &str() const { return _text; }
    const char *data() const { return _text.data(); }
    size_t size() const { return _text.size(); }
};

}
