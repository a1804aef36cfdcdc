/*
 * Owns one BIO, made by BIO_new and freed unless null.
 */
#include "openssl/bio.h"

#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

Bio::Bio(const BIO_METHOD *method) : _bio(BIO_new(method)) {}

Bio::~Bio()
{
    if (_bio) BIO_free(_bio);
}

}
