#pragma once
#include <functional>
#include <memory>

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

class Core;

/**
 *  Two function objects as a handler; deletes itself after its report. Held
 *  by a core too, which deletes it without a report when it goes first.
 */
class Callbacks : public Handler
{
public:
    using Resolved = std::function<void(const Operation *, const Response &)>;
    using Failed = std::function<void(const Operation *, int rcode)>;

private:
    Resolved _resolved;
    Failed _failed;
    Core *_core = nullptr;

    /** leaves the core's list; deleted when the result goes */
    std::unique_ptr<Callbacks> leave();

public:
    Callbacks(Resolved resolved, Failed failed) : _resolved(std::move(resolved)), _failed(std::move(failed)) {}
    virtual ~Callbacks();

    /** the core that deletes it when it goes first (null: none) */
    void owner(Core *core) { _core = core; }

    void onResolved(const Operation *operation, const Response &response) override;
    void onFailure(const Operation *operation, int rcode) override;
    void onCancelled(const Operation *operation) override;
};

}
