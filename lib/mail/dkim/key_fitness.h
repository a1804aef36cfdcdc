#pragma once
#include "openssl/public_key.h"

namespace Zorvane::Mime {

/**
 *  Why the public key cannot check an rsa-* signature (a DKIM signature or
 *  an ARC seal), or null when it can: only RSA keys of 1024 to 4096 bits
 *  with a public exponent of at most 2^32, so that no key record can make a
 *  check cost more than an ordinary key does.
 */
const char *unfitKey(const OpenSSL::PublicKey &key);

}
