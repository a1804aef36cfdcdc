#pragma once
#include <string>
#include <vector>

#include "support/services/webhook_peer.h"

namespace Support {

/**
 *  What a web hook finds when it checks the signature headers of a request:
 *  "Digest" must be "sha-256=" and the base64 of the body's SHA-256, and
 *  "Signature" (keyId, algorithm "rsa-sha256", headers, signature) must be
 *  an RSASSA-PKCS1-v1_5 SHA-256 signature, by the given public key, over
 *  the signing string of the listed headers.
 */
struct SignatureCheck
{
    bool digest = false;
    bool signature = false;
    std::string keyId, algorithm;
    /** the signed header names, in the order of the "headers" parameter */
    std::vector<std::string> headers;
    /** the signing string the check rebuilt from the request: "name: value" lines joined by LF */
    std::string signingString;
    /** why a check failed; empty when both passed */
    std::string problem;

    bool valid() const { return digest && signature; }
};

/**
 *  Checks a recorded request against a public key in PEM form
 *  (SubjectPublicKeyInfo). The signing string has one line per listed
 *  name: "(request-target): " + the method in lower case + " " + the
 *  target, or the lower-cased name, ": " and the value of the header line;
 *  a name listed n times takes the n-th header line of that name, so
 *  repeated headers are checked in the order they were sent. Never throws:
 *  a missing or malformed header is a failed check with its problem.
 */
SignatureCheck checkSignature(const WebhookRequest &request, const std::string &publicKey);

/** the public key in PEM form of an RSA private key file, made with the openssl command; throws when it fails */
std::string publicKeyOf(const std::string &privateKeyFile);

}
