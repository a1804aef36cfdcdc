#pragma once

namespace Zorvane::Browse {

/**
 *  The handle of one request that the client hands to its user: abort()
 *  ends the request, its handler hears onAborted and nothing after it. The
 *  handle stays valid until the handler has heard the request's last report.
 */
class Operation
{
public:
    virtual ~Operation() = default;
    virtual void abort() = 0;
};

}
