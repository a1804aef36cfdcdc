#pragma once
#include <optional>
#include <string>
#include <vector>

#include "dns/ip.h"
#include "resolver/spf/inputs.h"
#include "resolver/spf/queries.h"
#include "resolver/spf/task.h"
#include "resolver/spf/terms.h"

namespace Zorvane::Dns::Spf2 {

/**
 *  One SPF evaluation of a client address, HELO name and sender over the
 *  lookups of a Queries, run to its end by the task of run(), which waits
 *  for one lookup at a time, except the addresses of an mx term's
 *  exchanges, asked all at once and judged in order of preference. Limits:
 *  10 terms that query the DNS (include, a, mx, ptr, exists, redirect, and
 *  each p macro), 2 void lookups, 10 MX names per mx term (checked before
 *  any address query, a null MX skipped), the first 10 PTR names; the
 *  deadline of the Queries gives temperror. Single use, on the thread of its Queries.
 */
class Check
{
private:
    enum class Outcome { Records, Void, Failed, Unstartable };

    /** ends the evaluation with a result, thrown from any depth */
    struct Ended
    {
        const char *result;
    };

    Queries &_queries;
    Inputs _inputs;
    unsigned _terms = 0;
    unsigned _voids = 0;
    std::optional<std::vector<std::string>> _validated;

    /** the outcome of one lookup into a fresh list of records */
    template <typename Records> Task<Outcome> fetch(std::string name, ns_type type, Records &records);
    Task<const char *> host(std::string domain, bool nested);
    /**
     *  Whether a term that needs no lookup matches, or nothing for one that
     *  does: those are matched here, in the loop over the terms, since a
     *  task per term would add stack frames per term where the compiler
     *  does not turn the resumption of the awaiting task into a tail call.
     */
    std::optional<bool> matchesHere(const Record::Term &term) const;
    /** a term that needs the DNS */
    Task<bool> matches(const Record::Term &term, std::string domain);
    Task<bool> include(const Record::Term &term, std::string domain);
    Task<bool> mx(const Record::Term &term, std::string name);
    /** whether an address of the exchanges matches, their lookups all in flight at once */
    template <typename Records>
    Task<bool> exchanged(const Record::Term &term, std::vector<std::string> exchanges, ns_type type);
    Task<bool> ptr(std::string target);
    Task<bool> exists(std::string name);
    /** the client family's addresses of a name; void and failed lookups as the term's own when counted */
    Task<std::vector<DNS::Ip>> addresses(std::string name, bool own);
    /** the client's validated names, looked up once */
    Task<const std::vector<std::string> *> validated();
    /** the expanded target domain of a term (the evaluated domain when it has none) */
    Task<std::string> target(const Record::Term &term, std::string domain);
    /** a macro value; the validated names are there when p is asked for */
    std::string value(char letter, const std::string &domain);
    /** one more term that queries the DNS */
    void count();
    /** one more void lookup */
    void emptied();

public:
    Check(Queries &queries, Inputs inputs) : _queries(queries), _inputs(std::move(inputs)) {}
    Check(const Check &) = delete;
    Check &operator=(const Check &) = delete;
    virtual ~Check() = default;

    /** one of the seven results, when the task ends */
    Task<const char *> run();
};

}
