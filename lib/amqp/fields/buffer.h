#pragma once
#include <cstddef>

namespace AMQP {

// Read-only view of a run of received bytes. Implementations do not check
// positions: InBuffer checks every read before it asks.
class Buffer
{
public:
    virtual ~Buffer() = default;
    virtual size_t size() const = 0;
    virtual char byte(size_t pos) const = 0;
    virtual const char *data(size_t pos, size_t size) const = 0;
    virtual void *copy(size_t pos, size_t size, void *output) const = 0;
};

}
