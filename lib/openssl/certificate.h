#pragma once
#include <cstdint>
#include <vector>

#include "dns/ip.h"
#include "openssl/asn1_time.h"
#include "openssl/general_name.h"
#include "openssl/x509_name.h"
#include "resolver/names/hostname.h"

namespace Zorvane::OpenSSL {

class Connection;
class PrivateKey;

/**
 *  One X.509 certificate, owned: the peer certificate of a TLS connection
 *  with the result of its chain verification, or the first certificate of a
 *  PEM file (verification result 0). Host names are checked by the
 *  system's own patterns (see Pattern), not by OpenSSL's name check.
 */
class Certificate
{
private:
    /** first, so that it is released when a later member fails to build */
    struct Owner
    {
        X509 *certificate;
        explicit Owner(X509 *certificate);
        Owner(const Owner &) = delete;
        ~Owner();
    };

    long _verification;
    Owner _owner;
    X509Name _subject;
    X509Name _issuer;
    Asn1Time _notBefore;
    Asn1Time _notAfter;
    mutable std::vector<GeneralName> _altnames;
    mutable uint64_t _keyUsage = 0;

    /** takes over the certificate (null is refused) and builds its holders */
    Certificate(long verification, X509 *certificate);

public:
    /** the peer certificate; std::invalid_argument "nullptr is not allowed" without one */
    explicit Certificate(const SSL *ssl);
    explicit Certificate(const Connection *connection);

    /** the first PEM certificate of the file */
    explicit Certificate(const char *filename);

    Certificate(const Certificate &) = delete;
    Certificate &operator=(const Certificate &) = delete;
    virtual ~Certificate() = default;

    X509 *certificate() const { return _owner.certificate; }
    const X509Name &subject() const { return _subject; }
    const X509Name &issuer() const { return _issuer; }
    const Asn1Time &notBefore() const { return _notBefore; }
    const Asn1Time &notAfter() const { return _notAfter; }

    /** OpenSSL's verification result of the peer chain, 0 when it verified */
    long verification() const { return _verification; }

    /** both validity times could be read */
    bool validTimes() const { return _notBefore.valid() && _notAfter.valid(); }

    /** OpenSSL's KU_ bits; 1 when the certificate has no key-usage extension */
    unsigned long keyUsage() const;

    /** every bit of usage is set, the chain verified and the validity times could be read */
    bool secure(unsigned long usage) const;

    /** isValidFor(host) and secure(usage) */
    bool secure(const Zorvane::Dns::Hostname &host, unsigned long usage) const;

    /** the subject alternative names, in the reverse of their order in the certificate */
    const std::vector<GeneralName> &subjectAltnames() const;

    /**
     *  The certificate names the host: an address literal by an iPAddress
     *  alternative name only; a DNS host by a DNS alternative name, or by
     *  the common name when the certificate has no DNS names at all.
     */
    bool isValidFor(const Zorvane::Dns::Hostname &host) const;

    /** an iPAddress alternative name is the address */
    bool addressedTo(const DNS::Ip &address) const;

    /** the key belongs to this certificate */
    bool matches(const PrivateKey &key) const;

    /** the common name in UTF-8, empty when there is none */
    std::string commonName() const;
};

}
