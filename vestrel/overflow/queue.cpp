#include "vestrel/overflow/queue.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "amqp/channel/flags.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "browse/url/log_text.h"
#include "vestrel/global_log.h"

namespace {

// the broker's reply texts of a claim that another connection holds, and of a queue that is gone
constexpr std::string_view locked = "RESOURCE_LOCKED";
constexpr std::string_view missing = "NOT_FOUND";

bool startsWith(const char *text, std::string_view prefix)
{
    return text != nullptr && std::string_view(text).substr(0, prefix.size()) == prefix;
}

}

uint16_t Queue::prefetchCount(uint64_t prefetch)
{
    // 0 would never consume; the protocol carries 16 bits
    return static_cast<uint16_t>(std::clamp<uint64_t>(prefetch, 1, 65535));
}

Queue::Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
             uint64_t prefetch, uint64_t &consumed, uint64_t &published, uint64_t &acked, Parent *parent,
             InstructionReader &reader, const std::string &mainQueue)
    : _loop(loop), _connection(connection), _host(host), _parent(parent), _reader(reader), _consumed(consumed),
      _published(published), _acked(acked), _prefetch(prefetchCount(prefetch))
{
    open();
    AMQP::Table arguments;
    arguments.set("x-queue-type", AMQP::LongStringField("quorum"));
    arguments.set(QueueName::hostArgument, AMQP::LongStringField(_host.ascii()));
    if (!mainQueue.empty()) {
        // what is rejected without requeue (a body memory never held) goes back to the main queue, whose
        // own dead-letter target then keeps it, or whose consumer performs it once memory allows
        arguments.set("x-dead-letter-exchange", AMQP::LongStringField(""));
        arguments.set("x-dead-letter-routing-key", AMQP::LongStringField(mainQueue));
    }
    std::string name = QueueName::make(_host.unicode());
    // claimed first: another instance's listing may show the queue before it is consumed
    claim(name);
    declare(name, AMQP::durable, arguments);
}

Queue::Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
             const std::string &name, uint64_t prefetch, uint64_t &consumed, uint64_t &published, uint64_t &acked,
             Parent *parent, InstructionReader &reader)
    : _loop(loop), _connection(connection), _host(host), _parent(parent), _reader(reader), _consumed(consumed),
      _published(published), _acked(acked), _prefetch(prefetchCount(prefetch)), _adopted(true)
{
    open();
    _name = name;
    _setup = Setup::claiming;
    // a queue that is missing fails the channel here, and the claim asked for behind it is never made
    _channel->declareQueue(name, AMQP::passive, AMQP::Table());
    // declared again once the claim is granted: another running instance may consume it
    claim(name);
}

Queue::~Queue()
{
    // the channel's results that still report find nobody once the object is gone
    finish();
    // neither a copy without the broker's answer nor an instruction never
    // parked is safe: their sources go back to the main queue
    for (auto &entry : _unconfirmed) entry.second->settlement()->requeue();
    for (auto &instruction : _pending) instruction->settlement()->requeue();
    _pending.clear();
    _unconfirmed.clear();
    // given back, so that another instance may adopt what the queue still holds
    if (_claimed) releaseClaim();
    _publisher.reset();
    _channel.reset();
    // last: the parent may close the connection when this was the last queue
    _parent->onDestructed(this);
}

void Queue::releaseClaim()
{
    if (_phase != Phase::failed && _channel->usable()) {
        _channel->removeQueue(_claim, 0);
        return;
    }
    // the channel failed (a queue that was missing, say): deleted on a channel of its own, or it would stay
    // as long as the connection, one per name a flood of the record gives
    if (!_connection->usable()) return;
    try {
        AMQP::TcpChannel channel(_connection);
        channel.removeQueue(_claim, 0);
    } catch (const std::exception &) {
        // no channel to be had: the claim goes with the connection
    }
}

