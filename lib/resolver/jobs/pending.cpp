/*
 * Links jobs into the resolver's list and reads question names back out of queries. leave clears
 * _resolver, so it delists at most once and the destructor's call does nothing after a report.
 */
#include "resolver/jobs/pending.h"

#include <cstring>

#include <resolv.h>

#include "dns/operation.h"
#include "resolver/jobs/resolver.h"

namespace Zorvane::Dns {

Pending::Pending(Resolver *resolver) : _resolver(resolver) { _resolver->enlist(this); }

void Pending::leave()
{
    if (!_resolver) return;
    _resolver->delist(this);
    _resolver = nullptr;
}

QueryName::QueryName(const DNS::Operation *operation)
{
    // read straight from the query's bytes: the name follows the header, uncompressed
    const DNS::Query &query = operation->query();
    // An empty question section, a name that fails to decode, or an empty root name each give ".".
    if (query.questions() == 0 ||
        ns_name_uncompress(query.data(), query.data() + query.size(), query.data() + DNS::Query::headerSize, _text,
                           sizeof _text) < 0 ||
        *_text == '\0')
        strcpy(_text, ".");
}

}
