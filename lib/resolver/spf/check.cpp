#include "resolver/spf/check.h"
#include "resolver/exception.h"
#include "resolver/record_lists.h"
#include "resolver/spf/result.h"
#include "resolver/spf/spf_record.h"
#include <stdexcept>
#include <strings.h>

namespace Zorvane::Dns::Spf2 {

namespace {

constexpr unsigned mostTerms = 10;
constexpr unsigned mostVoids = 2;
constexpr size_t mostExchanges = 10;
constexpr size_t mostPointers = 10;
constexpr size_t longestLabel = 63;

enum class Outcome { Records, Void, Failed, Unstartable };

/** one lookup into a fresh list of records */
template <typename Records> Outcome fetch(Queries &queries, const std::string &name, ns_type type, Records &records)
{
    if (!queries.run(name.c_str(), type, &records)) return Outcome::Unstartable;
    try {
        records.check();
        return Outcome::Records;
    } catch (const RcodeException &exception) {
        return exception.rcode() == ns_r_nxdomain ? Outcome::Void : Outcome::Failed;
    } catch (const TimeoutException &) {
        return Outcome::Failed;
    } catch (const Exception &) {
        return Outcome::Void;
    }
}

/** a multi-label name without empty or overlong labels (a trailing dot allowed) */
bool wellFormed(std::string name)
{
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > Domain::Spec::longest || name.find('.') == std::string::npos) return false;
    size_t start = 0;
    for (size_t dot = name.find('.'); start <= name.size(); dot = name.find('.', start)) {
        if (dot == std::string::npos) dot = name.size();
        if (dot == start || dot - start > longestLabel) return false;
        start = dot + 1;
    }
    return true;
}

std::string withoutDot(std::string name)
{
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

/** the name is the domain or lies below it, letter case and a trailing dot aside */
bool within(const std::string &name, const std::string &domain)
{
    std::string inner = withoutDot(name), outer = withoutDot(domain);
    if (outer.empty() || inner.size() < outer.size()) return false;
    if (strcasecmp(inner.c_str() + inner.size() - outer.size(), outer.c_str()) != 0) return false;
    return inner.size() == outer.size() || inner[inner.size() - outer.size() - 1] == '.';
}


}

const char *Check::run()
{
    try {
        if (!wellFormed(_inputs.domain())) return none;
        return host(_inputs.domain(), false);
    } catch (const Ended &ended) {
        return ended.result;
    } catch (const Queries::Expired &) {
        return temperror;
    }
}

void Check::count()
{
    if (++_terms > mostTerms) throw Ended{permerror};
}

void Check::emptied()
{
    if (++_voids > mostVoids) throw Ended{permerror};
}

const char *Check::host(const std::string &domain, bool nested)
{
    SpfRecords records;
    switch (fetch(_queries, domain, ns_t_txt, records)) {
    case Outcome::Failed: return temperror;
    case Outcome::Void:
    case Outcome::Unstartable: return nested ? permerror : none;
    case Outcome::Records: break;
    }
    if (records.size() > 1) return permerror;
    std::optional<Record::Terms> terms;
    try {
        terms.emplace(records[0].terms(), records[0].length());
    } catch (const std::runtime_error &) {
        return permerror;
    }
    for (const Record::Term &term : terms->mechanisms())
        if (matches(term, domain)) return term.result();
    if (!terms->redirect()) return neutral;
    count();
    const char *result = host(target(*terms->redirect(), domain), true);
    return result == none ? permerror : result;
}

bool Check::matches(const Record::Term &term, const std::string &domain)
{
    switch (term.kind()) {
    case Record::All: return true;
    case Record::Ip4:
    case Record::Ip6: return term.contains(_inputs.client());
    case Record::Include: return include(term, domain);
    case Record::A: {
        count();
        for (const DNS::Ip &address : addresses(target(term, domain), true))
            if (term.matches(_inputs.client(), address)) return true;
        return false;
    }
    case Record::Mx: count(); return mx(term, target(term, domain));
    case Record::Ptr: count(); return ptr(target(term, domain));
    case Record::Exists: count(); return exists(target(term, domain));
    default: return false;
    }
}

bool Check::include(const Record::Term &term, const std::string &domain)
{
    count();
    const char *result = host(target(term, domain), true);
    if (result == pass) return true;
    if (result == temperror) throw Ended{temperror};
    if (result == permerror || result == none) throw Ended{permerror};
    return false;
}

std::vector<DNS::Ip> Check::addresses(const std::string &name, bool own)
{
    std::vector<DNS::Ip> found;
    auto gather = [&](auto &records, ns_type type) {
        switch (fetch(_queries, name, type, records)) {
        case Outcome::Records:
            for (const auto &record : records) found.push_back(record.ip());
            break;
        case Outcome::Void:
            if (own) emptied();
            break;
        case Outcome::Failed: throw Ended{temperror};
        case Outcome::Unstartable:
            if (own) throw Ended{permerror};
        }
    };
    if (_inputs.client().version() == 4) {
        ARecords records;
        gather(records, ns_t_a);
    } else {
        AaaaRecords records;
        gather(records, ns_t_aaaa);
    }
    return found;
}

bool Check::mx(const Record::Term &term, const std::string &name)
{
    MxRecords records;
    switch (fetch(_queries, name, ns_t_mx, records)) {
    case Outcome::Failed: throw Ended{temperror};
    case Outcome::Unstartable: throw Ended{permerror};
    case Outcome::Void: emptied(); return false;
    case Outcome::Records: break;
    }
    records.sort();
    std::vector<std::string> exchanges;
    for (const MxRecord &record : records)
        if (!record.null()) exchanges.emplace_back(record.hostname());
    // the limit holds before any address is asked for
    if (exchanges.size() > mostExchanges) throw Ended{permerror};
    for (const std::string &exchange : exchanges)
        for (const DNS::Ip &address : addresses(exchange, false))
            if (term.matches(_inputs.client(), address)) return true;
    return false;
}

const std::vector<std::string> &Check::validated()
{
    if (_validated) return *_validated;
    _validated.emplace();
    PtrRecords records;
    if (!_queries.run(_inputs.client(), &records)) return *_validated;
    try {
        records.check();
    } catch (const Exception &) {
        return *_validated;
    }
    size_t asked = 0;
    for (const PtrRecord &record : records) {
        if (asked++ == mostPointers) break;
        std::string name = record.hostname();
        if (name == ".") continue;
        try {
            for (const DNS::Ip &address : addresses(name, false))
                if (address == _inputs.client()) {
                    _validated->push_back(withoutDot(name));
                    break;
                }
        } catch (const Ended &) {
            // a name that cannot be confirmed is simply not validated
        }
    }
    return *_validated;
}

bool Check::ptr(const std::string &target)
{
    for (const std::string &name : validated())
        if (within(name, target)) return true;
    return false;
}

bool Check::exists(const std::string &name)
{
    ARecords records;
    switch (fetch(_queries, name, ns_t_a, records)) {
    case Outcome::Failed: throw Ended{temperror};
    case Outcome::Unstartable: throw Ended{permerror};
    case Outcome::Void: emptied(); return false;
    case Outcome::Records: return true;
    }
    return false;
}

std::string Check::target(const Record::Term &term, const std::string &domain)
{
    if (!term.domain()) return domain;
    return term.domain()->expand([this, &domain](char letter) { return value(letter, domain); });
}

std::string Check::value(char letter, const std::string &domain)
{
    switch (letter) {
    case 'p': {
        count();
        const std::vector<std::string> &names = validated();
        for (const std::string &name : names)
            if (strcasecmp(name.c_str(), withoutDot(domain).c_str()) == 0) return name;
        for (const std::string &name : names)
            if (within(name, domain)) return name;
        return names.empty() ? "unknown" : names.front();
    }
    default: return _inputs.value(letter, domain);
    }
}

}
