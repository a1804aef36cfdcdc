#include "amqp/transport/address.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <strings.h>

namespace AMQP {

namespace {

constexpr std::string_view amqpScheme = "amqp://";
constexpr std::string_view amqpsScheme = "amqps://";

// connection.open carries the virtual host as a short string
constexpr size_t maxVhostSize = 255;

// the broker's built-in account; the password is the value deployments of
// this system have always used when they name no login
constexpr const char *builtinUser = "guest";
constexpr const char *builtinPassword = "tabby";

/**
 *  The process-wide default login with the lock that guards it.
 */
struct DefaultLogin
{
    std::mutex mutex;
    Login login{builtinUser, builtinPassword};
};

DefaultLogin &defaults()
{
    static DefaultLogin instance;
    return instance;
}

/**
 *  A port written as text: strtol in base 10 (leading space and a sign are
 *  accepted, no digits gives 0), kept modulo 65536.
 */
uint16_t parsePort(std::string_view text)
{
    const std::string copy(text);
    return static_cast<uint16_t>(std::strtol(copy.c_str(), nullptr, 10));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/**
 *  The text with every "%" and two hexadecimal digits replaced by the byte
 *  they give, as AMQP URIs write the user, the password and the virtual
 *  host ("%2F" is "/", "%40" is "@"). A "%" not followed by two such digits
 *  stays as written.
 */
std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low < 0) {
            decoded += text[i];
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

}

bool Address::icasecmp::operator()(const std::string &a, const std::string &b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

Login Address::defaultLogin()
{
    DefaultLogin &instance = defaults();
    std::lock_guard lock(instance.mutex);
    return instance.login;
}

void Address::defaultLogin(const Login &login)
{
    DefaultLogin &instance = defaults();
    std::lock_guard lock(instance.mutex);
    instance.login = login;
}

Address::Address(const char *text, size_t size) : _login(defaultLogin())
{
    std::string_view rest(text, size);
    if (rest.starts_with(amqpsScheme)) {
        _secure = true;
        _port = amqpsPort;
        rest.remove_prefix(amqpsScheme.size());
    } else if (rest.starts_with(amqpScheme)) {
        rest.remove_prefix(amqpScheme.size());
    } else {
        throw std::runtime_error("AMQP address should start with \"amqp://\" or \"amqps://\"");
    }

    parseLogin(rest);

    const size_t end = rest.find_first_of("/?");
    parseHost(rest.substr(0, end));
    if (end == std::string_view::npos) return;
    if (rest[end] == '/') parsePath(rest.substr(end));
    else parseOptions(rest.substr(end + 1));
}

void Address::parseLogin(std::string_view &rest)
{
    // only the authority may hold a login: an "@" in the vhost or the
    // options belongs to them
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const size_t at = authority.find('@');
    if (at == std::string_view::npos) return;

    const std::string_view login = authority.substr(0, at);
    const size_t colon = login.find(':');
    // split first: an encoded ":" ("%3A") belongs to the user name
    if (colon == std::string_view::npos) _login = Login(percentDecoded(login), "");
    else _login = Login(percentDecoded(login.substr(0, colon)), percentDecoded(login.substr(colon + 1)));
    rest.remove_prefix(at + 1);
}

void Address::parsePath(std::string_view path)
{
    // path starts with "/"; "/" alone keeps the default vhost
    const size_t question = path.find('?');
    if (path.size() > 1) {
        _vhost = percentDecoded(question == std::string_view::npos ? path.substr(1) : path.substr(1, question - 1));
        if (_vhost.size() > maxVhostSize)
            throw std::runtime_error("AMQP virtual host should not be longer than 255 bytes");
    }
    if (question != std::string_view::npos) parseOptions(path.substr(question + 1));
}

void Address::parseOptions(std::string_view query)
{
    while (!query.empty()) {
        const size_t ampersand = query.find('&');
        const std::string_view segment = query.substr(0, ampersand);
        query = ampersand == std::string_view::npos ? std::string_view() : query.substr(ampersand + 1);

        const size_t equals = segment.find('=');
        if (equals == std::string_view::npos) continue;

        // a repeated key replaces the value but keeps the key as first written
        std::string value(segment.substr(equals + 1));
        auto [entry, inserted] = _options.emplace(std::string(segment.substr(0, equals)), value);
        if (!inserted) entry->second = std::move(value);
    }
}

void Address::parseHost(std::string_view host)
{
    if (host.starts_with('[')) {
        // "[v6 literal]" or "[v6 literal]:port"
        const size_t close = host.find(']');
        if (close != std::string_view::npos && (close + 1 == host.size() || host[close + 1] == ':')) {
            _hostname = host.substr(1, close - 1);
            if (close + 1 < host.size()) _port = parsePort(host.substr(close + 2));
            return;
        }
    }

    const size_t colon = host.find(':');
    _hostname = host.substr(0, colon);
    if (colon != std::string_view::npos) _port = parsePort(host.substr(colon + 1));
}

const char *Address::option(const char *name) const
{
    if (name == nullptr) return nullptr;
    const auto entry = _options.find(name);
    return entry == _options.end() ? nullptr : entry->second.c_str();
}

}