void Queue::open()
{
    _channel = std::make_unique<AMQP::TcpChannel>(_connection);
    _publisher = std::make_unique<Zorvane::Rabbit::MandatoryPublisher>(*_channel);
    // the publisher holds the channel's error callback while it lives
    _publisher->onError([this, alive = _alive](const char *message) {
        if (alive.valid()) onError(message);
    });
    _channel->setQos(_prefetch, false);
}

void Queue::declare(const std::string &name, int flags, const AMQP::Table &arguments)
{
    _name = name;
    _channel->declareQueue(name, flags, arguments)
        .onSuccess([this, alive = _alive](const std::string &name, uint32_t messageCount, uint32_t consumerCount) {
            if (alive.valid()) onQueueDeclared(name, messageCount, consumerCount, false);
        });
}

void Queue::claim(const std::string &name)
{
    _claim = QueueName::claim(name);
    AMQP::Table arguments;
    // an exclusive queue is a classic one, whatever the virtual host's default
    arguments.set("x-queue-type", AMQP::LongStringField("classic"));
    _channel->declareQueue(_claim, AMQP::exclusive, arguments)
        .onSuccess([this, alive = _alive](const std::string &, uint32_t, uint32_t) {
            if (alive.valid()) onClaimed();
        });
}

void Queue::onClaimed()
{
    _claimed = true;
    // a new queue's declaration went out behind its claim; an adopted one's waited for it
    if (_setup != Setup::claiming) return;
    _setup = Setup::declaring;
    declare(_name, AMQP::passive, AMQP::Table());
}

Queue &Queue::publish(const std::shared_ptr<Instruction> &instruction)
{
    switch (_phase) {
    case Phase::running:
    case Phase::held:
    case Phase::stopping:
        if (!named() || !_recorded) _pending.push_back(instruction);
        else park(instruction);
        break;
    // a queue that is going cannot keep it: its source goes back
    case Phase::deleting:
    case Phase::ending:
    case Phase::failed: instruction->settlement()->requeue(); break;
    }
    return *this;
}

void Queue::park(const std::shared_ptr<Instruction> &instruction)
{
    ++_published;
    ++_messages;
    _proven = false;
    uint64_t copy = ++_copies;
    _unconfirmed[copy] = instruction;
    // written from what the read made of it: its values are not built again, nor its text copied; the
    // text alone is shared with the publication, which writes it where it lies
    const auto text = instruction->published();
    // parked, it is not called from here: its request body goes
    instruction->dropBody();
    // persistent and mandatory: a queue deleted by hand returns the copy instead of dropping it
    _publisher->publish("", _name, text->pieces(), text,
                        [this, alive = _alive, copy](Zorvane::Rabbit::MandatoryPublisher::Outcome outcome) {
                            if (alive.valid()) onSettled(copy, outcome);
                        });
}

void Queue::onSettled(uint64_t copy, Zorvane::Rabbit::MandatoryPublisher::Outcome outcome)
{
    using Outcome = Zorvane::Rabbit::MandatoryPublisher::Outcome;
    auto found = _unconfirmed.find(copy);
    if (found == _unconfirmed.end()) return;
    std::shared_ptr<Instruction> instruction = std::move(found->second);
    _unconfirmed.erase(found);
    if (outcome == Outcome::tooLarge) return unparked(instruction);
    if (outcome == Outcome::returned && !_finished) {
        // routed nowhere: the broker queue is gone, and new instructions for the host need a new one
        global::log.proxy(global::warning)
            << "Overflow queue " << Zorvane::Browse::LogText(_name) << " no longer exists" << std::endl;
        finish();
    }
    if (outcome != Outcome::confirmed) {
        const char *reason = _publisher ? _publisher->refusal() : nullptr;
        global::log.proxy(global::warning)
            << "Overflow queue " << Zorvane::Browse::LogText(_name) << " did not take an instruction"
            << (reason ? ": not sent: " : "") << (reason ? reason : "") << "; its delivery is requeued" << std::endl;
        instruction->settlement()->requeue();
    }
    // acknowledges or rejects the source on the main queue
    instruction.reset();
    if (!_unconfirmed.empty() || _active != 0) return;
    if (ends()) end();
    else if (_wait == Wait::confirms) check();
}

