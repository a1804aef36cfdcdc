#include "httpd/bodies/discarded_body.h"

#include <memory>

namespace Zorvane::Httpd {

namespace {

constexpr int badRequest = 400;

}

DiscardedBody::DiscardedBody(BodyRecipient *handler, const Header &header, size_t maximum)
    : _handler(handler), _header(header), _maximum(maximum)
{}

void DiscardedBody::onData(Connection *connection, const char *, size_t size)
{
    if (_size > _maximum) return;
    _size += size;
    if (_size <= _maximum) return;
    // the connection ends here, so that the rest of the body is never read as a request
    _handler->refuseBody(connection, 1, 0, badRequest, "bad request");
}

Collector *DiscardedBody::onCompleted(Connection *connection)
{
    const std::unique_ptr<DiscardedBody> self(this);
    if (_size > _maximum) return nullptr;
    return _handler->onFetch(connection, _header);
}

void DiscardedBody::onAborted(Connection *) { delete this; }

}
