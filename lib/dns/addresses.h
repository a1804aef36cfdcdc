#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "dns/ip.h"

namespace DNS {

class Response;

/**
 *  The A and AAAA records of an answer that belong to its question: owned by
 *  the question name or by a name its CNAME chain in the same answer leads
 *  to. Records of other owners (which a server may add to poison a cache)
 *  and records that do not parse are passed over. Each address with its TTL,
 *  in answer order.
 */
std::vector<std::pair<Ip, uint32_t>> addresses(const Response &response);

}
