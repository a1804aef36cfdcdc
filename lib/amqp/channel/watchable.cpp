#include "amqp/channel/watchable.h"

#include "amqp/channel/monitor.h"

namespace AMQP {

Watchable::~Watchable()
{
    for (Monitor *monitor : _monitors) monitor->invalidate();
}

}
