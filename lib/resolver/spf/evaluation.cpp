#include "resolver/spf/evaluation.h"

#include <utility>

namespace Zorvane::Dns::Spf2 {

Evaluation::Evaluation(Event::Loop *loop, DNS::Context *engine, Inputs inputs, double seconds, Ended ended)
    : _queries(engine, this, seconds), _check(_queries, std::move(inputs)), _task(_check.run()),
      _deadline(loop, this, seconds), _idle(this), _ended(std::move(ended))
{
    _task.start();
    // an evaluation that needed no lookup reports on the next idle pass, after its starter returned
    if (_task.done()) _idle.start(loop->loop());
}

void Evaluation::onReceived(const DNS::Operation *operation, const DNS::Response &response)
{
    _queries.received(operation, response);
    progressed();
}

void Evaluation::onTimeout(const DNS::Operation *operation)
{
    _queries.timedout(operation);
    progressed();
}

void Evaluation::onExpired()
{
    _queries.expire();
    progressed();
}

void Evaluation::onIdle() { report(); }

void Evaluation::progressed()
{
    if (_task.done()) report();
}

void Evaluation::report()
{
    _idle.stop();
    _deadline.stop();
    // the receiver may destroy this evaluation: nothing of it is touched after the call
    std::exchange(_ended, nullptr)(_task.result());
}

}
