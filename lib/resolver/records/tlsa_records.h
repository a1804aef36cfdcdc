#pragma once
#include "resolver/records/resources.h"
#include "resolver/records/tlsa_record.h"

namespace Zorvane::Dns {

/**
 *  The TLSA records of a name, in the order of the answer; owns every value.
 *  DANE uses them only when they are authenticated(): collected from an
 *  answer with the AD bit, or marked so by the one who made the list.
 */
class TlsaRecords : public Resources<TlsaRecord, TlsaRecord::rrtype>
{
public:
    using Resources::add;
    using Resources::Resources;

    /** adds a record made from its record data; data of fewer than three bytes is skipped */
    bool add(const unsigned char *data, size_t size);
};

}
