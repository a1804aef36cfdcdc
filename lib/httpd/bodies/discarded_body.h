#pragma once
#include <cstddef>
#include <cstdint>

#include "httpd/bodies/body_recipient.h"
#include "httpd/bodies/collector.h"
#include "httpd/http/header.h"

namespace Zorvane::Httpd {

/**
 *  The body of a GET: it has no meaning here, but it is the client's, so it
 *  is read to its end and dropped before the handler's onFetch is called,
 *  and none of its bytes is ever taken for a request of its own. A body
 *  past the maximum is answered 400 and the connection closed; the fetch
 *  is not made. Owned by itself, as every collector.
 */
class DiscardedBody : public Collector
{
private:
    BodyRecipient *_handler;
    Header _header;
    uint64_t _maximum;
    uint64_t _size = 0;

public:
    // copies the head for the onFetch at the end of the body
    DiscardedBody(BodyRecipient *handler, const Header &header, size_t maximum);
    ~DiscardedBody() override = default;

    void onData(Connection *connection, const char *data, size_t size) override;
    Collector *onCompleted(Connection *connection) override;
    void onAborted(Connection *connection) override;
};

}