void Queue::unparked(const std::shared_ptr<Instruction> &instruction)
{
    // never sent: its copy would be larger than RabbitMQ takes (the writer escapes "/" as "\/"), so
    // requeued it would only come back to be diverted again; it is performed now instead, as if it came back
    --_published;
    if (_messages != 0) --_messages;
    global::log.proxy(global::warning) << "Instruction for " << Zorvane::Browse::LogText(_host.ascii())
                                       << " is too large to park; it is performed at once" << std::endl;
    _parent->onReceived(this, instruction);
}

void Queue::consume()
{
    if (_tag.empty() && !subscribing()) subscribe();
}

template <typename Receiver> void Queue::unheldTo(Receiver &receiver, bool got)
{
    receiver
        .onUnheldData([this, alive = _alive](uint64_t offset, const char *piece, size_t size) {
            if (!alive.valid()) return;
            if (offset == 0) _unheld = Zorvane::Rabbit::DeliveryTries::Digest();
            _unheld.add(std::string_view(piece, size));
        })
        .onUnheld([this, alive = _alive, got](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            if (!alive.valid()) return;
            // the get's: not empty after all, and its settlement checks again
            if (got) _wait = Wait::none;
            onUnheld(message, deliveryTag, redelivered);
        });
}

void Queue::subscribe()
{
    _subscription = Subscription::asked;
    auto &consumer = _channel->consume(_name, "", 0, AMQP::Table());
    consumer
        .onSuccess([this, alive = _alive](const std::string &tag) {
            if (alive.valid()) onConsumerStarted(tag);
        })
        .onReceived([this, alive = _alive](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            // a delivery for an object that is gone is returned by the broker when the channel closes
            if (alive.valid()) onReceived(message, deliveryTag, redelivered);
        })
        .onCancelled([this, alive = _alive](const std::string &tag) {
            if (alive.valid()) onCancelledByBroker(tag);
        });
    unheldTo(consumer, false);
}

void Queue::check()
{
    // a check made once the queue finished is the one that may delete it:
    // no new instruction can reach the queue after it
    bool final = _finished;
    // whatever the confirms were waited for, this answer decides again
    if (_wait == Wait::confirms) _wait = Wait::none;
    _channel->declareQueue(_name, AMQP::passive, AMQP::Table())
        .onSuccess(
            [this, alive = _alive, final](const std::string &name, uint32_t messageCount, uint32_t consumerCount) {
                if (alive.valid()) onQueueDeclared(name, messageCount, consumerCount, final);
            });
}

void Queue::prefetch(uint64_t prefetch)
{
    // stopping or going: consumes nothing more
    if (!wanted()) return;
    uint16_t count = prefetchCount(prefetch);
    if (count == _prefetch) return;
    _prefetch = count;
    _channel->setQos(count, false);
    // the running consumer keeps the prefetch it was made with: a new one
    // replaces it, and its consume-ok cancels the old one
    if (!_tag.empty() && !subscribing() && !_finished) subscribe();
}

void Queue::stop()
{
    // on its way out already
    if (!wanted()) return;
    _phase = Phase::stopping;
    if (_wait == Wait::probe) {
        // left as it is for the next run: no word of the probe is waited for
        _wait = Wait::none;
        finish();
        return end();
    }
    cancel();
    // held, or between two consumers: nothing else would ask for the counts, which now leave the queue
    // as it is and end the object (and its claim with it)
    if (idle()) check();
}

bool Queue::wanted() const
{
    switch (_phase) {
    case Phase::running:
    case Phase::held: return true;
    case Phase::stopping:
    case Phase::deleting:
    case Phase::ending:
    case Phase::failed: return false;
    }
    return false;
}

