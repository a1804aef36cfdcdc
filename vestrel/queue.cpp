#include "vestrel/queue.h"
#include "amqp/envelope.h"
#include "amqp/flags.h"
#include "amqp/reliable.h"
#include "amqp/string_field.h"
#include "amqp/table.h"
#include "amqp/tagger.h"
#include "rabbit/settle_after_confirm.h"
#include "toolbox/unique_key.h"
#include "vestrel/global_log.h"
#include <algorithm>
#include <utility>

namespace {

// the part of a unique key in the name of a new queue
constexpr size_t keyLength = 8;

// stored to disk by the broker, as every message a confirm settles a source for
constexpr uint8_t persistent = 2;

}

uint16_t Queue::prefetchCount(uint64_t prefetch)
{
    // 0 would never consume; the protocol carries 16 bits
    return static_cast<uint16_t>(std::clamp<uint64_t>(prefetch, 1, 65535));
}

Queue::Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
             uint64_t prefetch, uint64_t &consumed, uint64_t &published, uint64_t &acked, Parent *parent,
             const InstructionReader &reader)
    : _loop(loop), _connection(connection), _host(host), _parent(parent), _reader(reader), _consumed(consumed),
      _published(published), _acked(acked), _prefetch(prefetchCount(prefetch)), _self(std::make_shared<Queue *>(this))
{
    open();
    Zorvane::Toolbox::UniqueKey key;
    AMQP::Table arguments;
    arguments.set("x-queue-type", AMQP::LongStringField("quorum"));
    arguments.set(hostArgument, AMQP::LongStringField(_host.ascii()));
    declare(std::string(_host.unicode()) + " [" + key.substr(0, keyLength) + "]", AMQP::durable, arguments);
}

Queue::Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
             const std::string &name, uint64_t &consumed, uint64_t &published, uint64_t &acked, Parent *parent,
             const InstructionReader &reader)
    : _loop(loop), _connection(connection), _host(host), _parent(parent), _reader(reader), _consumed(consumed),
      _published(published), _acked(acked), _prefetch(1), _self(std::make_shared<Queue *>(this))
{
    open();
    declare(name, AMQP::passive, AMQP::Table());
}

Queue::~Queue()
{
    // the channel's results may still report: from now on they find nobody
    *_self = nullptr;
    finish();
    // neither a copy without the broker's answer nor an instruction never
    // parked is safe: their sources go back to the main queue
    for (auto &entry : _unconfirmed) entry.second.instruction->settlement()->requeue();
    for (auto &instruction : _pending) instruction->settlement()->requeue();
    _pending.clear();
    _unconfirmed.clear();
    _publisher.reset();
    _channel.reset();
    // last: the parent may close the connection when this was the last queue
    _parent->onDestructed(this);
}

void Queue::open()
{
    _channel = std::make_unique<AMQP::TcpChannel>(_connection);
    _publisher = std::make_unique<AMQP::Reliable<AMQP::Tagger>>(*_channel);
    Self self = _self;
    // the publisher holds the channel's error callback while it lives
    _publisher->onError([self](const char *message) {
        if (*self) (*self)->onError(message);
    });
    // a copy the broker could not route: the queue is gone
    _channel->implementation()->recall().onReturned([self](int16_t, const std::string &) {
        if (*self) (*self)->onReturned();
    });
    _channel->setQos(_prefetch, false);
}

void Queue::declare(const std::string &name, int flags, const AMQP::Table &arguments)
{
    _name = name;
    Self self = _self;
    _channel->declareQueue(name, flags, arguments)
        .onSuccess([self](const std::string &name, uint32_t messageCount, uint32_t consumerCount) {
            if (*self) (*self)->onQueueDeclared(name, messageCount, consumerCount, false);
        });
}

Queue &Queue::publish(const std::shared_ptr<Instruction> &instruction)
{
    // a queue that is going cannot keep it: its source goes back
    if (_failed || _deleting || _ending) instruction->settlement()->requeue();
    else if (!_declared) _pending.push_back(instruction);
    else park(instruction);
    return *this;
}

