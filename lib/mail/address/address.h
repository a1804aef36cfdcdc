#pragma once
#include <string>

#include "mail/address/domain_part.h"
#include "mail/address/local_part.h"
#include "mime/fields/header_field.h"
#include "resolver/names/hostname.h"

namespace Zorvane::Mime {

/**
 *  One e-mail address (RFC 5322 addr-spec): a local part, "@" and a domain
 *  (a host name, converted between its Unicode and its IDNA form, or an
 *  address literal). Keeps the UTF-8 printable form, and makes the ASCII
 *  one for an address that needs converting (IDNA host, local part as an
 *  encoded word) when it is asked for.
 */
class Address : public HeaderField
{
private:
    LocalPart _local;
    DomainPart _domain;
    Dns::Hostname _host{nullptr, false};
    // not writable in ASCII without conversion
    bool _international = false;
    std::string _utf8;

    // fills an address made empty, in place
    void read(const char *text, size_t length, Fault &fault);
    friend class Mailbox;

public:
    Address() = default;
    // with strict the address must fill the text; throws the texts of its
    // readers, "missing @", IdnException, GaiException and "trailing bytes
    // after email address: " with the rest of the text
    Address(const char *text, size_t length, bool strict);
    // the same without strict and without a throw: what the other throws is told in fault
    Address(const char *text, size_t length, Fault &fault);
    Address(LocalPart local, DomainPart domain);
    Address(LocalPart local, Dns::Hostname host);
    ~Address() override = default;
    // moved when a reader builds it in place
    Address(const Address &) = default;
    Address(Address &&) = default;
    Address &operator=(const Address &) = default;
    Address &operator=(Address &&) = default;

    // the characters an address at the start of the text uses, or what refuses it in fault: read as the
    // constructor with a fault reads it, but its host name only checked, not converted nor kept
    static size_t measure(const char *text, size_t length, Fault &fault);

    // builds the UTF-8 printable form; every constructor calls it last
    void initialize();

    const LocalPart &localPart() const { return _local; }
    const DomainPart &domainPart() const { return _domain; }
    const Dns::Hostname &hostname() const { return _host; }
    bool international() const { return _international; }
    const std::string &utf8() const { return _utf8; }
    // empty unless international(); made when asked for, since only a writer without 8-bit text asks, and a
    // local part of megabytes would cost its encoded words on every read
    std::string ascii() const;
    // the characters read: local part, "@" and domain part
    size_t consumed() const { return _local.consumed() + 1 + _domain.consumed(); }

    // local parts and ASCII host names equal, ignoring letter case
    bool operator==(const Address &other) const;

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    // a local part with raw 8-bit bytes needs UTF-8
    bool encodable(const Capabilities &capabilities) const override;
};

}
