#include "dns/addresses.h"
#include "dns/decompressed.h"
#include "dns/extractor.h"
#include "dns/message.h"
#include "dns/record.h"
#include <arpa/nameser.h>
#include <resolv.h>
#include <stdexcept>
#include <string>

namespace DNS {

namespace {

/** a chain longer than this is a loop or an attack */
constexpr size_t longestChain = 16;

bool member(const std::vector<std::string> &names, const char *name)
{
    for (const auto &known : names)
        if (samename(known.c_str(), name)) return true;
    return false;
}

}

std::vector<std::pair<Ip, uint32_t>> addresses(const Response &response)
{
    std::vector<std::pair<Ip, uint32_t>> result;
    if (response.questions() == 0) return result;
    std::vector<std::string> chain;
    try {
        chain.emplace_back(Question(response, 0).name());
    } catch (const std::runtime_error &) {
        return result;
    }
    const uint16_t count = response.records(ns_s_an);
    // follow the CNAME chain from the question name, one link per pass
    for (bool grown = true; grown && chain.size() < longestChain;) {
        grown = false;
        for (uint16_t index = 0; index < count && !grown; ++index) {
            try {
                Answer answer(response, index);
                if (answer.type() != ns_t_cname || !samename(answer.name(), chain.back().c_str())) continue;
                const unsigned char *end = answer.data() + answer.size();
                Decompressed target(response.data(), end, answer.data());
                if (member(chain, target)) continue;
                chain.emplace_back(static_cast<const char *>(target));
                grown = true;
            } catch (const std::runtime_error &) {}
        }
    }
    for (uint16_t index = 0; index < count; ++index) {
        try {
            Answer answer(response, index);
            if (answer.type() != ns_t_a && answer.type() != ns_t_aaaa) continue;
            if (!member(chain, answer.name())) continue;
            result.emplace_back(extract(answer), answer.ttl());
        } catch (const std::runtime_error &) {}
    }
    return result;
}

}