bool Queue::deciding() const
{
    switch (_phase) {
    case Phase::running:
    case Phase::held:
    case Phase::stopping: return true;
    case Phase::deleting:
    case Phase::ending:
    case Phase::failed: return false;
    }
    return false;
}

bool Queue::idle() const { return named() && _tag.empty() && !subscribing() && _active == 0 && _wait == Wait::none; }

void Queue::onQueueDeclared(const std::string &name, uint32_t messageCount, uint32_t consumerCount, bool final)
{
    // asked before the queue was given up: nothing is decided any more
    if (!deciding()) return;
    uint64_t total = declared(name, messageCount);
    Next next = decide(total, consumerCount, final);
    // the leader counted this consumer alone and nothing in the queue or in flight
    if (next == Next::cancel && !stopping() && total + _active == 0 && consumerCount == 1) _proven = true;
    if (adopting() && (next == Next::consume || next == Next::wait))
        global::log.proxy(global::info) << "Overflow queue " << Zorvane::Browse::LogText(_name) << " adopted with "
                                        << messageCount << " messages" << std::endl;
    // a recheck decides nothing yet: the adoption is told once it is decided
    if (next != Next::recheck) _setup = Setup::decided;
    act(next, messageCount);
}

uint64_t Queue::declared(const std::string &name, uint32_t messageCount)
{
    _name = name;
    if (!named()) _setup = Setup::deciding;
    _messages = messageCount;
    // not parked before the name is on the record: a restart must be able to find what it holds
    if (!_recorded) return messageCount + _pending.size();
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &instruction : pending) park(instruction);
    return messageCount + pending.size();
}

Queue::Next Queue::decide(uint64_t total, uint32_t consumerCount, bool final) const
{
    if (subscribing()) return !stopping() ? Next::keep : Next::cancel;
    if (!_tag.empty()) {
        if (!stopping() && total + _active != 0) return Next::keep;
        // copies on their way may not be counted yet: drained now, the queue would be left for a new one
        // while they still come to it
        if (!stopping() && !_unconfirmed.empty()) return Next::await;
        // the leader counts this object's consumer: no count at all is a stand-in
        if (!stopping() && consumerCount == 0) return Next::doubt;
        return Next::cancel;
    }
    // the claim is this object's (it is declared only once granted): messages
    // that wait are consumed whatever consumers the broker counts, since a
    // quorum queue still counts one whose node is down; a live one that is no
    // vestrel's shares the queue
    if (total != 0) return stopping() ? Next::stay : _reader.full() ? Next::wait : Next::consume;
    // the consumer counted may hold messages as taken: never deleted under it
    if (consumerCount != 0) return _rechecked < rechecks ? Next::recheck : Next::leave;
    if (_active != 0) return Next::settle;
    if (!_unconfirmed.empty()) return Next::confirm;
    // 0 and 0 may be a stand-in: only a queue its leader showed drained is deleted
    if (!_proven) return stopping() ? Next::stay : _reader.full() ? Next::wait : Next::unproven;
    return final ? Next::probe : Next::verify;
}

