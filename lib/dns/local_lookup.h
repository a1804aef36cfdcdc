#pragma once
#include "dns/operation.h"

namespace DNS {

class Hosts;
class Ip;

/** a lookup answered from the hosts table in the core's next cycle; owned by the core */
class LocalLookup : public Lookup
{
private:
    const Hosts &_hosts;

public:
    LocalLookup(Core *core, const Hosts &hosts, const char *name, int type, Handler *handler);
    LocalLookup(Core *core, const Hosts &hosts, const Ip &ip, Handler *handler);
    virtual ~LocalLookup() = default;

    bool scheduled() const override { return false; }
    bool exhausted() const override { return true; }
    double delay(double now) const override
    {
        (void)now;
        return 0.0;
    }
    bool execute(double now) override;
    void cancel() override;
};

}
