#include "vestrel/overflow/overflow.h"

#include <stdexcept>
#include <utility>

#include "resolver/names/hostname.h"
#include "vestrel/overflow/queue_name.h"

Overflow::Overflow(Zorvane::Event::Loop *loop, Parent *parent, AMQP::TcpConnection *connection,
                   InstructionReader &reader)
    : _loop(loop), _parent(parent), _connection(connection), _reader(reader), _adoption(loop, this)
{}

Overflow::~Overflow() = default;

uint64_t Overflow::hostPrefetch(uint64_t connections)
{
    return static_cast<uint64_t>(static_cast<double>(connections) * prefetchFactor);
}

void Overflow::mainQueue(std::string name)
{
    _main = name;
    _adoption.mainQueue(std::move(name));
}

void Overflow::load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost)
{
    // counted among the running instances from now on, whatever the memory ceiling does
    if (_presenceAddress && !_main.empty() && !_presence && !_adoption.stopping()) {
        _presence = std::make_unique<Presence>(_loop, *_presenceAddress, QueueName::presence(_main));
        _presence->start();
    }
    _adoption.load(std::move(client), std::move(vhost));
}

void Overflow::presence(const AMQP::Address &address) { _presenceAddress = std::make_unique<AMQP::Address>(address); }

Queue *Overflow::adopt(const Zorvane::Dns::Hostname &host, const std::string &name)
{
    // at the prefetch of the host's instructions without a limit of their own, until the first delivery tells
    return track(new Queue(_loop, _connection, host, name, hostPrefetch(_perhost), _consumed, _published, _acked, this,
                           _reader));
}

Queue *Overflow::track(Queue *queue)
{
    _live.insert(queue);
    return queue;
}

Queue &Overflow::divert(const std::shared_ptr<Instruction> &instruction, uint64_t connections)
{
    uint64_t prefetch = hostPrefetch(connections);
    const Zorvane::Dns::Hostname &host = instruction->url().hostname();
    Queue *queue = find(host.ascii());
    if (queue == nullptr) {
        // a name that is not on the record could be lost to the next run with what it holds
        if (!_adoption.recordable()) throw std::runtime_error("the overflow record is not open");
        queue =
            track(new Queue(_loop, _connection, host, prefetch, _consumed, _published, _acked, this, _reader, _main));
        _queues.emplace(queue->host().ascii(), queue);
        _adoption.made(queue);
        // made during a stop: it parks but does not consume
        if (_adoption.stopping()) queue->stop();
    } else queue->prefetch(prefetch);
    return queue->publish(instruction);
}

void Overflow::hold(bool full)
{
    _adoption.hold(full);
    // copied, as a queue told anything may end
    std::set<Queue *> live = _live;
    for (Queue *queue : live)
        if (_live.count(queue)) queue->hold(full);
}

bool Overflow::stop()
{
    _adoption.stop(false);
    if (_presence) _presence->stop();
    // copied: a queue may finish (and leave the map) while it is told to stop
    std::set<Queue *> live = _live;
    for (Queue *queue : live)
        if (_live.count(queue)) queue->stop();
    if (_live.empty()) _adoption.stop(true);
    return _live.empty();
}

Queue *Overflow::find(const char *asciiHost) const
{
    auto found = _queues.find(asciiHost);
    return found == _queues.end() ? nullptr : found->second;
}

uint64_t Overflow::messages(const char *asciiHost) const
{
    Queue *queue = find(asciiHost);
    return queue ? queue->messages() : 0;
}

Counters Overflow::counters() const
{
    Counters counters;
    for (const auto &entry : _queues) counters.add(*entry.second);
    return counters;
}

void Overflow::onReceived(Queue *queue, const std::shared_ptr<Instruction> &instruction)
{
    if (queue->adopted()) {
        // consumed at the rate the host would have had for its instructions
        queue->prefetch(hostPrefetch(instruction->connections(_perhost)));
        // a second queue of a host works on outside the map until it is drained
        if (!queue->finished() && find(queue->host().ascii()) == nullptr) _queues.emplace(queue->host().ascii(), queue);
    }
    _parent->onReceived(this, instruction);
}

void Overflow::onProcessed(Queue *, const std::shared_ptr<const PublishedText> &instruction, bool success,
                           const std::shared_ptr<Instruction::Settlement> &settlement)
{
    _parent->onProcessed(this, instruction, success, settlement);
}

void Overflow::onFinished(Queue *queue)
{
    auto found = _queues.find(queue->host().ascii());
    // the map may hold a newer queue for the host by now
    if (found != _queues.end() && found->second == queue) _queues.erase(found);
}

void Overflow::onRequeued(Queue *, std::function<void()> reject) { _parent->onRequeued(this, std::move(reject)); }

void Overflow::onUncertain(Queue *queue) { _adoption.uncertain(queue); }

void Overflow::onDestructed(Queue *queue)
{
    _live.erase(queue);
    _adoption.ended(queue);
    if (_live.empty()) _parent->onUnused(this);
}
