/*
 * Wraps an owned X509, taken from a TLS peer or a PEM file, with its verification result, and
 * judges it usable by key usage bits, a zero verification result, readable validity times and a
 * name match. Host names are matched against the DNS alternative names, falling back to the common
 * name only when there are none; address literals are matched against address entries alone. Key
 * usage and the alternative names are read on first request and kept.
 */
#include "openssl/certificate.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>

#include "openssl/asn1_layout.h"
#include "openssl/bio.h"
#include "openssl/connection.h"
#include "openssl/functions.h"
#include "openssl/pattern.h"
#include "openssl/private_key.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr int nidKeyUsage = 83;
constexpr int nidSubjectAltName = 85;
constexpr int nidCommonName = 13;
constexpr int ctrlSetFilename = 108;
constexpr long closeAndRead = 3;
constexpr unsigned long noKeyUsage = 1;
constexpr int bitsPerByte = 8;

// Turns a null certificate, such as a failed PEM read, into std::invalid_argument.
X509 *required(X509 *certificate)
{
    if (certificate == nullptr) throw std::invalid_argument("nullptr is not allowed");
    return certificate;
}

const SSL *required(const SSL *ssl)
{
    if (ssl == nullptr) throw std::invalid_argument("nullptr is not allowed");
    return ssl;
}

/**
 *  One name of the certificate matches the host. A name with a NUL byte
 *  matches nothing: read as a C string, "bank.example\0.evil.example",
 *  which a CA may issue to the owner of evil.example, would pass for
 *  bank.example. A name that is no usable pattern matches nothing either.
 */
bool namedFor(const std::string &name, const Zorvane::Dns::Hostname &host)
{
    if (name.find('\0') != std::string::npos) return false;
    try {
        return Pattern(name.c_str()).match(host);
    } catch (const std::exception &) {
        return false;
    }
}

/** the host is an address literal (bracketed or not): its address */
bool literal(const Zorvane::Dns::Hostname &host, DNS::Ip &address)
{
    const char *name = host.ascii();
    if (name == nullptr || *name == '\0') return false;
    std::string text(name);
    // A bracketed IPv6 literal loses its brackets before inet_pton; text that is neither IPv4 nor
    // IPv6 is treated as a host name.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, text.c_str(), bytes) != 1 && inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    address = DNS::Ip(text.c_str());
    return true;
}

X509 *readFile(const char *filename)
{
    Bio bio(BIO_s_file());
    // A file that cannot be opened throws; one without a readable PEM certificate gives null,
    // which the owner rejects.
    if (BIO_ctrl(bio.bio(), ctrlSetFilename, closeAndRead, const_cast<char *>(filename)) == 0)
        throw std::runtime_error("failed to load certificate");
    return PEM_read_bio_X509(bio.bio(), nullptr, nullptr, nullptr);
}

}

Certificate::Owner::Owner(X509 *certificate) : certificate(required(certificate)) {}

Certificate::Owner::~Owner() { X509_free(certificate); }

Certificate::Certificate(long verification, X509 *certificate)
    : _verification(verification), _owner(certificate), _subject(X509_get_subject_name(_owner.certificate)),
      _issuer(X509_get_issuer_name(_owner.certificate)), _notBefore(X509_get_notBefore_(_owner.certificate)),
      _notAfter(X509_get_notAfter_(_owner.certificate))
{}

// braces, so that the verification result is asked before the certificate
Certificate::Certificate(const SSL *ssl)
    : Certificate{SSL_get_verify_result(required(ssl)), SSL_get_peer_certificate(ssl)}
{}

// A null connection reaches required as a null SSL and throws std::invalid_argument.
Certificate::Certificate(const Connection *connection)
    : Certificate(connection ? static_cast<const SSL *>(connection->ssl()) : nullptr)
{}

// A certificate from a file has verification result 0, so secure() judges it by usage and times
// only.
Certificate::Certificate(const char *filename) : Certificate(0, readFile(filename)) {}

