#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/client/context.h"
#include "browse/url/url.h"
#include "event/check_watcher.h"
#include "event/handlers.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "rabbit/application.h"
#include "rabbit/heap_trim.h"
#include "rabbit/memory_ceiling.h"
#include "rabbit/requeue_backoff.h"
#include "resolver/jobs/resolver.h"
#include "vestrel/instruction.h"
#include "vestrel/instruction_reader.h"
#include "vestrel/lone_instruction.h"
#include "vestrel/memory_policy.h"
#include "vestrel/options.h"
#include "vestrel/overflow/overflow.h"
#include "vestrel/publisher.h"
#include "vestrel/signing_key.h"
#include "vestrel/urls_stats.h"
#include "vestrel/web_server.h"

/**
 *  The service while it runs: the AMQP connection and the consumer of the
 *  main queue (through the frame), the default signing key, the DNS
 *  resolver, the HTTP client, the per-URL statistics, the publisher and the
 *  metrics web server; it decides the road of every call instruction: read
 *  it, postpone it or perform it, then retry it or let it go.
 *
 *  Delivery is at least once: an instruction's delivery is acknowledged
 *  only after the broker confirmed every publication made for it (its
 *  delayed copy and its result); a refused or lost one requeues the
 *  delivery instead, so the hook may see a repeat but nothing is lost. A
 *  delivery to requeue is held for a back-off first, which grows while the
 *  broker keeps refusing, so that a refusing queue does not make a loop of
 *  calls. An instruction that cannot be parked or performed is requeued
 *  the same way, with its reason in the log; only a body that is no call
 *  instruction is logged as invalid input and dropped.
 *
 *  What it holds for instructions is bounded in bytes, whatever the
 *  prefetch and the shape of the instructions: at the ceiling (the option
 *  "instruction-memory", by default Zorvane::Rabbit::MemoryCeiling::processCeiling) the
 *  main queue's subscription and the overflow queues' consumers are
 *  cancelled, and what the broker sent before the cancel goes back unread;
 *  once half of it is free again the queues are consumed again. An instruction over the ceiling by itself that comes
 *  while others are held is kept unread, the subscription cancelled, until
 *  nothing else is held; then it is read and performed alone. Want of
 *  memory while an instruction is read, performed or published goes to
 *  one policy (MemoryPolicy), whatever the door: beside others it waits
 *  its turn, uncounted, and only when it ran out alone, as often as the
 *  bound, is it published unchanged as a failure; never dropped.
 *
 *  With overflow queues on, an instruction for a host whose requests
 *  already wait in the HTTP client is parked in the host's overflow queue
 *  and performed when it comes back from there. The deliveries of a turn
 *  of the loop are judged at its end, after the responses that came with
 *  them, so that a connection whose answer has arrived is not taken for a
 *  busy one.
 *
 *  The orderly stop ends within the call time limit: instructions that
 *  wait in memory for a connection are requeued at once (and so are those
 *  that arrive during the stop and would wait), the overflow queues stop
 *  consuming, the calls under way finish or time out; once every delivery
 *  is settled and every overflow queue has wound down, the connection
 *  closes. A broker that takes nothing more (a connection blocked by a
 *  memory or disk alarm takes neither confirms nor a close) cannot hold
 *  it up: a few seconds after the time limit the connection is dropped,
 *  and what was not acknowledged is delivered again by the broker.
 *
 *  Built and destroyed by run; main loop only.
 */
