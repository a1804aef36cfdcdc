/*
 * Hands take each answer record of the asked type whose owner is the question's name, or one of
 * the given owners, and skips any record or question that fails to parse.
 */
#include "resolver/answer.h"
#include "dns/decompressed.h"
#include "dns/message.h"
#include "dns/owners.h"
#include "dns/record.h"
#include <arpa/nameser.h>
#include <stdexcept>

namespace Zorvane::Dns {

bool belonging(const DNS::Response &response, uint16_t type, const DNS::Owners *owners,
               const std::function<void(const DNS::Record &)> &take)
{
    // A response with no question has nothing to be checked against: nothing is taken, and the
    // result is true.
    if (response.questions() == 0) return true;
    bool chained = false, elsewhere = false;
    try {
        DNS::Question question(response, 0);
        const uint16_t count = response.records(ns_s_an);
        for (uint16_t index = 0; index < count; ++index) {
            try {
                DNS::Answer answer(response, index);
                if (answer.type() == ns_t_cname) chained = true;
                if (answer.type() != type) continue;
                bool own = owners ? owners->contains(answer.name()) : DNS::samename(answer.name(), question.name());
                if (own) take(answer);
                else elsewhere = true;
            } catch (const std::runtime_error &) {}
        }
    } catch (const std::runtime_error &) {
        // no question that parses: nothing can be told to belong to it
    }
    // This is false only without owners when a CNAME was seen together with a record of the type
    // under another name. E.g. asking a, with a CNAME to b and an A record of b, takes nothing and
    // returns false.
    return owners || !(chained && elsewhere);
}

}
