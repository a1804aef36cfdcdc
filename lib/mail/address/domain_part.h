#pragma once
#include <cstddef>
#include <string>

#include "mail/address/fault.h"

namespace Zorvane::Mime {

/**
 *  The domain of an address read from the start of a text: a dotted host
 *  name, or an address literal in square brackets ("[192.0.2.1]",
 *  "[IPv6:2001:db8::1]") whose address is checked. White space and comments
 *  around it are consumed. The domain text is kept as it will be written.
 */
class DomainPart
{
private:
    std::string _domain;
    size_t _consumed = 0;

    // fills a part made empty, in place
    void read(const char *text, size_t length, Fault &fault);
    // empties the part for another read, keeping the room of a short domain
    void clear();
    friend class Address;
    size_t readLiteral(const char *text, size_t length, Fault &fault);
    size_t readName(const char *text, size_t length, Fault &fault);

public:
    DomainPart() = default;
    DomainPart(const char *text, size_t length);
    // the same without a throw: what the other throws is told in fault
    DomainPart(const char *text, size_t length, Fault &fault);
    virtual ~DomainPart() = default;
    // moved when a reader builds it in place
    DomainPart(const DomainPart &) = default;
    DomainPart(DomainPart &&) = default;
    DomainPart &operator=(const DomainPart &) = default;
    DomainPart &operator=(DomainPart &&) = default;
    const std::string &domain() const { return _domain; }
    size_t consumed() const { return _consumed; }
    bool literal() const { return !_domain.empty() && _domain[0] == '['; }
};

/**
 *  The stricter domain of the authentication values: letters, digits,
 *  hyphens and dots, with a dot inside and at neither end. Throws "invalid
 *  domain part".
 */
class AuthenticationDomainPart
{
private:
    size_t _consumed = 0;
    std::string _domain;

public:
    AuthenticationDomainPart(const char *text, size_t length);
    virtual ~AuthenticationDomainPart() = default;
    size_t consumed() const { return _consumed; }
    const std::string &domain() const { return _domain; }
};

}