class Application : public Zorvane::Rabbit::Application,
                    private Zorvane::Event::CheckHandler,
                    private Zorvane::Event::TimerHandler,
                    private Overflow::Parent,
                    private Instruction::Parent,
                    private WebServer::Parent
{
public:
    /** seconds a failed or postponed instruction waits for its next attempt */
    static constexpr int64_t retryDelay = 300;

private:
    Zorvane::Event::Loop *_loop;
    // gives the memory of large instructions back to the system
    Zorvane::Rabbit::HeapTrim _trim;
    // before everything that holds instructions, whose settlements hold claims on it
    Zorvane::Rabbit::MemoryCeiling _ceiling;
    // what becomes of a delivery that ran out of memory; before everything whose settlements tell it
    MemoryPolicy _memory;
    SigningKey _key;
    InstructionReader _reader;
    Zorvane::Dns::Resolver _resolver;
    // present when overflow queues are on. Made after the HTTP client, but
    // declared before it: the client's end releases the instructions of
    // calls still running, and their queues tell the manager.
    std::unique_ptr<Overflow> _overflow;
    // the management client and virtual host the overflow manager lists the
    // queues left behind with, held until the main queue's subscription
    // shows that the exchange exists: an adopted queue consumes at once
    std::unique_ptr<Zorvane::Rabbit::Rest::Client> _listing;
    std::string _vhost;
    // before everything else that can release an instruction, whose requeue
    // is held here, and after the overflow manager, which the rejections it
    // still holds at its end reach
    Zorvane::Rabbit::RequeueBackoff _backoff;
    Zorvane::Browse::Context _client;
    UrlsStats _stats;
    Publisher _publisher;
    uint64_t _attempts;
    uint64_t _perhost;
    WebServer _server;
    // an instruction over the ceiling that waits for the others to drain
    LoneInstruction _lone;
    // the broker's redelivered flag of the kept delivery: who it is should it come back
    bool _loneRedelivered = false;
    // why instructions cannot be parked now (the record is down, no channel), told once until one is
    // parked again; and how many were requeued since without a line each
    std::string _unparked;
    uint64_t _unparkedQuiet = 0;

    // With overflow queues on, the deliveries of the main queue that came in
    // this turn of the loop. They are judged at its end, once the responses
    // that came in the same turn have freed their connections: judged at
    // once, they would count as busy connections whose answers are read.
    // Last, so that at the end they go before what they refer to.
    std::vector<std::shared_ptr<Instruction>> _arrived;
    Zorvane::Event::CheckWatcher _turnEnd;

    // how long an orderly stop may take: the call time limit and a little more
    double _stopLimit;
    Zorvane::Event::TimerWatcher _stopTimer;

    // a stop was asked for (a signal, or the publisher's failure). Apart
    // from the teardown below: a failed consumer closes without a stop, and
    // a stop asked for after that still needs its time bound.
    bool _stopping = false;

    // how far the end has come
    enum class Teardown {
        none,
        closing,   // the publisher closes after its last confirm, then the connection
        destroyed, // the application is going: nothing is settled on the broker any more
    };
    Teardown _teardown = Teardown::none;

    // what the log holds as the cause of the end
    enum class Cause {
        none,
        logged,    // a failure of the connection or the consumer, or the publisher's during a stop
        publisher, // the publisher's channel failed while running: the stop is no orderly one
    };
    Cause _cause = Cause::none;
    // the text of the cause's Critical line, and whether the log writes it to standard error
    std::string _critical;
    bool _logsToStandardError = false;

    double now() const;

    /** reads a delivery of the main queue and routes its instruction; a shared body (the text itself) is not copied */
    void accept(std::string_view body, uint64_t deliveryTag, bool redelivered,
                std::shared_ptr<const std::string> shared = nullptr);

    /** a delivery of the main queue was read: it is routed, or judged at the turn's end */
    void arrived(const std::shared_ptr<Instruction> &instruction);

    /** a delivery over the ceiling came while others are held: kept until they have drained */
    void keepAlone(std::string_view body, uint64_t deliveryTag, bool redelivered);
    /** nothing else is held: the kept delivery is read alone */
    void readAlone(uint64_t deliveryTag, std::string_view body);

    /** postpones the instruction, parks it or performs it */
    void route(const std::shared_ptr<Instruction> &instruction);

    /** performs one attempt */
    void process(const std::shared_ptr<Instruction> &instruction);

    /** the attempt is over: records the outcome and retries a failure */
    void onFinished(int code, double start, const Zorvane::Browse::Url &url,
                    const std::shared_ptr<Instruction> &instruction);

    /** the delayed copy for a later attempt when attempts are left; postponed: no attempt was made now */
    void reschedule(const std::shared_ptr<Instruction> &instruction, bool postponed);

    /** parks the instruction in its host's overflow queue; one that cannot be parked is requeued */
    void divert(const std::shared_ptr<Instruction> &instruction);
    // an instruction that cannot be parked goes back to the main queue, with one Warning per reason
    void unparked(const std::shared_ptr<Instruction> &instruction, const char *reason);

    /** something failed while the instruction was handled: it is requeued, with the reason in the log */
    void requeue(const std::shared_ptr<Instruction> &instruction, const char *what, const char *reason);
    /** memory ran out while the instruction was handled: the memory policy's */
    void outOfMemory(const std::shared_ptr<Instruction> &instruction, const char *what);

    /**
     *  An instruction whose form body passes "max-form-body": its body is
     *  never made, and it gets a failure result that names the bound
     *  (never retried, and no failure of its URL).
     */
    bool refused(const std::shared_ptr<Instruction> &instruction);

    /** the host's requests wait in the HTTP client, at least as many as it has connections */
    bool busy(const Zorvane::Dns::Hostname &host) const;

    /**
     *  The first step of a stop: deliveries are no longer held back, what
     *  waits for a connection is requeued, the overflow queues consume
     *  nothing more
     */
    void beginStop();

    /** stops the overflow queues, and closes the connection once none is left */
    void windDown();

    /** closes the publisher once its publications are settled, then the connection */
    void close();

    /** the ceiling is reached: the main queue's subscription and the overflow queues' consumers are held off */
    void onFull();
    /** room freed under the ceiling: the queues are consumed again */
    void onRoom();

    /** the publisher's channel failed: nothing can be published, so the service stops */
    void onPublisherError(const char *message);

    // Zorvane::Rabbit::Application
    void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) override;
    /** a delivery whose body the AMQP client could not hold: the memory policy's, as one that ran out while read */
    void onUnheld(const AMQP::Message &message, unsigned long deliveryTag,
                  const MemoryPolicy::Delivery &delivery) override;
    /** a failure of the connection or the consumer: on standard error and at Critical in the log */
    void onError(const char *message) override;
    using Zorvane::Rabbit::Application::onError;
    void onExit(int signal, unsigned long count) override;
    void onStopped(Zorvane::Rabbit::Consumer *consumer) override;
    /** the exchange exists and the main queue is consumed: the overflow queues left behind are adopted now */
    void onSubscribed(Zorvane::Rabbit::Consumer *consumer) override;

    // Zorvane::Event::CheckHandler: the deliveries that came in the turn are judged
    void onCheck() override;

    // Zorvane::Event::TimerHandler: the stop took too long; what is not acknowledged is left to the broker
    void onExpired() override;

    // Overflow::Parent (beside the main queue's onReceived above, which it must not hide)
    using Zorvane::Rabbit::Application::onReceived;
    void onReceived(Overflow *overflow, const std::shared_ptr<Instruction> &instruction) override;
    void onProcessed(Overflow *overflow, const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;
    void onUnused(Overflow *overflow) override;
    void onRequeued(Overflow *overflow, std::function<void()> reject) override;

    // Instruction::Parent
    void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;
    void onDestructed(unsigned long deliveryTag) override;
    void onRequeued(unsigned long deliveryTag) override;
    void reject(unsigned long deliveryTag) override;

    // WebServer::Parent
    void onMetrics(std::shared_ptr<MetricWriter> writer) override;
    void onDomains(std::shared_ptr<JsonWriter> writer) override;

public:
    /**
     *  Connects to "rabbitmq-amqp" and consumes "queue" with a prefetch of
     *  "max-connections", and builds every part from its options. Throws
     *  std::runtime_error (or a subclass) when the address, the default key,
     *  an address list or the listening address is bad. A metrics port that
     *  cannot be bound is logged as a Warning; the service goes on.
     */
    Application(Zorvane::Event::MainLoop *loop, const Options &options);
    ~Application() override;

    /** the publisher's channel failed: the stop was not an orderly one */
    bool failed() const { return _cause == Cause::publisher; }

    /** the log writes to standard error: a failure's Critical line is written there, and not the frame's beside it */
    void logsToStandardError() { _logsToStandardError = true; }
};
