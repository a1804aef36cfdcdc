#pragma once
#include "openssl/public_key.h"

namespace Zorvane::Mime {

/**
 *  Why the public key cannot check an rsa-* signature (a DKIM signature or
 *  an ARC seal), or null when it can: only RSA keys of at least 1024 bits.
 */
const char *unfitKey(const OpenSSL::PublicKey &key);

}
