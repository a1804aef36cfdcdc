#pragma once
#include <string>

#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "resolver/jobs/handler.h"
#include "resolver/jobs/pending.h"
#include "resolver/spf/evaluation.h"
#include "resolver/spf/spf_status.h"

namespace Zorvane::Dns {

/**
 *  A check on a resolver's loop: reports the sender's domain and the result
 *  to the handler's (domain, result) form once and deletes itself. Listed
 *  with the resolver, which deletes it without a report when it goes first.
 */
class SpfCheckJob : public Pending
{
private:
    std::string _domain;
    Dns::Handler *_handler;
    Spf2::Evaluation _evaluation;

    void ended(const char *result);

public:
    SpfCheckJob(Resolver *resolver, Spf2::Inputs inputs, Dns::Handler *handler);
};

/**
 *  The handler of a check whose outcome goes on as a status: reports the
 *  status to the user's onResolved(SpfStatus&&) once and deletes itself,
 *  with the check's result, or with none on the next idle pass when no
 *  check was started. Listed with the resolver like the check, so that a
 *  resolver destroyed first deletes it too, without a report.
 */
class SpfJob : public Pending, public Dns::Handler, private Event::IdleHandler
{
private:
    SpfStatus _status;
    Event::Loop *_loop;
    Event::IdleWatcher _idle;
    Dns::Handler *_handler;

    void onIdle() override;
    void report();

public:
    SpfJob(Resolver *resolver, const char *helo, const char *sender, Dns::Handler *handler);

    /** no check was started: the status goes with none on the loop's next idle pass */
    void unstarted();

    using Dns::Handler::onResolved;
    using Pending::onResolved;
    void onResolved(const char *domain, const char *result) override;
};

}
