#pragma once

namespace Zorvane::JSON {
class Value;
}

namespace Zorvane::Rabbit::Rest {

class Vhosts;
class Queues;

/**
 *  Told of the outcome of one management API request: exactly one of the
 *  operations, once. Not owned by the request; it must outlive it. A
 *  handler that overrides only onError hears errors and nothing else.
 */
class Handler
{
public:
    /** the request failed; the text never holds the credentials */
    virtual void onError(const char *message) = 0;
    /** the parsed answer of a plain request */
    virtual void onReceived(const JSON::Value &value) { (void)value; }
    /** the answer of Client::vhosts */
    virtual void onReceived(const Vhosts &vhosts) { (void)vhosts; }
    /** the answer of Client::queues */
    virtual void onReceived(const Queues &queues) { (void)queues; }

protected:
    ~Handler() = default;
};

}
