#pragma once
#include "dns/inbound.h"
#include "dns/watcher.h"
#include <deque>
#include <string>
#include <sys/socket.h>
#include <utility>

namespace DNS {

/**
 *  A UDP socket or TCP connection of the engine. Received messages are not
 *  handled in the I/O callback: they are queued and the handler is asked for
 *  a cycle, in which process() delivers them under the core's budget.
 */
class Socket : public Inbound, public Watchable
{
public:
    class Handler
    {
    public:
        /** the socket has something to deliver; must not destroy anything */
        virtual void onActive(Socket *socket) = 0;

    protected:
        ~Handler() = default;
    };

    /** the most messages held between two cycles; a flood beyond that is dropped */
    static constexpr size_t queueLimit = 4096;

protected:
    Handler *_handler;
    std::deque<std::pair<Ip, std::string>> _messages;

public:
    explicit Socket(Handler *handler) : _handler(handler) {}
    virtual ~Socket() = default;

    /** queues a message (dropped when the queue is full or the sender is no IP address) and asks for a cycle */
    void add(const sockaddr *sender, std::string &&bytes);
    void add(const Ip &sender, std::string &&bytes);

    /** a response with this id arrived */
    virtual void onReceivedId(uint16_t id) { (void)id; }

    /** delivers queued responses to their lookups; the number of lookups they ended */
    virtual size_t process(size_t max);

    virtual bool active() const { return !_messages.empty(); }
};

}
