#pragma once
#include <string>
#include <vector>
#include "support/files.h"

namespace Support {

/**
 *  A throw-away certificate authority made with the openssl command in a
 *  fresh directory under /tmp, removed again by the destructor. It issues
 *  server and client certificates with RSA keys in PKCS #1 PEM form.
 *  Failures throw std::runtime_error naming the command.
 */
class TestCa
{
public:
    struct Request
    {
        /**
         *  The subject's common name. It and the DNS names may hold NUL
         *  bytes, as a forged name does ("bank.example\0.evil.example"); such
         *  a certificate takes the default validity.
         */
        std::string commonName;
        /** subjectAltName value, e.g. "DNS:localhost,IP:127.0.0.1"; empty for none */
        std::string altNames;
        /** keyUsage value, e.g. "digitalSignature,keyEncipherment"; empty for none */
        std::string keyUsage;
        /** validity as openssl ca takes it (YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ); empty: from now for 30 days */
        std::string startDate, endDate;
    };

    struct Issued
    {
        std::string certificate;
        std::string key;
    };

private:
    std::string _directory;
    int _serial = 0;

    void run(const std::string &command) const;
    Issued issueWithNul(const std::string &stem, const Request &request);

public:
    /** the CA's subject is "CN=<name>" */
    explicit TestCa(const std::string &name = "Zorvane Test CA");
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;
    ~TestCa();

    const std::string &directory() const { return _directory; }

    /** the CA certificate in PEM form, to trust */
    std::string caFile() const { return _directory + "/ca.pem"; }
    std::string caKey() const { return _directory + "/ca.key"; }

    /** a certificate signed by this CA; file names under directory() start with the given stem */
    Issued issue(const std::string &stem, const Request &request);

    /** the SHA-256 of a certificate's public key (SubjectPublicKeyInfo), as a TLSA 3 1 1 record holds it */
    static std::string spkiDigest(const std::string &certificate);

    /** a new RSA key of the given size in PKCS #1 PEM form */
    std::string makeKey(const std::string &stem, int bits = 2048);
};

}
