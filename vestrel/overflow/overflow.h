#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <strings.h>

#include "amqp/transport/tcp_connection.h"
#include "rabbit/rest/client.h"
#include "rabbit/rest/handler.h"
#include "resolver/names/hostname.h"
#include "vestrel/instruction.h"
#include "vestrel/instruction_reader.h"
#include "vestrel/overflow/adoption.h"
#include "vestrel/overflow/presence.h"
#include "vestrel/overflow/queue.h"

namespace Zorvane::Event {
class Loop;
}

/**
 *  The figures of the metrics over all mapped queues: their deliveries
 *  active and their instructions waiting to be parked.
 */
class Counters
{
public:
    uint64_t active = 0;
    uint64_t waiting = 0;

    virtual ~Counters() = default;

    void add(const Queue &queue)
    {
        active += queue.active();
        waiting += queue.waiting();
    }
};

/**
 *  The overflow queues of the service: the live queue of each host (host
 *  names compared without regard to case), the count of queue objects that
 *  exist, and the counters the queues keep for the metrics. It parks the
 *  instructions of busy hosts (divert), holds the queues off while the
 *  memory ceiling is full, and stops them at the end; what was left behind
 *  is adopted by its Adoption, which it hands the queue objects it makes.
 *  An adopted queue is consumed at its host's prefetch: 1.5 times the
 *  connection limit of its instructions, the default one until its first
 *  delivery tells.
 *
 *  Owned by the application, its parent, which must outlive it, as must the
 *  connection and the reader. Its destruction leaves the queues alone (they
 *  delete themselves), so the application stops them first and destroys the
 *  manager only once the last one told onUnused. Main loop only.
 */
class Overflow : public Zorvane::Rabbit::Rest::Handler, public Queue::Parent, private Adoption::Parent
{
public:
    /** Told of the instructions of overflow queues and of the end of the last queue; the application. */
    class Parent
    {
    public:
        /** an instruction consumed from an overflow queue: perform or postpone it, never divert it again */
        virtual void onReceived(Overflow *overflow, const std::shared_ptr<Instruction> &instruction) = 0;
        /** an attempt of such an instruction is over: publish its result, holding the settlement until confirmed */
        virtual void onProcessed(Overflow *overflow, const std::shared_ptr<const PublishedText> &instruction,
                                 bool success, const std::shared_ptr<Instruction::Settlement> &settlement) = 0;
        /** the last queue object is gone; during a stop the connection may close now */
        virtual void onUnused(Overflow *overflow) = 0;
        /** a delivery of an overflow queue is to be requeued: call reject, now or after a back-off */
        virtual void onRequeued(Overflow *overflow, std::function<void()> reject) = 0;

    protected:
        ~Parent() = default;
    };

    // orders host names as their ASCII forms without regard to case
    struct Less
    {
        bool operator()(const char *a, const char *b) const { return strcasecmp(a, b) < 0; }
    };

    /** the stream that names the overflow queues of a virtual host, for every instance that uses it */
    static constexpr const char *recordName = Adoption::recordName;

    /** how much more a host's queue may hand out than the host has connections */
    static constexpr double prefetchFactor = 1.5;
    /** the prefetch of a host whose instructions have this connection limit */
    static uint64_t hostPrefetch(uint64_t connections);

    Overflow(Zorvane::Event::Loop *loop, Parent *parent, AMQP::TcpConnection *connection, InstructionReader &reader);
    Overflow(const Overflow &) = delete;
    Overflow &operator=(const Overflow &) = delete;
    virtual ~Overflow();

    /**
     *  Takes the management client and begins to adopt what was left behind
     *  (see Adoption::load); this instance's presence begins (see Presence)
     */
    void load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost);
    /** the connection limit of instructions that give none (adopted queues start at its prefetch) */
    void perhost(uint64_t connections) { _perhost = connections; }
    /** the main queue: new queues dead-letter to it, and its consumers are the running instances */
    void mainQueue(std::string name);
    /** see Adoption */
    void period(double seconds) { _adoption.period(seconds); }
    void record(std::string name, const AMQP::Address &address) { _adoption.record(std::move(name), address); }
    void probes(const AMQP::Address &address) { _adoption.probes(address); }
    /** this instance's presence, on a connection of its own to the address, from load on (see Presence) */
    void presence(const AMQP::Address &address);

    /**
     *  Parks the instruction in the queue of its URL's host, made when the
     *  host has none; the prefetch is 1.5 times the host's connection limit.
     *  Throws std::runtime_error when no channel can be opened for a new queue.
     */
    Queue &divert(const std::shared_ptr<Instruction> &instruction, uint64_t connections);

    /**
     *  The memory ceiling is full (true), or has room again (false): every
     *  queue is held off, or consumed; while it is full nothing is adopted,
     *  and what stays held is given back to the other instances (see
     *  Adoption::hold). The presence stays: a held instance still counts.
     */
    void hold(bool full);

    /**
     *  The orderly stop: no more listings or adoptions, the presence ends, and every queue
     *  object stops consuming and ends once its deliveries are settled;
     *  queues that still hold messages stay on the broker. Repeatable.
     *  True when no queue object is left (onUnused will not come then).
     */
    bool stop();

    /** the mapped queue of the host, or null */
    Queue *find(const char *asciiHost) const;
    /** the messages the host's queue holds on the broker as it counts them; 0 without one */
    uint64_t messages(const char *asciiHost) const;

    /** the hosts with a live queue */
    size_t size() const { return _queues.size(); }
    /** the queue objects that exist, mapped or not */
    uint64_t count() const { return _live.size(); }
    uint64_t consumed() const { return _consumed; }
    uint64_t published() const { return _published; }
    uint64_t acked() const { return _acked; }
    /** active deliveries and waiting instructions over the mapped queues */
    Counters counters() const;

    // Rest::Handler: the listing of queues failed, or arrived; the adoption's
    void onError(const char *message) override { _adoption.onError(message); }
    using Zorvane::Rabbit::Rest::Handler::onReceived;
    void onReceived(const Zorvane::Rabbit::Rest::Queues &queues) override { _adoption.onReceived(queues); }

private:
    // Queue::Parent
    void onReceived(Queue *queue, const std::shared_ptr<Instruction> &instruction) override;
    void onFinished(Queue *queue) override;
    void onDestructed(Queue *queue) override;
    void onRequeued(Queue *queue, std::function<void()> reject) override;
    void onUncertain(Queue *queue) override;
    void onProcessed(Queue *queue, const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;

    // Adoption::Parent
    Queue *adopt(const Zorvane::Dns::Hostname &host, const std::string &name) override;
    const std::set<Queue *> &live() const override { return _live; }

    Zorvane::Event::Loop *_loop;
    // keyed by the host held by the queue itself, so the key lives as long as the entry
    std::map<const char *, Queue *, Less> _queues;
    // every queue object that exists, mapped or not
    std::set<Queue *> _live;

    /** a new queue object counts among those that exist */
    Queue *track(Queue *queue);

    Parent *_parent;
    AMQP::TcpConnection *_connection;
    InstructionReader &_reader;
    uint64_t _consumed = 0;
    uint64_t _published = 0;
    uint64_t _acked = 0;
    std::string _main;
    uint64_t _perhost = 1;
    // the address of the presence's connection, and the presence, begun with the first load
    std::unique_ptr<AMQP::Address> _presenceAddress;
    std::unique_ptr<Presence> _presence;
    Adoption _adoption;
};
