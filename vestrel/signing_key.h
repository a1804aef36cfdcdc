#pragma once
#include <optional>
#include <string>

#include "openssl/private_key.h"
#include "openssl/types.h"

/**
 *  A key id with, when one was loaded, the RSA private key that requests are
 *  signed with. A key without a private key leaves requests unsigned. Owned
 *  by its instruction, or by the application for the default key.
 */
class SigningKey
{
private:
    // present only after every loading step succeeded
    std::optional<Zorvane::OpenSSL::PrivateKey> _key;
    std::string _id;

public:
    /**
     *  Loads the RSA private key from the file, which holds a PEM block or
     *  only its base64 body; with both texts empty the key holds none.
     *  Throws Zorvane::OpenSSL::Exception with OpenSSL's text (also for a
     *  file that cannot be read), "Invalid RSA private key" or "Unable to
     *  generate key", and std::runtime_error "Invalid key id" for an id with
     *  a double quote, a backslash, CR or LF: the id is written into a quoted
     *  header parameter and must not break out of it.
     */
    SigningKey(std::string id, const std::string &keyFile);
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;
    virtual ~SigningKey() = default;

    bool present() const { return _key.has_value(); }
    const std::string &id() const { return _id; }

    // the OpenSSL key; null without a private key
    EVP_PKEY *key() const { return _key ? _key->key() : nullptr; }
};