void Queue::act(Next next, uint32_t messageCount)
{
    if (next != Next::recheck && next != Next::leave && next != Next::doubt) _rechecked = 0;
    if (next == Next::keep) return;
    // the ceiling is full: room freed checks again
    if (next == Next::wait) {
        if (_phase == Phase::running) _phase = Phase::held;
        return;
    }
    if (next == Next::await) {
        _wait = Wait::confirms;
        return;
    }
    if (next == Next::doubt) return recheck();
    if (next == Next::unproven && _adopted && !_probed) {
        // a consume on a queue without a leader ends the whole connection: asked elsewhere first
        if (_wait == Wait::probe) return;
        _wait = Wait::probe;
        // may answer at once (no probe), which consumes
        _parent->onUncertain(this);
        return;
    }
    if (next == Next::consume || next == Next::unproven) {
        // room freed before it was told
        if (_phase == Phase::held) _phase = Phase::running;
        consume();
        return;
    }
    // every other way ends the queue's part for its host: new instructions need a new queue
    finish();
    switch (next) {
    case Next::cancel: cancel(); break;
    case Next::recheck: recheck(); break;
    case Next::leave:
        // another consumer takes from the queue: it is not ours to delete
        global::log.proxy(global::warning)
            << "Overflow queue " << Zorvane::Browse::LogText(_name) << " has another consumer; it is left to it with "
            << messageCount << " messages" << std::endl;
        end();
        break;
    // the service stops: the messages stay for the next run
    case Next::stay: end(); break;
    case Next::confirm: _wait = Wait::confirms; break;
    case Next::verify: check(); break;
    case Next::probe: probe(); break;
    // drained while deliveries are active: the last settlement checks again
    default: break;
    }
}

void Queue::recorded(bool recorded)
{
    if (_recorded) return;
    switch (_phase) {
    case Phase::running:
    case Phase::held:
    case Phase::stopping:
    case Phase::deleting: break;
    // what waited went back with the end
    case Phase::ending:
    case Phase::failed: return;
    }
    if (!recorded) {
        global::log.proxy(global::warning)
            << "Overflow queue " << Zorvane::Browse::LogText(_name)
            << " could not be put on the record; its instructions are requeued" << std::endl;
        auto pending = std::move(_pending);
        _pending.clear();
        for (auto &instruction : pending) instruction->settlement()->requeue();
        finish();
        // nothing was parked in it (nothing is before its name is on the record) and no record names it:
        // left, it would be one more queue for the host at every instruction while the record is down.
        // Deleted after its declaration, on this channel, unless a delete is under way already
        if (_phase != Phase::deleting) remove();
        return;
    }
    _recorded = true;
    if (!named()) return;
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &instruction : pending) park(instruction);
}

void Queue::probed(bool live, const std::string &reason)
{
    if (_wait != Wait::probe) return;
    _wait = Wait::none;
    if (live) {
        _probed = true;
        switch (_phase) {
        case Phase::running:
            if (!_finished) consume();
            else check();
            break;
        // the ceiling filled meanwhile: room freed checks, and the counts have it consumed
        case Phase::held: break;
        case Phase::stopping: check(); break;
        // a stop and a channel error end the object while it waits: never reached
        case Phase::deleting:
        case Phase::ending:
        case Phase::failed: break;
        }
        return;
    }
    global::log.proxy(global::warning) << "Overflow queue " << Zorvane::Browse::LogText(_name)
                                       << " is not adopted: " << Zorvane::Browse::LogText(reason) << std::endl;
    // gone meanwhile: its name is needed no more
    _removed = startsWith(reason.c_str(), missing);
    finish();
    end();
}

void Queue::probe()
{
    _wait = Wait::get;
    auto &get = _channel->get(_name, 0);
    unheldTo(get, true);
    get.onEmpty([this, alive = _alive] {
           if (!alive.valid()) return;
           _wait = Wait::none;
           remove();
       })
        .onReceived([this, alive = _alive](const AMQP::Message &message, uint64_t deliveryTag, bool redelivered) {
            if (!alive.valid()) return;
            // not empty after all: performed like a delivery, and its settlement checks again
            _wait = Wait::none;
            onReceived(message, deliveryTag, redelivered);
        });
}

void Queue::remove()
{
    _phase = Phase::deleting;
    _channel->removeQueue(_name, 0).onSuccess([this, alive = _alive](uint32_t messageCount) {
        if (alive.valid()) onDeleted(messageCount);
    });
}

