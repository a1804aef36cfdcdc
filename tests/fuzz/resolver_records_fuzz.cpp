// Feeds arbitrary answers to the typed record lists of the resolver: every
// record kind collected from the same message (with the owner check and its
// CNAME chain), the MX sort, the address lists with their merge, and the
// values every record exposes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dns/message.h"
#include "dns/owners.h"
#include "resolver/ranges/ip_addresses.h"
#include "resolver/ranges/mx_ip_addresses.h"
#include "resolver/records/record_lists.h"
#include "resolver/records/tlsa_records.h"

namespace {

namespace Dns = Zorvane::Dns;

template <typename List> List collect(const DNS::Response &response)
{
    List list;
    list.onResolved(nullptr, response);
    return list;
}

/** touches every byte a record exposes, so that the sanitizers see a bad one */
size_t touch(const char *text, size_t size)
{
    size_t sum = 0;
    for (size_t index = 0; index < size; ++index) sum += static_cast<unsigned char>(text[index]);
    return sum;
}

void records(const DNS::Response &response)
{
    for (const auto &record : collect<Dns::ARecords>(response))
        if (record.ip().version() != 4) std::abort();
    for (const auto &record : collect<Dns::AaaaRecords>(response))
        if (record.ip().version() == 0) std::abort();
    for (const auto &record : collect<Dns::CnameRecords>(response)) touch(record.hostname(), strlen(record.hostname()));
    for (const auto &record : collect<Dns::NsRecords>(response)) touch(record.hostname(), strlen(record.hostname()));
    for (const auto &record : collect<Dns::PtrRecords>(response)) touch(record.hostname(), strlen(record.hostname()));
    for (const auto &record : collect<Dns::TxtRecords>(response)) {
        touch(record.text(), record.size());
        if (record.text()[record.size()] != '\0') std::abort();
    }
    for (const auto &record : collect<Dns::TlsaRecords>(response))
        touch(reinterpret_cast<const char *>(record.data()), record.size());
    auto mx = collect<Dns::MxRecords>(response);
    mx.sort();
    for (size_t index = 1; index < mx.size(); ++index)
        if (mx[index - 1].preference() > mx[index].preference()) std::abort();
}

void addresses(const DNS::Response &response)
{
    Dns::IpAddresses ips;
    ips.append(response);
    (void)ips.ttl();
    Dns::MxIpAddresses exchangers("fuzz.example.test");
    exchangers.records(collect<Dns::MxRecords>(response));
    exchangers.append(response);
    exchangers.append(response);
    exchangers.sort();
    // every address is held once
    for (size_t a = 0; a < exchangers.size(); ++a)
        for (size_t b = a + 1; b < exchangers.size(); ++b)
            if (static_cast<const DNS::Ip &>(exchangers[a]) == exchangers[b]) std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        DNS::Response response(data, size);
        (void)DNS::Owners(response).contains("fuzz.example.test");
        records(response);
        addresses(response);
    } catch (const std::runtime_error &) {}
    return 0;
}
