/*
 * Turns an SSL_get_error code into text: OpenSSL's queued errors for an SSL failure, the errno
 * text for a system-call failure, else a fixed message.
 */
#include "amqp/transport/ssl_error_printer.h"

#include <cerrno>
#include <cstring>

#include "amqp/transport/openssl.h"

namespace AMQP {

namespace {

int append(const char *line, size_t length, void *text)
{
    static_cast<std::string *>(text)->append(line, length);
    return 1;
}

}

SslErrorPrinter::SslErrorPrinter(int code)
{
    // errno is read before any OpenSSL call below can overwrite it.
    int error = errno;
    if (code == OpenSSL::errorSsl) {
        OpenSSL::ERR_print_errors_cb(append, &_text);
        if (!_text.empty() && _text.back() == '\n') _text.pop_back();
        // an empty queue would make an empty error report
        if (_text.empty()) _text = "unknown ssl error";
    } else if (code == OpenSSL::errorSyscall) {
        // A syscall error with errno 0 means no system call failed, so the text names an
        // unexpected end of stream.
        _text = error != 0 ? std::strerror(error) : "SSL_R_UNEXPECTED_EOF_WHILE_READING";
    } else {
        _text = "unknown ssl error";
    }
}

}
