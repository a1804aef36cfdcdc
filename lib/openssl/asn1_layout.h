#pragma once
#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  The public layouts of OpenSSL's ASN1_STRING and GENERAL_NAME, the same
 *  in every OpenSSL generation. The function table has no accessors for
 *  their members, so the holders read them through these.
 */
struct Asn1StringLayout
{
    int length;
    int type;
    unsigned char *data;
    long flags;
};

struct GeneralNameLayout
{
    int type;
    void *value;
};

inline const Asn1StringLayout *layout(const ASN1_STRING *string)
{
    return reinterpret_cast<const Asn1StringLayout *>(string);
}

inline const GeneralNameLayout *layout(const GENERAL_NAME *name)
{
    return reinterpret_cast<const GeneralNameLayout *>(name);
}

}
