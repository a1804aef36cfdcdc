#pragma once
#include <string>

#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "resolver/jobs/handler.h"
#include "resolver/ranges/ip_address.h"

namespace Zorvane::Dns {

/**
 *  A report made from the loop's next idle pass, after the lookup method
 *  that made it has returned: allocated by that method, belongs to nobody,
 *  reports once and deletes itself. Whatever the report throws stays here.
 */
class IdleReport : private Event::IdleHandler
{
private:
    Event::IdleWatcher _watcher;

    void onIdle() override;

protected:
    explicit IdleReport(Event::Loop *loop) : _watcher(loop, this) {}

    /** the report to the user's handler */
    virtual void report() = 0;

public:
    IdleReport(const IdleReport &) = delete;
    IdleReport &operator=(const IdleReport &) = delete;
    virtual ~IdleReport() = default;
};

/** "invalid domain name" (kind 7) for a name the engine refused, through the (name, Exception) form */
class SyntaxError : public IdleReport
{
private:
    std::string _name;
    Dns::Handler *_handler;

    void report() override;

public:
    SyntaxError(Event::Loop *loop, const char *name, Dns::Handler *handler);
};

/** a reverse lookup the engine did not start: kind 7 through the (address, Exception) form */
class AddressError : public IdleReport
{
private:
    IpAddress _address;
    Dns::Handler *_handler;

    void report() override;

public:
    AddressError(Event::Loop *loop, const IpAddress &address, Dns::Handler *handler)
        : IdleReport(loop), _address(address), _handler(handler)
    {}
};

}
