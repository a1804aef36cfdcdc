#pragma once
#include <string>

/**
 *  A text with the user information of every URL in it ("scheme://user:
 *  password@host") replaced by "***": error texts may quote an address
 *  whose login must not reach standard error or a log. A quote cut short
 *  ("...") before its "@" is masked whole, as it may end in a password.
 */
namespace Zorvane::Browse {

class MaskedUrls
{
private:
    std::string _text;

public:
    explicit MaskedUrls(std::string text);
    virtual ~MaskedUrls() = default;

    const std::string &str() const { return _text; }
};

}
