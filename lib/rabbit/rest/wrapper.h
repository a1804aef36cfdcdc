#pragma once
#include "json/value.h"
#include "rabbit/rest/element.h"
#include "rabbit/rest/handler.h"

namespace Zorvane::Rabbit::Rest {

/**
 *  Turns the parsed answer of one request into a listing of type T (Vhosts
 *  or Queues) for the user's handler. One per request; deletes itself once
 *  it has passed on the outcome. The user's handler is not owned.
 */
template <typename T> class Wrapper : public Handler
{
public:
    explicit Wrapper(Handler *handler) : _handler(handler) {}
    Wrapper(const Wrapper &) = delete;
    Wrapper &operator=(const Wrapper &) = delete;
    virtual ~Wrapper() = default;

    using Handler::onReceived;

    void onError(const char *message) override
    {
        Handler *handler = _handler;
        delete this;
        handler->onError(message);
    }

    void onReceived(const JSON::Value &value) override
    {
        Handler *handler = _handler;
        T listing(value);
        delete this;
        handler->onReceived(listing);
    }

private:
    Handler *_handler;
};

}