void Queue::park(const std::shared_ptr<Instruction> &instruction)
{
    ++_published;
    ++_messages;
    uint64_t copy = ++_copies;
    _unconfirmed[copy] = Copy{instruction};
    std::string body = instruction->message().json();
    AMQP::Envelope envelope(body.data(), body.size());
    envelope.setDeliveryMode(persistent);
    Self self = _self;
    // mandatory: a queue deleted by hand returns the copy instead of dropping it
    Zorvane::Rabbit::settleAfterConfirm(
        _publisher->publish("", _name, envelope, AMQP::mandatory),
        [self, copy] {
            if (*self) (*self)->onSettled(copy, true);
        },
        [self, copy] {
            if (*self) (*self)->onSettled(copy, false);
        });
}

void Queue::onSettled(uint64_t copy, bool safe)
{
    auto found = _unconfirmed.find(copy);
    if (found == _unconfirmed.end()) return;
    Copy settled = std::move(found->second);
    _unconfirmed.erase(found);
    if (!safe || settled.doubtful) {
        global::log.proxy(global::warning)
            << "Overflow queue " << _name << " did not take an instruction; its delivery is requeued" << std::endl;
        settled.instruction->settlement()->requeue();
    }
    // acknowledges or rejects the source on the main queue
    settled.instruction.reset();
    if (!_unconfirmed.empty() || _active != 0) return;
    if (_ending) end();
    else if (_awaitingConfirms) {
        _awaitingConfirms = false;
        check();
    }
}

void Queue::onReturned()
{
    // the broker returns a copy before it confirms it: every copy not yet
    // confirmed may be one of the returned
    for (auto &entry : _unconfirmed) entry.second.doubtful = true;
    if (_finished) return;
    global::log.proxy(global::warning) << "Overflow queue " << _name << " no longer exists" << std::endl;
    finish();
}

bool Queue::consume()
{
    if (!_tag.empty() || _subscribing) return false;
    _subscribing = true;
    Self self = _self;
    _channel->consume(_name, "", 0, AMQP::Table())
        .onSuccess([self](const std::string &tag) {
            if (*self) (*self)->onConsumerStarted(tag);
        })
        .onReceived([self](const AMQP::Message &message, uint64_t deliveryTag, bool) {
            // a delivery for an object that is gone is returned by the broker when the channel closes
            if (*self) (*self)->onReceived(message, deliveryTag);
        })
        .onCancelled([self](const std::string &tag) {
            if (*self) (*self)->onCancelledByBroker(tag);
        });
    return true;
}

bool Queue::check()
{
    Self self = _self;
    // a check made once the queue finished is the one that may delete it:
    // no new instruction can reach the queue after it
    bool final = _finished;
    _channel->declareQueue(_name, AMQP::passive, AMQP::Table())
        .onSuccess([self, final](const std::string &name, uint32_t messageCount, uint32_t consumerCount) {
            if (*self) (*self)->onQueueDeclared(name, messageCount, consumerCount, final);
        });
    return true;
}

void Queue::prefetch(uint64_t prefetch)
{
    if (_prefetch == 0) return;
    uint16_t count = prefetchCount(prefetch);
    if (count == _prefetch) return;
    _prefetch = count;
    _channel->setQos(count, false);
}

void Queue::stop()
{
    if (_prefetch == 0) return;
    _prefetch = 0;
    cancel();
}

void Queue::onQueueDeclared(const std::string &name, uint32_t messageCount, uint32_t consumerCount, bool final)
{
    if (_deleting || _ending) return;
    _name = name;
    _declared = true;
    _messages = messageCount;
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &instruction : pending) park(instruction);
    uint64_t total = messageCount + pending.size();
    pending.clear();

    if (!_tag.empty() || _subscribing) {
        if (_prefetch != 0 && total + _active != 0) return;
        finish();
        cancel();
        return;
    }
    if (consumerCount != 0) {
        finish();
        if (recheck()) return;
        // another consumer takes from the queue: it is not ours to delete
        global::log.proxy(global::warning) << "Overflow queue " << _name << " has another consumer; it is left to it with "
                                           << messageCount << " messages" << std::endl;
        end();
        return;
    }
    _rechecked = 0;
    if (total == 0) {
        finish();
        // the last settlement checks again
        if (_active != 0) return;
        if (!_unconfirmed.empty()) _awaitingConfirms = true;
        else if (!final) check();
        else {
            _deleting = true;
            Self self = _self;
            _channel->removeQueue(_name, 0).onSuccess([self](uint32_t) {
                if (*self) (*self)->onDeleted();
            });
        }
        return;
    }
    if (_prefetch != 0) {
        consume();
        return;
    }
    // the service stops: the messages stay for the next run
    finish();
    end();
}

