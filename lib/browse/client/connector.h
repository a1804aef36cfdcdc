#pragma once
#include "browse/client/base.h"

namespace Zorvane::Browse {

class Url;

/**
 *  Starts single connections for the requests of a context: the address
 *  checks and the total limit of its Base, without the per-host queues.
 *  Every failure comes back as an operation that reports it from the loop.
 */
class Connector : private Base
{
    friend class Context;

protected:
    using Base::Base;
    ~Connector() override = default;

public:
    using Base::delayed;
    using Base::live;

    /** the schemes a client connects with */
    enum class Scheme { http, https, other };

    /** the scheme of the URL's text, ignoring case */
    static Scheme scheme(const Url &url);

    /** deadline: the loop time by which the request must end; 0 for the time limit from when it connects */
    Operation *http(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, Handler *handler,
                    double deadline = 0.)
    {
        return start(host, address, port, false, deadline, handler);
    }
    Operation *https(const Dns::Hostname &host, const DNS::Ip &address, uint16_t port, Handler *handler,
                     double deadline = 0.)
    {
        return start(host, address, port, true, deadline, handler);
    }

    /**
     *  http or https by the URL's scheme, to the given address, bypassing the
     *  per-host queues; another scheme fails with "protocol not supported".
     *  The URL must outlive the request: the connection refers to its host name.
     */
    Operation *connect(const Url &url, const DNS::Ip &address, Handler *handler);
};

}
