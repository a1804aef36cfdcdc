#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  Reads one PEM object from text that is either a complete PEM block or
 *  only its base64 body (on one line or many, with any white space): when
 *  the first read fails, the body is rebuilt between the given PEM lines in
 *  lines of 64 characters and read again. OpenSSL is never allowed to ask
 *  for a password: an encrypted key fails with "encrypted key: no password
 *  available". Any other failure throws Exception with OpenSSL's text.
 */
class PemReader
{
public:
    /** reads from a BIO with OpenSSL's PEM_read_bio_* signature */
    using Read = std::function<void *(BIO *bio, pem_password_cb *callback, void *data)>;

    /** the PEM begin and end lines of a label, without newlines */
    static std::string begin(const char *label) { return std::string("-----BEGIN ") + label + "-----"; }
    static std::string end(const char *label) { return std::string("-----END ") + label + "-----"; }

    /** the text rebuilt as a PEM block of the label */
    static std::string rebuild(const char *text, size_t size, const char *label);

    /** the object read (never null) */
    static void *read(const char *text, size_t size, const char *label, const Read &read);
};

}
