#pragma once
#include <cstddef>
#include <string>

namespace AMQP {

// The text of an OpenSSL failure, made from the code of SSL_get_error right
// after the failed call (it reads OpenSSL's error queue, or errno).
class SslErrorPrinter
{
public:
    explicit SslErrorPrinter(int code);

    const char *data() const { return _text.data(); }
    size_t size() const { return _text.size(); }
    const std::string &text() const { return _text; }

private:
    std::string _text;
};

}
