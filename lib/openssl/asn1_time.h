#pragma once
#include <ctime>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  A validity time of a certificate (the pointer belongs to it), as a
 *  broken-down UTC time and a point in time. UTCTime years 00 to 69 are
 *  2000 to 2069. A time of another type, too short, or with other than
 *  digits where digits belong is not valid(): its point in time is 0.
 */
class Asn1Time
{
private:
    ASN1_TIME *_time;
    struct tm _tm = {};
    time_t _when = 0;
    bool _valid = false;

    bool parse();

public:
    /** throws std::invalid_argument "nullptr is not allowed" for null */
    explicit Asn1Time(ASN1_TIME *time);
    virtual ~Asn1Time() = default;

    ASN1_TIME *time() const { return _time; }
    const struct tm &tm() const { return _tm; }
    time_t when() const { return _when; }
    bool valid() const { return _valid; }
};

}
