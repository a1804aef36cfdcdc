/*
 * Invalidates every monitor still watching this object when it is destroyed.
 */
#include "amqp/watchable.h"
#include "amqp/monitor.h"

namespace AMQP {

Watchable::~Watchable()
{
    for (Monitor *monitor : _monitors) monitor->invalidate();
}

}