unsigned long Certificate::keyUsage() const
{
    if (_keyUsage != 0) return _keyUsage;
    // noKeyUsage marks the lookup as done, so a missing extension is not decoded on every call.
    _keyUsage = noKeyUsage;
    auto *bits = static_cast<ASN1_BIT_STRING *>(X509_get_ext_d2i(_owner.certificate, nidKeyUsage, nullptr, nullptr));
    if (bits == nullptr) return _keyUsage;
    const Asn1StringLayout *string = layout(bits);
    if (string->length > 0) {
        // The first byte gives the low eight bits and a second byte the next eight: bytes 0xA0,
        // 0x80 give 0x80A0.
        _keyUsage = string->data[0];
        if (string->length > 1) _keyUsage |= uint64_t(string->data[1]) << bitsPerByte;
    }
    ASN1_BIT_STRING_free(bits);
    return _keyUsage;
}

bool Certificate::secure(unsigned long usage) const
{
    // a validity time that cannot be read makes the certificate unusable
    return (keyUsage() & usage) == usage && _verification == 0 && validTimes();
}

bool Certificate::secure(const Zorvane::Dns::Hostname &host, unsigned long usage) const
{
    // The host is checked first; secure(usage) then adds the usage, verification and time checks.
    return isValidFor(host) && secure(usage);
}

const std::vector<GeneralName> &Certificate::subjectAltnames() const
{
    if (!_altnames.empty()) return _altnames;
    auto *stack =
        static_cast<OPENSSL_STACK *>(X509_get_ext_d2i(_owner.certificate, nidSubjectAltName, nullptr, nullptr));
    if (stack == nullptr) return _altnames;
    try {
        // Each entry is popped off the stack into the vector; if that throws, the remaining
        // entries are freed with the stack and the error passes on.
        _altnames.reserve(size_t(stack_num(stack)));
        while (void *name = stack_pop(stack)) _altnames.emplace_back(static_cast<GENERAL_NAME *>(name));
    } catch (...) {
        stack_pop_free(stack, reinterpret_cast<stack_release>(GENERAL_NAME_free));
        throw;
    }
    // Every entry has been popped, so only the empty stack is freed here.
    stack_free(stack);
    return _altnames;
}

std::string Certificate::commonName() const
{
    X509_NAME *name = _subject.name();
    // Only the first common name entry of the subject is used.
    int index = X509_NAME_get_index_by_NID(name, nidCommonName, -1);
    if (index < 0) return {};
    X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, index);
    if (entry == nullptr) return {};
    Asn1String text(X509_NAME_ENTRY_get_data(entry));
    return std::string(text.text(), text.length());
}

bool Certificate::isValidFor(const Zorvane::Dns::Hostname &host) const
{
    DNS::Ip address;
    // An address literal is matched only against address entries, never against DNS names or the
    // common name.
    if (literal(host, address)) return addressedTo(address);
    bool dnsNames = false;
    for (const GeneralName &name : subjectAltnames()) {
        // Entries with no name or of a type other than DNS are skipped and do not block the common
        // name fallback.
        if (name.name() == nullptr || name.type() != GeneralName::dns) continue;
        dnsNames = true;
        try {
            if (namedFor(std::string(name.value().text(), name.value().length()), host)) return true;
        } catch (const std::exception &) {}
    }
    // the common name is a fallback for certificates without DNS names only
    if (dnsNames) return false;
    try {
        return namedFor(commonName(), host);
    } catch (const std::exception &) {
        // a common name that cannot be read matches nothing
        return false;
    }
}

bool Certificate::addressedTo(const DNS::Ip &address) const
{
    for (const GeneralName &name : subjectAltnames()) {
        std::string bytes = name.address();
        DNS::Ip named;
        // Entries of 4 bytes are read as IPv4 and of 16 bytes as IPv6; other lengths are skipped.
        if (bytes.size() == sizeof(in_addr)) named = DNS::Ip(reinterpret_cast<const in_addr *>(bytes.data()));
        else if (bytes.size() == sizeof(in6_addr)) named = DNS::Ip(reinterpret_cast<const in6_addr *>(bytes.data()));
        else continue;
        // The versions must agree before the bytes are compared, so the compared length fits both.
        if (named.version() == address.version() && memcmp(named.data(), address.data(), address.size()) == 0)
            return true;
    }
    return false;
}

bool Certificate::matches(const PrivateKey &key) const
{
    // X509_check_private_key gives 1 only when the key pairs with the certificate's public key.
    return X509_check_private_key(_owner.certificate, key.key()) == 1;
}

}
