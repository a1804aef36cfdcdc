/*
 * Runs SPF checks on a resolver's loop, reports each outcome once to a handler, then deletes the
 * job. SpfCheckJob owns an Evaluation whose end callback passes the domain and the result on.
 * SpfJob can serve as that handler: it stores the result in its status, or reports none from an
 * idle watcher when no check was started.
 */
#include "resolver/spf/spf_jobs.h"

#include "resolver/jobs/resolver.h"

namespace Zorvane::Dns {

SpfCheckJob::SpfCheckJob(Resolver *resolver, Spf2::Inputs inputs, Dns::Handler *handler)
    : Pending(resolver), _domain(inputs.domain()), _handler(handler),
      _evaluation(resolver->loop(), resolver, std::move(inputs), SpfStatus::defaultSeconds,
                  [this](const char *result) { ended(result); })
{}

void SpfCheckJob::ended(const char *result)
{
    leave();
    shielded([&] { _handler->onResolved(_domain.c_str(), result); });
    delete this;
}

SpfJob::SpfJob(Resolver *resolver, const char *helo, const char *sender, Dns::Handler *handler)
    : Pending(resolver), _status(helo, sender), _loop(resolver->loop()), _idle(this), _handler(handler)
{}

void SpfJob::unstarted() { _idle.start(_loop->loop()); }

void SpfJob::onIdle() { report(); }

void SpfJob::onResolved(const char *domain, const char *result)
{
    (void)domain;
    _status._result = result;
    report();
}

void SpfJob::report()
{
    leave();
    _idle.stop();
    shielded([&] { _handler->onResolved(std::move(_status)); });
    delete this;
}

}
