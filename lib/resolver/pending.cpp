/*
 * Registers each pending job with its resolver on construction and withdraws it through leave().
 * The question helpers read the first question's name, giving an empty string or the root "."
 * instead of throwing on a malformed message.
 */
#include "resolver/pending.h"
#include "dns/message.h"
#include "dns/operation.h"
#include "dns/record.h"
#include "resolver/resolver.h"
#include <stdexcept>

namespace Zorvane::Dns {

Pending::Pending(Resolver *resolver) : _resolver(resolver) { _resolver->enlist(this); }

void Pending::leave()
{
    // A second leave() does nothing, since the resolver pointer is already cleared.
    if (!_resolver) return;
    _resolver->delist(this);
    _resolver = nullptr;
}

std::string Pending::question(const DNS::Message &message)
{
    if (message.questions() == 0) return {};
    try {
        return DNS::Question(message, 0).name();
    } catch (const std::runtime_error &) {
        return {};
    }
}

std::string Pending::question(const DNS::Operation *operation)
{
    try {
        std::string name = question(DNS::Request(operation));
        return name.empty() ? "." : name;
    } catch (const std::runtime_error &) {
        return ".";
    }
}

}
