/*
 * Collects the owner names that answer a response's question. It starts with the first question's
 * name and class, then adds the CNAME target of the name added last, pass after pass, until a pass
 * adds nothing or 16 names are held. Records that fail to parse are skipped.
 */
#include "dns/owners.h"

#include <stdexcept>

#include <arpa/nameser.h>

#include "dns/decompressed.h"
#include "dns/message.h"
#include "dns/record.h"

namespace DNS {

namespace {

/** a chain longer than this is a loop or an attack */
constexpr size_t longestChain = 16;

}

Owners::Owners(const Response &response)
{
    if (response.questions() == 0) return;
    try {
        Question question(response, 0);
        _names.emplace_back(question.name());
        _dnsclass = question.dnsclass();
    } catch (const std::runtime_error &) {
        return;
    }
    const uint16_t count = response.records(ns_s_an);
    // follow the CNAME chain from the question name, one link per pass
    for (bool grown = true; grown && _names.size() < longestChain;) {
        grown = false;
        for (uint16_t index = 0; index < count && !grown; ++index) {
            try {
                Answer answer(response, index);
                if (answer.type() != ns_t_cname || answer.dnsclass() != _dnsclass) continue;
                if (!samename(answer.name(), _names.back().c_str())) continue;
                const unsigned char *end = answer.data() + answer.size();
                Decompressed target(response.data(), end, answer.data());
                // A target already held would close a loop.
                if (contains(target)) continue;
                _names.emplace_back(static_cast<const char *>(target));
                grown = true;
            } catch (const std::runtime_error &) {}
        }
    }
}

bool Owners::contains(const char *name) const
{
    for (const auto &known : _names)
        if (samename(known.c_str(), name)) return true;
    return false;
}

}
