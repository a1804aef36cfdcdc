#pragma once
#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** the owner of one BIO, freed with BIO_free */
class Bio
{
private:
    BIO *_bio;

public:
    /** a new BIO of the method; not tested for null */
    explicit Bio(const BIO_METHOD *method);

    /** takes over a BIO made elsewhere */
    explicit Bio(BIO *bio) : _bio(bio) {}

    Bio(const Bio &) = delete;
    Bio &operator=(const Bio &) = delete;
    virtual ~Bio();

    BIO *bio() const { return _bio; }
};

}