void Queue::onConsumerStarted(const std::string &tag)
{
    Subscription subscription = std::exchange(_subscription, Subscription::none);
    // the consumer it replaces (for a new prefetch) goes
    if (!_tag.empty()) _channel->cancel(_tag);
    _tag = tag;
    switch (_phase) {
    case Phase::running:
    case Phase::held:
        if (subscription == Subscription::dropped) break;
        // the ceiling filled while it was asked for: cancelled, and its cancel-ok checks, which waits for room
        if (_reader.full()) return hold(true);
        // counted with this consumer, the answer is the leader's: it may show the queue drained
        if (_active == 0 && _wait != Wait::get) check();
        return;
    // consumes nothing more
    case Phase::stopping:
    case Phase::deleting:
    case Phase::ending:
    case Phase::failed: break;
    }
    finish();
    cancel();
}

void Queue::cancel()
{
    // a consumer on its way (the first, or one that replaces the running one) is cancelled as soon as its tag comes
    if (_subscription == Subscription::asked) _subscription = Subscription::dropped;
    // asked once per consumer: its cancel-ok checks again whatever asked for it
    if (_tag.empty() || _tag == _cancelledTag) return;
    _cancelledTag = _tag;
    _channel->cancel(_tag).onSuccess([this, alive = _alive](const std::string &tag) {
        if (alive.valid()) onConsumerCancelled(tag);
    });
}

void Queue::onConsumerCancelled(const std::string &tag)
{
    if (tag != _tag) return;
    _tag.clear();
    // going, nothing is decided any more: a delete-ok, the settlements and the confirms end the object
    if (deciding()) check();
}

void Queue::onCancelledByBroker(const std::string &tag)
{
    if (tag != _tag) return;
    _tag.clear();
    switch (_phase) {
    // deleted at this object's own request: its delete-ok ends it
    case Phase::deleting: return;
    case Phase::running:
    case Phase::held:
    case Phase::stopping:
    case Phase::ending:
    case Phase::failed: break;
    }
    global::log.proxy(global::warning) << "Overflow queue " << Zorvane::Browse::LogText(_name)
                                       << " was cancelled by the broker" << std::endl;
    // most likely deleted: new instructions for the host need a new queue
    finish();
    // a check of a queue that is gone fails the channel, which ends the object; one that ends already
    // waits for its settlements and confirms alone
    if (_active == 0 && !ends()) check();
}

void Queue::taken()
{
    // the queue held more than the leader showed: it is shown drained anew
    _proven = false;
    if (_messages != 0) --_messages;
    ++_active;
    ++_consumed;
}

void Queue::onUnheld(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered)
{
    const MemoryPolicy::Delivery delivery{_unheld.key(), redelivered};
    _unheld = Zorvane::Rabbit::DeliveryTries::Digest();
    taken();
    // as a delivery that memory held: back unread while the queue stops (a stop reads nothing more), and
    // the channel that failed has given it back already; a queue being deleted or ending performs it,
    // as it would one memory held, since a requeue into a queue being deleted would go with it
    if (_phase == Phase::stopping || _phase == Phase::failed) return reject(deliveryTag);
    if (_reader.full() && wanted()) return putBack(deliveryTag);
    // the policy's back-off rejects it with requeue through this object, which waits for it as it is active
    if (_reader.unheld(this, deliveryTag, delivery, message.bodySize(), _name)) return;
    // settled for good, and the message goes with it: the queue's count and drain go on without it
    _channel->reject(deliveryTag, 0);
    // may end the object: nothing after it
    settled();
}

void Queue::onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered)
{
    taken();
    // sent before the consumer was cancelled
    if (_reader.full() && wanted()) return putBack(deliveryTag);
    // a body of size 0 is empty: its bytes are not read up to some NUL that may not be there
    std::string_view body(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0);
    // read beside the loop; the delivery stays active until settled, so the object waits for the read.
    // An invalid delivery is acknowledged at once, which may end the object
    _reader.read(body, deliveryTag, redelivered, this, [this](const std::shared_ptr<Instruction> &instruction) {
        // the channel failed while it was read: the broker has it back already, it is not performed
        if (_phase == Phase::failed) return instruction->settlement()->requeue();
        _parent->onReceived(this, instruction);
        // the release of the last reference may end the object: nothing after it
    });
}

