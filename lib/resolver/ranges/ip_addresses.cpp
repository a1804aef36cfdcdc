/*
 * Keeps addresses and their TTLs in two parallel vectors, filled from A or AAAA record lists, from
 * a response, or by the synchronous lookup in the constructor. That lookup tries the name as a
 * literal first, and only then the record lookups chosen by type.
 */
#include "resolver/ranges/ip_addresses.h"

#include <algorithm>
#include <stdexcept>

#include "dns/addresses.h"
#include "resolver/records/record_lists.h"

namespace Zorvane::Dns {

void IpAddresses::append(const DNS::Ip &ip, uint32_t ttl)
{
    _addresses.emplace_back(ip);
    _ttls.push_back(ttl);
}

void IpAddresses::append(const ARecords &records)
{
    for (const auto &record : records) append(record.ip(), record.ttl());
}

void IpAddresses::append(const AaaaRecords &records)
{
    for (const auto &record : records) append(record.ip(), record.ttl());
}

void IpAddresses::append(const DNS::Response &response)
{
    for (const auto &[ip, ttl] : DNS::addresses(response)) append(ip, ttl);
}

uint32_t IpAddresses::ttl() const
{
    if (_ttls.empty()) return 0;
    return *std::min_element(_ttls.begin(), _ttls.end());
}

IpAddresses::IpAddresses(const Context &context, const char *name, int type)
{
    try {
        append(DNS::Ip(name), 0);
        return;
    } catch (const std::runtime_error &) {
        // not a literal address: looked up
    }
    if (type != 6) {
        try {
            append(ARecords(context, name));
        } catch (const Exception &exception) {
            // With type 4 every A failure is final; otherwise only NoRecords is passed over, so
            // AAAA decides.
            if (exception.type() != NoRecords || type == 4) throw;
        }
        if (type == 4) return;
    }
    try {
        append(AaaaRecords(context, name));
    } catch (const Exception &exception) {
        // NoRecords for AAAA is thrown only when the A lookup added nothing either.
        if (exception.type() != NoRecords || empty()) throw;
    }
}

}
