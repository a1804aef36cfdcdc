#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "dns/inbound.h"
#include "dns/watcher.h"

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

private:
    struct Message
    {
        Ip sender;
        std::string bytes;
    };
    /** the queue: the messages from _head on wait; emptied as a whole once all are taken */
    std::vector<Message> _messages;
    size_t _head = 0;
    /** the buffers of messages handled, reused for the next ones: no allocation per message */
    std::vector<std::string> _spare;

    /** parses the message and hands it to its lookup; true when that ended the lookup */
    bool deliver(const Watcher &watcher, const Ip &sender, const std::string &bytes);
    /** hands the buffer of a handled message back for reuse */
    void recycle(std::string &&bytes);

protected:
    Handler *_handler;

public:
    explicit Socket(Handler *handler) : _handler(handler) {}
    virtual ~Socket() = default;

    /** queues a copy of the message (dropped when the queue is full) and asks for a cycle */
    void add(const Ip &sender, std::string_view bytes);

    /** a response with this id arrived */
    virtual void onReceivedId(uint16_t id) { (void)id; }

    /** delivers queued responses to their lookups; the number of lookups they ended */
    virtual size_t process(size_t max);

    virtual bool active() const { return _head < _messages.size(); }
};

}
