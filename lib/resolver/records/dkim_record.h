#pragma once
#include "resolver/records/dkim_key_tags.h"
#include "resolver/records/resources.h"
#include "resolver/records/typed_records.h"

namespace Zorvane::Dns {

/**
 *  A DKIM public-key record: a TXT record whose text reads as DKIM key tags
 *  (version, key type, service types, hash algorithms, key data, flags). A
 *  text that does not read (a repeated tag, a version other than "DKIM1")
 *  throws Mismatch, so a key lookup leaves it out; a text without any tag
 *  reads with every tag empty.
 */
class DkimRecord : public TxtRecord, public DkimKeyTags
{
public:
    DkimRecord(const ns_msg *message, const Rdata &record);
    DkimRecord(const ns_msg *message, int index);

    /** a key record known without the DNS, from its text; throws Mismatch as above */
    explicit DkimRecord(std::string text, uint32_t ttl = 0);
};

/** the key records of one selector, in answer order */
class DkimRecords : public Resources<DkimRecord, DkimRecord::rrtype>
{
public:
    using Resources::Resources;
};

}
