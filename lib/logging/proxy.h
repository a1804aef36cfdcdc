#pragma once
#include <sstream>
#include <string>

#include "logging/message.h"

namespace Zorvane::Logging {

/**
 *  Collects one line of a thread's log text with stream formatting. Every
 *  manipulator such as std::endl or std::flush ends the line (it adds no
 *  newline); text not ended so is delivered when the proxy goes. Belongs to
 *  the thread that made it; the handler (a log) must outlive it.
 */
class Proxy
{
public:
    /**
     *  Receives one finished line; may move from the text.
     */
    class Handler
    {
    public:
        virtual void onMessage(priority level, std::string &&text) = 0;

    protected:
        ~Handler() = default;
    };

private:
    Handler *_handler;
    std::stringstream _stream{std::ios::in | std::ios::out};
    priority _priority;
    bool _delivered = false;

    void deliver();

public:
    Proxy(Handler *handler, priority level) : _handler(handler), _priority(level) {}
    Proxy(const Proxy &) = delete;
    Proxy &operator=(const Proxy &) = delete;
    virtual ~Proxy();

    template <typename T> Proxy &operator<<(const T &value)
    {
        _stream << value;
        _delivered = false;
        return *this;
    }

    Proxy &operator<<(std::ostream &(*manipulator)(std::ostream &))
    {
        (void)manipulator;
        deliver();
        return *this;
    }
};

}
