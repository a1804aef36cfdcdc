#include "event/handlers.h"

#include <ev.h>

namespace Zorvane::Event {

void IoHandler::onActive(int fd, int events)
{
    if (events == EV_READ) return onReadable(fd);
    if (events == EV_WRITE) return onWritable(fd);
    if (events == 0) return;

    // both reported: the handler may destroy itself in the first call
    Monitor monitor(this);
    if (events & EV_WRITE) onWritable(fd);
    if (monitor.valid() && (events & EV_READ)) onReadable(fd);
}

}
