#pragma once
#include <string>

#include <arpa/nameser.h>

#include "dns/handler.h"
#include "resolver/jobs/exception.h"

namespace DNS {
class Message;
class Operation;
}

namespace Zorvane::Dns {

class Handler;
class Resolver;

/** calls a report of the user's handler; whatever it throws stays here and never crosses the loop */
template <typename Report> void shielded(Report &&report) noexcept
{
    try {
        report();
    } catch (...) {}
}

/**
 *  Calls the success report; what it throws goes to the error report
 *  (a DNS failure as itself, anything else as kind 7), and what that
 *  throws stays here.
 */
template <typename Success, typename Failure> void resolved(Success &&success, Failure &&failure) noexcept
{
    try {
        success();
    } catch (const Exception &exception) {
        shielded([&] { failure(exception); });
    } catch (...) {
        shielded([&] { failure(Exception(Unknown)); });
    }
}

/** the question name of the query an operation runs, as text ("." for the root); no heap memory */
class QueryName
{
private:
    char _text[NS_MAXDNAME];

public:
    explicit QueryName(const DNS::Operation *operation);
    QueryName(const QueryName &) = delete;
    QueryName &operator=(const QueryName &) = delete;
    virtual ~QueryName() = default;

    const char *c_str() const { return _text; }
};

/**
 *  The base of the jobs the engine calls: a job belongs to nobody and
 *  deletes itself after its one report, but while its lookups are in flight
 *  it is listed with its resolver, which deletes it without a report when
 *  it goes first (the engine then drops the lookups without calling it). A
 *  job leaves the list before it calls the user's handler, which may
 *  destroy the resolver.
 */
class Pending : public DNS::Handler
{
private:
    friend class Resolver;
    Resolver *_resolver;
    Pending *_previous = nullptr;
    Pending *_next = nullptr;

protected:
    explicit Pending(Resolver *resolver);

    /** leaves the resolver's list: the last thing before a report */
    void leave();

public:
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    virtual ~Pending() { leave(); }

    /** the lookup was cancelled from outside: no report */
    void onCancelled(const DNS::Operation *operation) override { (void)operation; }
};

}
