/*
 * Evaluates an SPF policy for a client address and domain as a tree of coroutines. run() checks
 * the domain's form and calls host(), which fetches the domain's SPF record, walks its mechanisms
 * in order and follows a redirect. Mechanisms that need the DNS go through matches() to include(),
 * addresses(), mx(), ptr() or exists(), and target() first expands the mechanism's domain. All of
 * these share the term and void-lookup counters, the cache of validated PTR names, and _queries,
 * which starts, awaits and cancels lookups. Any limit or definite error throws Ended, which run()
 * turns into the result.
 */
#include "resolver/spf/check.h"

#include <stdexcept>

#include <strings.h>

#include "resolver/jobs/exception.h"
#include "resolver/records/record_lists.h"
#include "resolver/spf/result.h"
#include "resolver/spf/spf_record.h"

namespace Zorvane::Dns::Spf2 {

namespace {

// count() ends the check with permerror on the eleventh DNS-using term; mechanisms, redirect and
// each p macro all count.
constexpr unsigned mostTerms = 10;
// emptied() ends the check with permerror on the third lookup that found no record or no domain.
constexpr unsigned mostVoids = 2;
// The number of non-null exchangers an mx mechanism may have before it ends the check with
// permerror.
constexpr size_t mostExchanges = 10;
// Only the first ten PTR names are confirmed; any later ones are ignored, not treated as an error.
constexpr size_t mostPointers = 10;
constexpr size_t longestLabel = 63;

/** the outcome of a finished lookup, from its records */
template <typename Records, typename Outcome> Outcome checked(Records &records)
{
    // check() throws for a timeout, a failure code or an empty list, so reaching the return means
    // there are records.
    try {
        records.check();
        return Outcome::Records;
    } catch (const RcodeException &exception) {
        // NXDOMAIN counts as an empty answer (Void); any other failure code is Failed, as a
        // timeout is.
        return exception.rcode() == ns_r_nxdomain ? Outcome::Void : Outcome::Failed;
    } catch (const TimeoutException &) {
        return Outcome::Failed;
    } catch (const Exception &) {
        return Outcome::Void;
    }
}

template <typename Records> void collect(const Records &records, std::vector<DNS::Ip> &found)
{
    for (const auto &record : records) found.push_back(record.ip());
}

/** how many p macros a target domain holds, whose value needs the DNS */
unsigned pointers(const Record::Term &term)
{
    // Only unescaped 'p' macros count. The count drives both the term limit and whether
    // validated() must run first.
    unsigned count = 0;
    if (!term.domain()) return count;
    for (const auto &placed : term.domain()->string().macros())
        if (!placed.expand.escape() && placed.expand.letter() == 'p') ++count;
    return count;
}

/** a multi-label name without empty or overlong labels (a trailing dot allowed) */
bool wellFormed(std::string name)
{
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > Domain::Spec::longest || name.find('.') == std::string::npos) return false;
    size_t start = 0;
    // Walks label by label: "a.b" checks "a" and then "b" and ends with start at 4. "a..b" fails
    // at the empty label, and "com" has already failed for lack of a dot.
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
    // An empty domain contains nothing.
    if (outer.empty() || inner.size() < outer.size()) return false;
    if (strcasecmp(inner.c_str() + inner.size() - outer.size(), outer.c_str()) != 0) return false;
    // The suffix must start at a label boundary: "mail.example.com" is within "example.com", but
    // "badexample.com" is not, since the byte before the suffix is 'd' rather than '.'.
    return inner.size() == outer.size() || inner[inner.size() - outer.size() - 1] == '.';
}

}

// Every awaited value is first put into a variable of its own: g++ 12 resumes a co_await written
// in a switch or if condition in a state it never set (an invalid-state trap under the sanitizer).

template <typename Records> Task<Check::Outcome> Check::fetch(std::string name, ns_type type, Records &records)
{
    // A lookup that cannot be started gives Unstartable; otherwise the list is read only after the
    // lookup has reported into it.
    bool started = co_await _queries.ask(name.c_str(), type, &records);
    if (!started) co_return Outcome::Unstartable;
    co_return checked<Records, Outcome>(records);
}

