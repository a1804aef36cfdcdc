#pragma once
#include "resolver/records/resources.h"
#include "resolver/records/typed_records.h"

namespace Zorvane::Dns {

class ARecords : public Resources<ARecord, ns_t_a>
{
public:
    using Resources::Resources;
};

class AaaaRecords : public Resources<AaaaRecord, ns_t_aaaa>
{
public:
    using Resources::Resources;
};

class CnameRecords : public Resources<CnameRecord, ns_t_cname>
{
public:
    using Resources::Resources;
};

class NsRecords : public Resources<NsRecord, ns_t_ns>
{
public:
    using Resources::Resources;
};

class PtrRecords : public Resources<PtrRecord, ns_t_ptr>
{
public:
    using Resources::Resources;
};

class TxtRecords : public Resources<TxtRecord, ns_t_txt>
{
public:
    using Resources::Resources;
};

/** the mail exchangers; the lookup jobs hand them over sorted */
class MxRecords : public Resources<MxRecord, ns_t_mx>
{
public:
    using Resources::Resources;

    /** ascending preference; the order of equal preferences is kept */
    void sort();
};

}
