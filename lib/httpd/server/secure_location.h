#pragma once
#include <string>

namespace Zorvane::Httpd {

/** the https location to which a plain connection is redirected; host, port and target are appended */
class SecureLocation : public std::string
{
public:
    SecureLocation() : std::string("https://") {}
    virtual ~SecureLocation() = default;
};

}
