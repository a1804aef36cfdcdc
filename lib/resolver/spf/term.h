#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dns/ip.h"
#include "resolver/spf/target_domain.h"

namespace Zorvane::Dns::Spf2::Record {

/** the term kinds; the modifiers come last */
enum Kind : int32_t { A = 0, Mx, Ptr, Ip4, Ip6, Exists, Include, All, Redirect, Exp, Unknown };

/**
 *  One term of a record: a mechanism with its qualifier, target domain
 *  (a macro-string) and prefix lengths or network, or a modifier. Parsing
 *  throws the standard runtime error with a fixed text. A plain value.
 */
class Term
{
private:
    Kind _kind = Unknown;
    /** '+', '-', '?', '~', or 0 when none was written */
    char _qualifier = 0;
    std::optional<Domain::Spec> _domain;
    /** the prefix lengths compared for each family (the whole address unless written) */
    uint32_t _ip4 = 32;
    uint32_t _ip6 = 128;
    /** the network of ip4 (first 4 bytes) or ip6, as written: a mapped IPv6 network stays IPv6 */
    std::array<uint8_t, 16> _network{};

    void mechanism(std::string_view name, std::string_view value);
    void modifier(std::string_view name, std::string_view value);
    void addressed(std::string_view name, std::string_view value);
    void network(std::string_view value, int family);

public:
    explicit Term(std::string_view text);
    virtual ~Term() = default;

    Kind kind() const { return _kind; }
    bool mechanism() const { return _kind < Redirect; }
    char qualifier() const { return _qualifier; }
    /** the result of a match: pass, fail, softfail or neutral */
    const char *result() const;
    /** absent for a, mx and ptr without one: the evaluated domain is meant */
    const std::optional<Domain::Spec> &domain() const { return _domain; }

    /** ip4 and ip6: whether the client lies in the network (never for the other family) */
    bool contains(const DNS::Ip &client) const;
    /** a and mx: whether an address of the client's family matches within the prefix length */
    bool matches(const DNS::Ip &client, const DNS::Ip &address) const;
};

}
