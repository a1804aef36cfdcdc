#pragma once
#include <functional>

namespace DNS {

class Operation;
class Response;

/**
 *  The answer callbacks of a lookup. Every lookup reports exactly one of
 *  onReceived, onTimeout or onCancelled, always from the loop and never from
 *  inside the call that started it; the defaults route those on to
 *  onResolved and onFailure. Owned by the user, who keeps it alive until
 *  that report. Any callback may destroy the context.
 */
class Handler
{
public:
    virtual void onResolved(const Operation *operation, const Response &response)
    {
        (void)operation;
        (void)response;
    }
    virtual void onFailure(const Operation *operation, int rcode)
    {
        (void)operation;
        (void)rcode;
    }
    /** a time-out is a failure with rcode 2 */
    virtual void onTimeout(const Operation *operation) { onFailure(operation, 2); }
    /** an error code goes to onFailure, a truncated answer to onFailure with 2, the rest to onResolved */
    virtual void onReceived(const Operation *operation, const Response &response);
    virtual void onCancelled(const Operation *operation) { (void)operation; }
};

/** two function objects as a handler; deletes itself after its report */
class Callbacks : public Handler
{
public:
    using Resolved = std::function<void(const Operation *, const Response &)>;
    using Failed = std::function<void(const Operation *, int rcode)>;

private:
    Resolved _resolved;
    Failed _failed;

public:
    Callbacks(Resolved resolved, Failed failed) : _resolved(std::move(resolved)), _failed(std::move(failed)) {}
    virtual ~Callbacks() = default;

    void onResolved(const Operation *operation, const Response &response) override;
    void onFailure(const Operation *operation, int rcode) override;
    void onCancelled(const Operation *operation) override;
};

}