void Queue::onDeleted(uint32_t messageCount)
{
    _removed = true;
    // the leader had just said the queue was empty: whatever went with it came in between
    if (messageCount != 0)
        global::log.proxy(global::critical) << "Overflow queue " << Zorvane::Browse::LogText(_name)
                                            << " was deleted with " << messageCount << " messages" << std::endl;
    finish();
    end();
}

void Queue::onError(const char *message)
{
    // a queue to adopt whose claim another connection holds (a running
    // instance consumes it), or that is gone (drained and deleted by it)
    _removed = _removed || (adopting() && startsWith(message, missing));
    _claimHeld = adopting() && startsWith(message, locked);
    bool notAdopted = adopting() && (_claimHeld || startsWith(message, missing));
    // a claim held again at a later try was told at the first
    if (notAdopted && !_quiet)
        global::log.proxy(global::info) << "Overflow queue " << Zorvane::Browse::LogText(_name)
                                        << " is not adopted: " << Zorvane::Browse::LogText(message) << std::endl;
    else if (!notAdopted)
        global::log.proxy(global::warning)
            << "AMQP channel error for overflow queue " << Zorvane::Browse::LogText(message) << std::endl;
    _phase = Phase::failed;
    finish();
    // never parked: back to the main queue
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &instruction : pending) instruction->settlement()->requeue();
    pending.clear();
    end();
}

void Queue::onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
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
    // still active until rejected, so the object waits for it
    _parent->onRequeued(this, [this, alive = _alive, deliveryTag] {
        if (alive.valid()) reject(deliveryTag);
    });
}

void Queue::putBack(uint64_t deliveryTag)
{
    // cancelled first, so that the broker does not hand it straight back; back unread, uncounted, at once
    hold(true);
    reject(deliveryTag);
}

void Queue::hold(bool full)
{
    // a finished queue is still consumed until it is drained: held off and
    // taken up again as any other, or its copies would come whole only to go back
    // stopping or going: consumes nothing more (a stop cancelled the consumer, and the counts end the object)
    if (!wanted()) return;
    // its cancel-ok checks, and the counts wait for room; the deliveries sent before the cancel each come here
    if (full) {
        _phase = Phase::held;
        if (!subscribing()) cancel();
        return;
    }
    _phase = Phase::running;
    // consumed again, unless one runs, is asked for, or something under way checks by itself (a settlement,
    // a confirm, a get, the probe's word, the declaration)
    if (idle()) check();
}

void Queue::reject(unsigned long deliveryTag)
{
    _channel->reject(deliveryTag, AMQP::requeue);
    settled();
}

void Queue::recheck()
{
    _recheck.delay(firstRecheck * static_cast<double>(1u << std::min(_rechecked++, rechecks)));
    _recheck.start(_loop->loop());
}

void Queue::onExpired()
{
    // a settlement that brought active to 0 may have checked meanwhile
    if (deciding()) check();
}

void Queue::settled()
{
    if (--_active != 0) return;
    switch (_phase) {
    case Phase::running:
    case Phase::held:
    case Phase::stopping: check(); break;
    // its delete-ok ends it
    case Phase::deleting: break;
    case Phase::ending:
    case Phase::failed: end(); break;
    }
}

void Queue::finish()
{
    if (_finished) return;
    _finished = true;
    _parent->onFinished(this);
}

void Queue::end()
{
    if (_phase != Phase::failed) _phase = Phase::ending;
    // running calls refer to this object, and a copy still unanswered may yet be confirmed
    if (_active != 0 || (_phase != Phase::failed && !_unconfirmed.empty())) return;
    delete this;
}