Task<const char *> Check::run()
{
    try {
        // A malformed domain gives none without any lookup.
        if (!wellFormed(_inputs.domain())) co_return none;
        const char *result = co_await host(_inputs.domain(), false);
        co_return result;
    } catch (const Ended &ended) {
        co_return ended.result;
    } catch (const Queries::Expired &) {
        co_return temperror;
    } catch (const std::exception &) {
        // data that cannot be read still ends the check with one result
        co_return permerror;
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

Task<const char *> Check::host(std::string domain, bool nested)
{
    // The outcome of the domain's own lookup picks a result before any record is read.
    SpfRecords records;
    Outcome outcome = co_await fetch(domain, ns_t_txt, records);
    switch (outcome) {
    case Outcome::Failed: co_return temperror;
    case Outcome::Void:
    // At the top level, a domain without a record gives none; inside include or redirect it gives
    // permerror.
    case Outcome::Unstartable: co_return nested ? permerror : none;
    case Outcome::Records: break;
    }
    // More than one SPF record is permerror. An outcome of Records guarantees at least one, so
    // records[0] below exists.
    if (records.size() > 1) co_return permerror;
    std::optional<Record::Terms> terms;
    try {
        // A record whose terms do not parse gives permerror.
        terms.emplace(records[0].terms(), records[0].length());
    } catch (const std::runtime_error &) {
        terms.reset();
    }
    if (!terms) co_return permerror;
    for (const Record::Term &term : terms->mechanisms()) {
        // terms that ask nothing of the DNS never wait for the loop, whose timer could not end them
        _queries.due();
        // Terms decided locally (all, ip4, ip6) never suspend; only the others are awaited.
        std::optional<bool> here = matchesHere(term);
        bool matched = false;
        if (here) matched = *here;
        else matched = co_await matches(term, domain);
        if (matched) co_return term.result();
    }
    // A redirect is followed only when no mechanism matched. It counts as a term, and a target
    // without a record gives permerror, not none.
    if (!terms->redirect()) co_return neutral;
    _queries.due();
    count();
    std::string redirected = co_await target(*terms->redirect(), domain);
    const char *result = co_await host(redirected, true);
    co_return result == none ? permerror : result;
}

std::optional<bool> Check::matchesHere(const Record::Term &term) const
{
    switch (term.kind()) {
    case Record::All: return true;
    case Record::Ip4:
    case Record::Ip6: return term.contains(_inputs.client());
    case Record::Include:
    case Record::A:
    case Record::Mx:
    case Record::Ptr:
    case Record::Exists: return std::nullopt;
    // Any other kind never matches.
    default: return false;
    }
}

Task<bool> Check::matches(const Record::Term &term, std::string domain)
{
    switch (term.kind()) {
    // include counts itself, inside include().
    case Record::Include: {
        bool included = co_await include(term, domain);
        co_return included;
    }
    case Record::A:
    case Record::Mx:
    case Record::Ptr:
    case Record::Exists: break;
    default: co_return false;
    }
    // a, mx, ptr and exists each count once here, before their target is expanded.
    count();
    std::string name = co_await target(term, domain);
    bool matched = false;
    if (term.kind() == Record::Mx) matched = co_await mx(term, name);
    else if (term.kind() == Record::Ptr) matched = co_await ptr(name);
    else if (term.kind() == Record::Exists) matched = co_await exists(name);
    if (term.kind() != Record::A) co_return matched;
    // For a, the lookup is the check's own: a void answer counts, and a lookup that cannot start
    // ends the check with permerror.
    std::vector<DNS::Ip> found = co_await addresses(name, true);
    for (const DNS::Ip &address : found)
        if (term.matches(_inputs.client(), address)) co_return true;
    co_return false;
}

Task<bool> Check::include(const Record::Term &term, std::string domain)
{
    count();
    std::string name = co_await target(term, domain);
    const char *result = co_await host(name, true);
    // Only pass matches. temperror, permerror and none end the whole check; any other result
    // leaves the term unmatched, so the parent record goes on to its next term.
    if (result == pass) co_return true;
    if (result == temperror) throw Ended{temperror};
    if (result == permerror || result == none) throw Ended{permerror};
    co_return false;
}

Task<std::vector<DNS::Ip>> Check::addresses(std::string name, bool own)
{
    std::vector<DNS::Ip> found;
    Outcome outcome;
    // The client's address family chooses A or AAAA, so only addresses of that family are
    // compared.
    if (_inputs.client().version() == 4) {
        ARecords records;
        outcome = co_await fetch(name, ns_t_a, records);
        if (outcome == Outcome::Records) collect(records, found);
    } else {
        AaaaRecords records;
        outcome = co_await fetch(name, ns_t_aaaa, records);
        if (outcome == Outcome::Records) collect(records, found);
    }
    switch (outcome) {
    case Outcome::Records: break;
    // Only lookups for the check's own terms (own) count toward the void limit; those made while
    // validating PTR names do not.
    case Outcome::Void:
        if (own) emptied();
        break;
    // A failed lookup ends the check with temperror whether or not it is own; validated() catches
    // that.
    case Outcome::Failed: throw Ended{temperror};
    // When not own, a lookup that cannot start just yields an empty list.
    case Outcome::Unstartable:
        if (own) throw Ended{permerror};
    }
    co_return found;
}

Task<bool> Check::mx(const Record::Term &term, std::string name)
{
    MxRecords records;
    Outcome outcome = co_await fetch(name, ns_t_mx, records);
    switch (outcome) {
    case Outcome::Failed: throw Ended{temperror};
    case Outcome::Unstartable: throw Ended{permerror};
    case Outcome::Void: emptied(); co_return false;
    case Outcome::Records: break;
    }
    // Sorting puts the exchangers in preference order, the order in which exchanged() reads them.
    records.sort();
    std::vector<std::string> exchanges;
    // Null MX records are dropped before the limit is checked, so they never count toward it.
    for (const MxRecord &record : records)
        if (!record.null()) exchanges.emplace_back(record.hostname());
    // the limit holds before any address is asked for
    if (exchanges.size() > mostExchanges) throw Ended{permerror};
    bool matched = false;
    if (_inputs.client().version() == 4) matched = co_await exchanged<ARecords>(term, exchanges, ns_t_a);
    else matched = co_await exchanged<AaaaRecords>(term, exchanges, ns_t_aaaa);
    co_return matched;
}

template <typename Records>
Task<bool> Check::exchanged(const Record::Term &term, std::vector<std::string> exchanges, ns_type type)
{
    // sized before any lookup starts: the lookups report into these very lists
    std::vector<Records> lists(exchanges.size());
    // All address lookups start at once and run in parallel; an exchanger whose lookup could not
    // start is passed over below.
    std::vector<bool> started(exchanges.size());
    for (size_t index = 0; index < exchanges.size(); ++index)
        started[index] = _queries.start(exchanges[index].c_str(), type, &lists[index]);
    // in the order of preference, as if asked one after the other: the first match or failure ends the term
    bool matched = false;
    for (size_t index = 0; index < exchanges.size() && !matched; ++index) {
        if (!started[index]) continue;
        co_await _queries.reported(&lists[index]);
        Outcome outcome = checked<Records, Outcome>(lists[index]);
        if (outcome == Outcome::Failed) {
            _queries.cancel();
            throw Ended{temperror};
        }
        // An exchanger with no address, or with NXDOMAIN, is skipped and does not count as a void
        // lookup.
        if (outcome != Outcome::Records) continue;
        // Once matched is set, the outer loop stops after this exchanger.
        for (const auto &record : lists[index]) matched = matched || term.matches(_inputs.client(), record.ip());
    }
    // the lists go with this frame: nothing may report into them later
    _queries.cancel();
    co_return matched;
}

Task<const std::vector<std::string> *> Check::validated()
{
    // The names are looked up once per check; later calls return the cached list.
    if (_validated) co_return &*_validated;
    // The list exists before the first suspension, so target() can read it. If the PTR lookup
    // fails or cannot start, the list stays empty.
    _validated.emplace();
    PtrRecords records;
    bool started = co_await _queries.ask(_inputs.client(), &records);
    if (!started) co_return &*_validated;
    if (checked<PtrRecords, Outcome>(records) != Outcome::Records) co_return &*_validated;
    size_t asked = 0;
    for (const PtrRecord &record : records) {
        // The counter also rises for "." names, so each of them uses up one of the ten.
        if (asked++ == mostPointers) break;
        std::string name = record.hostname();
        if (name == ".") continue;
        std::vector<DNS::Ip> found;
        // With own false, a void result is never counted; a failed lookup throws Ended, which is
        // caught here.
        try {
            found = co_await addresses(name, false);
        } catch (const Ended &) {
            // a name that cannot be confirmed is simply not validated
        }
        for (const DNS::Ip &address : found)
            if (address == _inputs.client()) {
                // The name is stored without a trailing dot, the form that value('p') returns.
                _validated->push_back(withoutDot(name));
                break;
            }
    }
    co_return &*_validated;
}

Task<bool> Check::ptr(std::string target)
{
    // validated() runs the PTR lookups only on its first call.
    const std::vector<std::string> *names = co_await validated();
    for (const std::string &name : *names)
        if (within(name, target)) co_return true;
    co_return false;
}

Task<bool> Check::exists(std::string name)
{
    ARecords records;
    Outcome outcome = co_await fetch(name, ns_t_a, records);
    switch (outcome) {
    case Outcome::Failed: throw Ended{temperror};
    case Outcome::Unstartable: throw Ended{permerror};
    case Outcome::Void: emptied(); co_return false;
    // Any A record at all matches, whatever the client's address family.
    case Outcome::Records: co_return true;
    }
    co_return false;
}

Task<std::string> Check::target(const Record::Term &term, std::string domain)
{
    // A term without a domain spec applies to the current domain.
    if (!term.domain()) co_return domain;
    unsigned macros = pointers(term);
    // value('p') reads _validated, so it must exist before the expansion.
    if (macros > 0) co_await validated();
    // each counts, also where the cut to 253 characters leaves it unexpanded
    for (unsigned index = 0; index < macros; ++index) count();
    co_return term.domain()->expand([this, &domain](char letter) { return value(letter, domain); });
}

std::string Check::value(char letter, const std::string &domain)
{
    switch (letter) {
    case 'p': {
        // Prefers a name equal to the domain, then a name below it, then the first validated name,
        // and gives "unknown" when there is none. With the names "mx.example.org" and
        // "example.com" and the domain "example.com", the result is "example.com".
        const std::vector<std::string> &names = *_validated;
        for (const std::string &name : names)
            if (strcasecmp(name.c_str(), withoutDot(domain).c_str()) == 0) return name;
        for (const std::string &name : names)
            if (within(name, domain)) return name;
        return names.empty() ? "unknown" : names.front();
    }
    // Every other macro letter takes its value from the inputs.
    default: return _inputs.value(letter, domain);
    }
}

}
