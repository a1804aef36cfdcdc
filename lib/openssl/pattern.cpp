#include "openssl/pattern.h"

#include <cstring>
#include <stdexcept>

#include <strings.h>

#include "resolver/names/organization.h"

namespace Zorvane::OpenSSL {

namespace {

/** the organizational domain of the name, or the exception when it has none */
std::string organization(const char *name)
{
    Zorvane::Dns::Organization organization(name);
    return organization.unicode();
}

bool endsWith(const char *text, size_t length, const std::string &suffix)
{
    return length >= suffix.size() && strncasecmp(text + length - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}

Pattern::Pattern(const char *text)
{
    Zorvane::Dns::Hostname name(text, false);
    const char *u = name.unicode() ? name.unicode() : "";
    const char *star = strchr(u, '*');
    std::string domain;
    try {
        domain = organization(u);
    } catch (const std::runtime_error &) {
        // a single label, such as a local host name, stands for itself
        if (star || strchr(u, '.')) throw;
        _remainder = u;
        return;
    }
    if (star == nullptr) {
        _remainder = u;
        return;
    }
    const char *dot = strchr(u, '.');
    if (dot == nullptr || dot < star || strchr(star + 1, '*')) throw std::invalid_argument("invalid pattern");
    _label.assign(u, size_t(dot - u));
    _position = size_t(star - u);
    _remainder = dot + 1;
    // the organizational domain begins with the wildcard label: the rest is a public suffix
    _void = strcasecmp(domain.c_str(), u) == 0;
}

bool Pattern::match(const Zorvane::Dns::Hostname &host) const
{
    const char *h = host.unicode();
    if (h == nullptr || *h == '\0' || _void) return false;
    if (!wildcard()) return strcasecmp(h, _remainder.c_str()) == 0;
    const char *dot = strchr(h, '.');
    if (dot == nullptr || strcasecmp(dot + 1, _remainder.c_str()) != 0) return false;
    if (_label == "*") return true;
    size_t length = size_t(dot - h);
    if (length < _label.size()) return false;
    std::string before = _label.substr(0, _position), after = _label.substr(_position + 1);
    return strncasecmp(h, before.data(), before.size()) == 0 && endsWith(h, length, after);
}

}
