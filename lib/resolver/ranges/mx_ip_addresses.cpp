/*
 * Builds the address list of a domain's mail exchangers. The MX records are sorted by preference,
 * each distinct non-null exchanger up to a limit is resolved, and every address is kept once with
 * its lowest preference. Responses from the asynchronous path feed the same append and are matched
 * to their exchanger by question name. When the lookup ends with NoRecords, type is not 6 and the
 * MX set is not all null MX, the domain's own IPv4 addresses stand in with preference 0. A final
 * stable sort orders the list.
 */
#include "resolver/ranges/mx_ip_addresses.h"

#include <algorithm>

#include "dns/addresses.h"
#include "dns/decompressed.h"
#include "dns/message.h"
#include "dns/record.h"
#include "resolver/jobs/pending.h"
#include "resolver/jobs/resolver.h"
#include "resolver/ranges/ip_addresses.h"

namespace Zorvane::Dns {

void MxIpAddresses::records(MxRecords records)
{
    records.sort();
    _records = std::move(records);
    // Addresses gathered for an earlier record set no longer match it, so they are dropped.
    _addresses.clear();
}

void MxIpAddresses::append(const char *hostname, int preference, const DNS::Ip &ip, uint32_t ttl)
{
    MxIpAddress entry(ip, hostname, preference, ttl);
    for (auto &known : _addresses) {
        if (static_cast<const DNS::Ip &>(known) != ip) continue;
        // The new entry replaces the known one when its preference is lower or equal: a known 20
        // with a new 10 becomes 10. A higher preference is dropped.
        if (known.preference() >= preference) known.take(entry);
        return;
    }
    _addresses.push_back(std::move(entry));
}

void MxIpAddresses::append(const MxRecord *record, const DNS::Ip &ip, uint32_t ttl)
{
    if (record) append(record->hostname(), int(record->preference()), ip, ttl);
    else if (_records.empty()) append(_domain.c_str(), 0, ip, ttl);
    else append(nullptr, 0, ip, ttl);
}

void MxIpAddresses::append(const DNS::Response &response)
{
    if (response.questions() == 0) return;
    std::string name;
    try {
        name = DNS::Question(response, 0).name();
    } catch (const std::runtime_error &) {
        return;
    }
    const MxRecord *exchanger = record(name.c_str());
    for (const auto &[ip, ttl] : DNS::addresses(response)) append(exchanger, ip, ttl);
}

std::vector<const MxRecord *> MxIpAddresses::exchangers(size_t limit) const
{
    std::vector<const MxRecord *> result;
    for (const auto &record : _records) {
        // The limit counts exchangers kept, not records scanned; a limit of 0 gives none.
        if (result.size() >= limit) break;
        // a null MX: the exchanger accepts no mail, nothing to ask
        if (record.null()) continue;
        bool known = std::any_of(result.begin(), result.end(), [&](const MxRecord *other) {
            return DNS::samename(other->hostname(), record.hostname());
        });
        if (!known) result.push_back(&record);
    }
    return result;
}

const MxRecord *MxIpAddresses::record(const char *name) const
{
    for (const auto &record : _records)
        if (DNS::samename(record.hostname(), name)) return &record;
    return nullptr;
}

void MxIpAddresses::sort()
{
    std::stable_sort(_addresses.begin(), _addresses.end(),
                     [](const MxIpAddress &a, const MxIpAddress &b) { return a.preference() < b.preference(); });
}

MxIpAddresses::MxIpAddresses(const Context &context, const char *name, int type)
    : MxIpAddresses(context, name, type, Resolver::mxLimit)
{}

MxIpAddresses::MxIpAddresses(const Context &context, const char *name, int type, size_t limit)
    : _domain(name ? name : "")
{
    try {
        records(MxRecords(context, name));
        int servfails = 0, timeouts = 0;
        for (const MxRecord *record : exchangers(limit)) {
            try {
                IpAddresses addresses(context, record->hostname(), type);
                for (size_t index = 0; index < addresses.size(); ++index)
                    append(record->hostname(), int(record->preference()), addresses[index], addresses.ttl(index));
            } catch (const Exception &exception) {
                // Counted so that the final exception prefers a server failure over a time-out
                // over no records: one Temporary and two Timeouts yield Temporary.
                servfails += exception.type() == Temporary;
                timeouts += exception.type() == Timeout;
            } catch (...) {
                // another exchanger may still have addresses
            }
        }
        if (empty()) throw Exception(servfails ? Temporary : timeouts ? Timeout : NoRecords);
    } catch (const Exception &exception) {
        // a domain whose exchangers are all null MX accepts no mail: no fallback
        bool nullOnly = !_records.empty() && std::all_of(_records.begin(), _records.end(),
                                                         [](const MxRecord &record) { return record.null(); });
        // This also falls back when MX records exist but none of their exchangers gave an address
        // and no failure was counted. An exception from the domain's own lookup leaves the
        // constructor.
        if (exception.type() != NoRecords || type == 6 || nullOnly) throw;
        IpAddresses own(context, name, 4);
        for (size_t index = 0; index < own.size(); ++index) append(_domain.c_str(), 0, own[index], own.ttl(index));
    }
    sort();
}

}
