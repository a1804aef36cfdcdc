/*
 * Sends the collected line to the handler and empties the stream; destruction sends anything not
 * yet delivered.
 */
#include "logging/proxy.h"

namespace Zorvane::Logging {

void Proxy::deliver()
{
    _handler->onMessage(_priority, std::move(_stream).str());
    _stream.str(std::string());
    _delivered = true;
}

Proxy::~Proxy()
{
    if (!_delivered) deliver();
}

}