void Queue::onConsumerStarted(const std::string &tag)
{
    _subscribing = false;
    if (!_tag.empty()) _channel->cancel(_tag);
    _tag = tag;
    if (_prefetch != 0 && !_cancelling) return;
    _cancelling = false;
    finish();
    cancel();
}

void Queue::cancel()
{
    if (_tag.empty()) {
        // the tag is on its way: cancel as soon as it comes
        if (_subscribing) _cancelling = true;
        return;
    }
    Self self = _self;
    _channel->cancel(_tag).onSuccess([self](const std::string &tag) {
        if (*self) (*self)->onConsumerCancelled(tag);
    });
}

void Queue::onConsumerCancelled(const std::string &tag)
{
    if (tag != _tag) return;
    _tag.clear();
    check();
}

void Queue::onCancelledByBroker(const std::string &tag)
{
    if (tag != _tag) return;
    _tag.clear();
    global::log.proxy(global::warning) << "Overflow queue " << _name << " was cancelled by the broker" << std::endl;
    // most likely deleted: new instructions for the host need a new queue
    finish();
    // a check of a queue that is gone fails the channel, which ends the object
    if (_active == 0) check();
}

void Queue::onReceived(const AMQP::Message &message, uint64_t deliveryTag)
{
    if (_messages != 0) --_messages;
    ++_active;
    ++_consumed;
    Self self = _self;
    // an invalid delivery is acknowledged at once, which may end the object
    auto instruction = _reader.read(message, deliveryTag, this);
    if (!*self || !instruction) return;
    _parent->onReceived(this, instruction);
    // the release of the last reference may end the object: nothing after it
}

void Queue::onDeleted()
{
    finish();
    end();
}

void Queue::onError(const char *message)
{
    global::log.proxy(global::warning) << "AMQP channel error for overflow queue " << message << std::endl;
    _failed = true;
    finish();
    // never parked: back to the main queue
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &instruction : pending) instruction->settlement()->requeue();
    pending.clear();
    end();
}

void Queue::onProcessed(const Zorvane::JSON::Value &instruction, bool success,
                        const std::shared_ptr<Instruction::Settlement> &settlement)
{
    _parent->onProcessed(this, instruction, success, settlement);
}

void Queue::onDestructed(unsigned long deliveryTag)
{
    ++_acked;
    _channel->ack(deliveryTag, 0);
    settled();
}

void Queue::onRequeued(unsigned long deliveryTag)
{
    Self self = _self;
    // still active until rejected, so the object waits for it
    _parent->onRequeued(this, [self, deliveryTag] {
        if (!*self) return;
        (*self)->_channel->reject(deliveryTag, AMQP::requeue);
        (*self)->settled();
    });
}

bool Queue::recheck()
{
    if (_rechecked == rechecks) return false;
    _recheck.delay(firstRecheck * static_cast<double>(1u << _rechecked++));
    _recheck.start(_loop->loop());
    return true;
}

void Queue::onExpired()
{
    // a settlement that brought active to 0 may have checked meanwhile
    if (!_failed && !_deleting && !_ending) check();
}

void Queue::settled()
{
    if (--_active != 0) return;
    if (_ending) end();
    else if (!_failed && !_deleting) check();
}

void Queue::finish()
{
    if (_finished) return;
    _finished = true;
    _parent->onFinished(this);
}

void Queue::end()
{
    _ending = true;
    // running calls refer to this object, and a copy still unanswered may yet be confirmed
    if (_active != 0 || (!_failed && !_unconfirmed.empty())) return;
    delete this;
}
