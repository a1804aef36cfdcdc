#pragma once
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "amqp/transport/login.h"

namespace AMQP {

/**
 *  A parsed broker address:
 *
 *      amqp[s]://[user[:password]@]host[:port][/vhost][?key=value&...]
 *
 *  The user, the password and the virtual host are percent-decoded, as in
 *  every AMQP URI ("amqp://h/%2F" names the virtual host "/", a password
 *  may hold "%40" for "@"); a "%" without two hexadecimal digits after it
 *  stays as written. The host and the options are kept as written. The login
 *  is looked for only in the authority, before the first "/" or "?", so a
 *  vhost or option may contain "@". An IPv6 literal is written in brackets
 *  ("amqp://[::1]:5672/"); hostname() then returns it without the brackets
 *  ("::1"), the form that getaddrinfo takes.
 *
 *  Options the connection reads (names without regard to case, values as
 *  written):
 *      connectTimeout=<seconds>   limit of each connect attempt (default 5)
 *      connectionOrder=random|ascending|asc|descending|desc
 *                                 order in which resolved addresses are tried
 *      cacert=<file>              "amqps://" only: also trust the CA
 *                                 certificates of this PEM file
 *      verify=false               "amqps://" only, for tests: do not check the
 *                                 broker's certificate chain and host name.
 *                                 Any other value, or none, keeps the check;
 *                                 nothing else turns it off.
 *  An "amqps://" connection otherwise checks the broker's certificate
 *  against the system's trust store and the host name of the address (the
 *  certificate's IP addresses for an address literal), and a broker that
 *  fails is refused before any login is sent.
 *
 *  An address that names no login gets the default login, a process-wide
 *  setting that a program may change with defaultLogin(const Login&) before
 *  it parses addresses. A plain value: copyable.
 */
class Address
{
public:
    /**
     *  Key order of the options: ASCII letters compared without regard to
     *  case, so "connectTimeout" and "CONNECTTIMEOUT" are one key.
     */
    struct icasecmp
    {
        bool operator()(const std::string &a, const std::string &b) const;
    };

    using Options = std::map<std::string, std::string, icasecmp>;

    static constexpr uint16_t amqpPort = 5672;
    static constexpr uint16_t amqpsPort = 5671;

    /**
     *  Parses the first size bytes of text; throws std::runtime_error when
     *  the text starts with neither "amqp://" nor "amqps://", or names a
     *  virtual host longer than 255 bytes (the protocol cannot carry it).
     *  Nothing else is refused: a bad host shows only when it is looked up.
     */
    Address(const char *text, size_t size);
    explicit Address(std::string_view text) : Address(text.data(), text.size()) {}
    explicit Address(const char *text) : Address(std::string_view(text)) {}
    explicit Address(const std::string &text) : Address(text.data(), text.size()) {}
    Address(const Address &that) = default;
    Address &operator=(const Address &that) = default;
    virtual ~Address() = default;

    bool secure() const { return _secure; }
    const Login &login() const { return _login; }
    const std::string &hostname() const { return _hostname; }
    uint16_t port() const { return _port; }
    const std::string &vhost() const { return _vhost; }
    const Options &options() const { return _options; }

    /**
     *  The value of an option, owned by the address; null when absent.
     */
    const char *option(const char *name) const;

    /**
     *  The value of an option read as a decimal integer (atoll: 0 when it
     *  does not start with a number); fallback when the option is absent.
     */
    template <typename T> T option(const char *name, T fallback) const
    {
        const char *value = option(name);
        return value == nullptr ? fallback : static_cast<T>(std::atoll(value));
    }

    /**
     *  The login of addresses that name none: user "guest" (the broker's
     *  built-in account) unless a program sets another. Safe to call from
     *  any thread. The login is a secret: never log it.
     */
    static Login defaultLogin();
    static void defaultLogin(const Login &login);

private:
    void parseLogin(std::string_view &rest);
    void parsePath(std::string_view path);
    void parseOptions(std::string_view query);
    void parseHost(std::string_view host);

    bool _secure = false;
    Login _login;
    std::string _hostname;
    uint16_t _port = amqpPort;
    std::string _vhost = "/";
    Options _options;
};

}
