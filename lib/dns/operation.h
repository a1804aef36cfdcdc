#pragma once
#include "dns/query.h"

namespace DNS {

class Handler;
class Core;

/**
 *  The handle of a lookup in flight. The user may cancel it until its
 *  handler has been called; after that it may already be gone.
 */
class Operation
{
protected:
    /** null once the operation has reported */
    Handler *_handler;

public:
    explicit Operation(Handler *handler) : _handler(handler) {}
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    virtual ~Operation() = default;

    /** the query the operation is running now */
    virtual const Query &query() const = 0;

    /** ends it; reports onCancelled when it had not reported yet */
    virtual void cancel() = 0;
};

/**
 *  One lookup scheduled by the core: remote (nameservers) or local (hosts
 *  table). Owned by the core from Core::add on.
 */
class Lookup : public Operation
{
private:
    friend class Core;
    /** counted in the core's lookups in flight */
    bool _counted = false;
    /** the core's list of the lookups alive: linked through them, no allocation per lookup */
    Lookup *_previous = nullptr;
    Lookup *_next = nullptr;

protected:
    Core *_core;
    Query _query;

public:
    /** registers with the core, which detaches what is left of it when it is destroyed */
    Lookup(Core *core, Handler *handler, const Query &query);
    virtual ~Lookup();

    const Query &query() const override { return _query; }

    /** still waiting to be started */
    virtual bool scheduled() const { return !_counted && !finished(); }
    /** has reported: its handler is null */
    virtual bool finished() const { return _handler == nullptr; }
    /** no attempt left to make */
    virtual bool exhausted() const = 0;
    /** seconds until it needs the core again; 0 means now */
    virtual double delay(double now) const = 0;
    /** does what is due; true when it has reported */
    virtual bool execute(double now) = 0;

    /** the core is going: forget it and everything it owns, without reporting */
    virtual void detach();
};

}
