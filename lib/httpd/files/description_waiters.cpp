#include "httpd/files/description_waiters.h"

#include <vector>

#include "httpd/files/content_descriptions.h"

namespace Zorvane::Httpd {

DescriptionWaiters::DescriptionWaiters(Event::Loop *loop)
    : _loop(loop), _signal(loop, this), _subscription(ContentDescriptions::instance().subscribe([this] {
          if (_count.load() > 0) _signal.synchronize();
      }))
{
    // nobody waiting must not keep the loop running
    ev_unref(loop->loop());
}

DescriptionWaiters::~DescriptionWaiters()
{
    // no describing thread signals once this returns
    ContentDescriptions::instance().unsubscribe(_subscription);
    ev_ref(_loop->loop());
    _signal.stop();
}

void DescriptionWaiters::onSynchronize()
{
    // the queue may have room again
    _crowded = false;
    // a waiter told may end itself or others: each is told only while it still waits, in the order they came
    std::vector<std::pair<uint64_t, Waiter *>> told(_waiting.begin(), _waiting.end());
    for (const auto &[arrival, waiter] : told)
        if (_waiting.count(arrival)) waiter->onDescribed();
}

}
