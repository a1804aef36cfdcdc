/*
 * Scans every answer-section record and keeps the A and AAAA records whose class and owner name
 * match those of the question's owners, each paired with its TTL.
 */
#include "dns/addresses.h"

#include <stdexcept>

#include <arpa/nameser.h>

#include "dns/extractor.h"
#include "dns/message.h"
#include "dns/owners.h"
#include "dns/record.h"

namespace DNS {

std::vector<std::pair<Ip, uint32_t>> addresses(const Response &response)
{
    std::vector<std::pair<Ip, uint32_t>> result;
    Owners owners(response);
    // Without owners no record can match.
    if (owners.empty()) return result;
    const uint16_t count = response.records(ns_s_an);
    for (uint16_t index = 0; index < count; ++index) {
        // A record that throws while it is read or its address extracted is skipped, and the
        // records after it are still read.
        try {
            Answer answer(response, index);
            if (answer.type() != ns_t_a && answer.type() != ns_t_aaaa) continue;
            if (answer.dnsclass() != owners.dnsclass() || !owners.contains(answer.name())) continue;
            result.emplace_back(extract(answer), answer.ttl());
        } catch (const std::runtime_error &) {}
    }
    return result;
}

}
