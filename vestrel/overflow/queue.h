#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "event/handlers.h"
#include "event/loop.h"
#include "event/shared_monitor.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"
#include "json/value.h"
#include "rabbit/delivery_tries.h"
#include "rabbit/mandatory_publisher.h"
#include "resolver/names/hostname.h"
#include "vestrel/instruction.h"
#include "vestrel/instruction_reader.h"
#include "vestrel/overflow/queue_name.h"

namespace AMQP {
class Message;
}

/**
 *  The overflow queue of one busy host: a durable quorum queue on the
 *  broker, named "<host> [xxxxxxxx]" and marked with the argument
 *  "vestrel-hostname", on a channel of its own. Instructions parked in it
 *  are published through the mandatory publisher; their main-queue
 *  deliveries are acknowledged only once the broker confirmed the copy,
 *  and rejected with requeue when the copy is refused, lost or returned
 *  (exactly the returned ones: a return says the broker queue is gone, and
 *  the queue finishes), or the channel fails. It consumes the queue back
 *  at the prefetch it is given and hands every delivery to its parent as
 *  an Instruction whose parent it is.
 *
 *  It deletes the broker queue once it is drained, and only on the word of
 *  the queue's leader: a passive declaration's counts may be a stand-in (a
 *  quorum queue whose leader is slow, down or starting reports 0 messages
 *  and 0 consumers), so they never delete a queue alone. A queue is
 *  deleted only when nothing is unconfirmed or waiting to be parked, a
 *  check made while this object consumed counted its consumer alone and
 *  no message (a stand-in counts no consumer: that answer is the
 *  leader's), a check made after it finished (no new instruction can reach
 *  it) shows no message and no other consumer, and a basic.get then comes
 *  back empty. A get that brings a message hands it on like a delivery of
 *  the consumer, and the queue is consumed again. A queue whose counts are
 *  0 and 0 but never shown so by its leader is consumed, which shows it;
 *  while the service stops it stays on the broker for the next run. The
 *  delete cannot carry if-empty, which quorum queues refuse with a
 *  connection error; its reply's count is read, and one that is not 0 is
 *  logged as an error. A get that its leader never answers closes the
 *  connection after a minute (the broker's INTERNAL_ERROR): the queue stays.
 *  The broker counts a cancelled consumer (this object's own of a moment
 *  ago, or one of a run that just ended) until it has applied the
 *  cancellation, and until then holds the messages that consumer had not
 *  settled as taken; a quorum queue counts a consumer whose node is down
 *  for as long as the node is. So the count never keeps this object from
 *  consuming messages that wait (the claim decides: a consumer that is no
 *  vestrel's shares the queue at worst); it only keeps an empty queue from
 *  being deleted: such a count is asked for again, a little later each
 *  time, and only one that stays for some seconds leaves the empty queue
 *  to that consumer (with a Warning).
 *
 *  One connection at a time consumes a queue: the object first asks for
 *  the queue's claim, an exclusive queue that the broker grants to one
 *  connection and deletes when it ends (the broker does not hold quorum
 *  queues' exclusive consumers to their word). A new queue is claimed
 *  before it is declared; an adopted one is declared only once its claim
 *  was granted, and one whose claim another connection holds (a running
 *  instance's) is left to it without a Warning. The object gives its claim
 *  back when it ends, so that another instance may adopt what it leaves.
 *
 *  Deletes itself: after the broker queue was deleted, when another
 *  consumer has it, when the service stops, or after a channel error; in
 *  every case only once every instruction it handed out was released. The
 *  channel's callbacks hold a shared monitor of it and find nobody once it
 *  is gone. The parent, the connection, the reader and the three counters
 *  must outlive it. The parent's operations may not destroy the queue.
 *  Main loop only.
 */
class Queue : public Instruction::Parent, private Zorvane::Event::TimerHandler, private Zorvane::Event::Watchable
{
public:
    /**
     *  Where the object is in its life. Every event is defined in every
     *  phase; "idle" is no consumer running or asked for, no delivery
     *  active, and no get, probe or confirm under way that asks for the
     *  counts by itself. R running, H held, S stopping, D deleting, E
     *  ending, F failed; a phase not named does nothing. Beside the phase,
     *  what is under way is named, never a flag: how far the claim and
     *  the declaration are (Setup), a consume asked for (Subscription),
     *  and what will ask for the counts by itself (Wait).
     *
     *  - publish: R H S: parked once declared and on the record (waits till
     *    then); D E F: its source requeued.
     *  - claim granted: any: held till the object ends; one adopting asks
     *    for the counts. Claim refused, or the queue missing: channel error.
     *  - counts (declare-ok): R H: decide: keep, consume (H: R), wait (R:
     *    H), wait for confirms or settlements, cancel a drained consumer,
     *    ask again (a consumer counted), leave to another consumer (E),
     *    ask the probe (adopted, unproven), get (empty-get: D). S: cancel,
     *    what waits stays (E), a proven empty queue is deleted as in R.
     *    D E F: nothing.
     *  - hold (ceiling full): R: H, consumer cancelled (one asked for is
     *    cancelled by its consume-ok). H: as R. S D E F: nothing.
     *  - release (room freed): R H: R; counts asked if idle. S D E F:
     *    nothing.
     *  - stop, give back: R H: S; consumer cancelled, counts asked if idle,
     *    so a stop that meets a held queue ends it; one waiting for the
     *    probe ends at once (E). S D E F: nothing.
     *  - consume-ok: R H: cancelled if the ceiling is full (H), else counts
     *    asked if no delivery is active. S D E F, or one to cancel:
     *    cancelled.
     *  - cancel-ok (ours): R H S: counts asked. D E F: nothing.
     *  - cancelled by the broker: R H S: finished, counts asked if nothing
     *    is active (a queue gone fails the channel); E F: finished; D:
     *    nothing.
     *  - recheck timer: R H S: counts asked; D E F: nothing.
     *  - delivery: R H S D E: handed on, put back unread while the ceiling
     *    is full (R H: H); F: requeued. One memory could not hold: R H D E:
     *    the memory policy's (D E: a requeue would go with the queue);
     *    S F: back unread.
     *  - settled (active 0): R H S: counts asked; E F: the object ends
     *    (E once its copies are answered for).
     *  - copy answered: returned: finished; not confirmed: source
     *    requeued; the last one: E: the object ends, R H S waiting for
     *    confirms: counts asked.
     *  - delete-ok: D: finished, E: the object ends.
     *  - probe's word: live: R consumed, H waits for room, S counts asked;
     *    not: E. D E F: never waited for.
     *  - record failed: R H S: the waiting instructions requeued, the
     *    empty queue deleted (D). D: requeued; the delete under way ends
     *    it. E F: nothing (requeued as it ends).
     *  - channel error: any: F, waiting instructions requeued; ends once
     *    its deliveries are settled, its unanswered copies requeued.
     */
    enum class Phase {
        running,  // consumed, or checked, as the counts decide
        held,     // the memory ceiling is full: no consumer; room freed checks again
        stopping, // consumes nothing more (the service stops, or it was given back): ends once settled
        deleting, // drained: the broker queue is being deleted, and its delete-ok ends the object
        ending,   // ends once its deliveries are settled and its copies answered for
        failed,   // the channel failed: ends once its deliveries are settled
    };

    /** Told of the queue's instructions and of its end; the overflow manager. */
    class Parent
    {
    public:
        /**
         *  an attempt of an instruction of this queue is over: publish its
         *  result, holding the settlement until the broker confirmed it
         */
        virtual void onProcessed(Queue *queue, const std::shared_ptr<const PublishedText> &instruction, bool success,
                                 const std::shared_ptr<Instruction::Settlement> &settlement) = 0;
        /** an instruction consumed from the queue, to be performed or postponed */
        virtual void onReceived(Queue *queue, const std::shared_ptr<Instruction> &instruction) = 0;
        /** the queue takes no more instructions: the next one for the host needs a new queue */
        virtual void onFinished(Queue *queue) = 0;
        /** the object is being destroyed */
        virtual void onDestructed(Queue *queue) = 0;
        /**
         *  a delivery of the queue is to be rejected with requeue: call
         *  reject, now or after a back-off; the queue lives until then
         */
        virtual void onRequeued(Queue *queue, std::function<void()> reject) = 0;
        /**
         *  an adopted queue's counts are 0 and 0 and no leader confirmed
         *  them: find out, away from the service's connection, whether a
         *  leader answers, and tell probed
         */
        virtual void onUncertain(Queue *queue) = 0;

    protected:
        ~Parent() = default;
    };

    /**
     *  The wait before the counts are asked for again while the broker
     *  reports a consumer and this object consumes nothing; it doubles with
     *  every repetition, and after the last the consumer counts as another's.
     */
    static constexpr double firstRecheck = 0.05;
    static constexpr unsigned rechecks = 8;

    /** the prefetch count a wanted one gives: at least 1, at most 65535 */
    static uint16_t prefetchCount(uint64_t prefetch);

    /**
     *  Makes a new queue for the host and declares it, dead-lettering to
     *  the main queue (by the default exchange) when one is named: a
     *  delivery given up on there goes where the main queue's own would,
     *  by the main queue's arguments or policy, instead of being dropped.
     *  Throws std::runtime_error when the connection cannot open a channel.
     */
    Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
          uint64_t prefetch, uint64_t &consumed, uint64_t &published, uint64_t &acked, Parent *parent,
          InstructionReader &reader, const std::string &mainQueue = {});

    /**
     *  Adopts the existing queue of that name, to consume it at the
     *  prefetch given (the host's): once its claim is granted, a passive
     *  declaration decides whether to consume it, delete it or leave it. A
     *  claim that another connection holds, or a queue that is gone, ends
     *  the object without a Warning.
     */
    Queue(Zorvane::Event::Loop *loop, AMQP::TcpConnection *connection, const Zorvane::Dns::Hostname &host,
          const std::string &name, uint64_t prefetch, uint64_t &consumed, uint64_t &published, uint64_t &acked,
          Parent *parent, InstructionReader &reader);

    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    /** parks the instruction; its delivery is settled when the broker answered for the copy */
    Queue &publish(const std::shared_ptr<Instruction> &instruction);

    /** asks the broker for the queue's counts, which decide what comes next */
    void check();

    /**
     *  A new prefetch (clamped), sent when it differs; ignored once the
     *  queue stops. The broker gives a prefetch to the consumers made after
     *  it, so a running consumer is replaced by one that has it.
     */
    void prefetch(uint64_t prefetch);

    /** the orderly stop: consume nothing more; the queue ends once its deliveries are settled */
    void stop();

    /**
     *  The memory ceiling is full (true): the consumer is cancelled, as the
     *  main queue's subscription is, so that no copy is received only to go
     *  back; room freed (false): the counts decide again, and the queue is
     *  consumed. A queue made or checked while the ceiling is full waits.
     */
    void hold(bool full);

    /** nothing is parked before recorded(true): the queue's name must be on the record first */
    void awaitRecord() { _recorded = false; }
    /** the name is on the record (true), or could not be put there: the queue then ends, its instructions requeued */
    void recorded(bool recorded);
    /** whether a leader took a consumer of the uncertain queue elsewhere: it is consumed, or left with the reason */
    void probed(bool live, const std::string &reason);

    const Zorvane::Dns::Hostname &host() const { return _host; }
    /** the queue's name (the one asked for until the broker confirmed it) */
    const std::string &name() const { return _name; }
    const std::string &tag() const { return _tag; }
    uint64_t active() const { return _active; }
    /** the prefetch it consumes at; 0 once it consumes nothing more */
    uint64_t prefetch() const { return wanted() ? _prefetch : 0; }
    Phase phase() const { return _phase; }
    /** the broker's message count as far as this object knows */
    uint64_t messages() const { return _messages; }
    bool finished() const { return _finished; }
    /** still consumed: neither stopped nor finished; one that is winds down */
    bool consuming() const { return wanted() && !_finished; }
    /** made to adopt a queue left behind */
    bool adopted() const { return _adopted; }
    /** made to adopt, and its claim not yet granted or its counts not yet known */
    bool adopting() const { return _adopted && _setup != Setup::decided; }
    /** the broker queue is gone: deleted at this object's request, or missing when it was to be adopted */
    bool removed() const { return _removed; }
    /** the queue was to be adopted and another connection held its claim */
    bool claimHeld() const { return _claimHeld; }
    /**
     *  a claim that another connection holds, or a queue that is missing, is
     *  not logged: the first was at an earlier try, and the caller tells the
     *  second (what a record alone names may be a flood)
     */
    void quiet() { _quiet = true; }
    /** instructions waiting for the declaration before they can be parked */
    size_t waiting() const { return _pending.size(); }

private:
    // how far the queue is set up: its claim and declaration asked for, its counts known, and for one
    // adopted whether they decided anything yet (they may only ask again while a consumer is counted)
    enum class Setup {
        claiming,  // adopted: its claim is asked for, and its declaration waits for the grant
        declaring, // the declaration is asked for: instructions wait for its name
        deciding,  // declared: instructions are parked, and the counts have only asked again so far
        decided,   // the counts decided once: the queue is consumed, held, left or drained
    };

    // the consume asked for whose consume-ok has not come
    enum class Subscription {
        none,
        asked,   // its consume-ok starts the consumer
        dropped, // its consume-ok cancels it at once (drained, or stopping)
    };

    // what the object waits for that asks for the counts, or ends it, by itself
    enum class Wait {
        none,
        confirms, // the copies still unconfirmed: the last confirm checks again
        probe,    // the parent's probe of an adopted queue whose counts are uncertain: probed() tells
        get,      // the leader's answer to a basic.get: empty deletes the queue, a message is a delivery
    };

    // what a declaration result leads to
    enum class Next {
        keep,     // consumed, and messages or deliveries are left: go on
        await,    // consumed and drained as counted, while copies are unconfirmed: go on; the last confirm checks again
        cancel,   // consumed and drained, or stopping: cancel, and the cancel-ok checks again
        recheck,  // empty, and a consumer is reported while this object consumes nothing: ask again later
        leave,    // empty, and the consumer stayed: it is another's, the queue is left to it
        settle,   // drained while deliveries are active: the last settlement checks again
        confirm,  // drained while copies are unconfirmed: the last confirm checks again
        doubt,    // consumed and drained, but our own consumer is not counted: a stand-in, ask again later
        unproven, // no message and no consumer, never shown by the leader: consume, and see
        verify,   // drained, as a check made before the queue finished saw it: check again
        probe,    // drained, as a check made once it finished saw it: ask the leader with a get
        consume,  // messages wait: consume them
        wait,     // messages wait, and the memory ceiling is full: room freed checks again
        stay,     // messages wait but the service stops: they stay for the next run
    };

    // private: the object deletes itself
    ~Queue() override;

    // the parts the two constructors share: channel, publisher, callbacks, prefetch
    void open();
    void declare(const std::string &name, int flags, const AMQP::Table &arguments);
    // asks for the claim of the queue of that name; its grant adopts the queue when this object adopts one
    void claim(const std::string &name);
    void onClaimed();
    // starts the consumer unless one runs or is being started
    void consume();
    // asks the broker for a consumer at the current prefetch
    void subscribe();

    // broker callbacks
    void onQueueDeclared(const std::string &name, uint32_t messageCount, uint32_t consumerCount, bool final);
    // the name and count of a declaration are taken and what waited for them parked; the messages there are then
    uint64_t declared(const std::string &name, uint32_t messageCount);
    // what the counts lead to; final: the check was made once the queue had finished
    Next decide(uint64_t total, uint32_t consumerCount, bool final) const;
    void act(Next next, uint32_t messageCount);
    // asks the queue's leader for a message: get-empty deletes the broker
    // queue, a message is a delivery like the consumer's
    void probe();
    // deletes the broker queue; the delete-ok ends the object
    void remove();
    void onConsumerStarted(const std::string &tag);
    void onReceived(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered);
    // the broker's and the service's part of a delivery that came: counted, and active until settled
    void taken();
    // a delivery whose body memory could not hold: the memory policy's, as the main queue's, rejected without
    // requeue once it came back alone as often as it may (the queue dead-letters it to the main queue)
    void onUnheld(const AMQP::Message &message, uint64_t deliveryTag, bool redelivered);
    // the consumer's and the get's (got) callbacks of such a delivery: its pieces make its key
    template <typename Receiver> void unheldTo(Receiver &receiver, bool got);
    void onConsumerCancelled(const std::string &tag);
    void onCancelledByBroker(const std::string &tag);
    void onDeleted(uint32_t messageCount);
    void onError(const char *message);
    // the broker answered for a parked copy
    void onSettled(uint64_t copy, Zorvane::Rabbit::MandatoryPublisher::Outcome outcome);
    // a copy too large to send: the instruction is handed on to be performed
    void unparked(const std::shared_ptr<Instruction> &instruction);

    // Instruction::Parent, for the instructions consumed from this queue
    void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;
    void onDestructed(unsigned long deliveryTag) override;
    void onRequeued(unsigned long deliveryTag) override;
    // the delivery is still active until rejected, so the object waits for it
    void reject(unsigned long deliveryTag) override;
    // a delivery that came while the ceiling is full: back unread at once, and the consumer cancelled
    void putBack(uint64_t deliveryTag);

    // TimerHandler: the counts are asked for again
    void onExpired() override;
    // the broker reports a consumer: asks again later, each time twice as late
    void recheck();

    // a delivery of this queue was settled
    void settled();
    // publishes one instruction now that the name is known
    void park(const std::shared_ptr<Instruction> &instruction);
    // tells the parent once that the queue takes nothing more
    void finish();
    // cancels the consumer, whose cancel-ok checks again
    void cancel();
    // deletes the object once nothing refers to it any more
    void end();
    // deletes the claim, on a channel of its own when the queue's failed
    void releaseClaim();
    // running or held: the counts may still have it consumed
    bool wanted() const;
    // running, held or stopping: the counts still decide what comes next
    bool deciding() const;
    bool stopping() const { return _phase == Phase::stopping; }
    // ending or failed: the object goes once its deliveries are settled
    bool ends() const { return _phase == Phase::ending || _phase == Phase::failed; }
    // nothing under way will ask for the counts by itself
    bool idle() const;
    // the broker confirmed a declaration: instructions are parked at once (once on the record)
    bool named() const { return _setup == Setup::deciding || _setup == Setup::decided; }
    bool subscribing() const { return _subscription != Subscription::none; }

    Zorvane::Event::Loop *_loop;
    AMQP::TcpConnection *_connection;
    Zorvane::Dns::Hostname _host;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    std::unique_ptr<Zorvane::Rabbit::MandatoryPublisher> _publisher;
    Parent *_parent;
    InstructionReader &_reader;
    // the name asked for, then the broker's
    std::string _name;
    Setup _setup = Setup::declaring;
    std::string _tag;
    uint64_t &_consumed;
    uint64_t &_published;
    uint64_t &_acked;
    uint64_t _active = 0;
    uint64_t _prefetch;
    Phase _phase = Phase::running;
    uint64_t _messages = 0;
    bool _finished = false;
    std::deque<std::shared_ptr<Instruction>> _pending;
    // made to adopt a queue left behind
    bool _adopted = false;
    // the name is on the record: instructions may be parked
    bool _recorded = true;
    // an uncertain adopted queue had the probe's word that a leader answers
    bool _probed = false;
    // the consumer whose cancel was asked (for want of room, drained, stopping)
    std::string _cancelledTag;
    // the claim's name, and whether the broker granted it
    std::string _claim;
    bool _claimed = false;
    // the claim was refused as held by another connection; whether that, or a queue missing, is logged
    bool _claimHeld = false;
    bool _quiet = false;

    // the parked copies the broker has not answered for, by their number
    std::map<uint64_t, std::shared_ptr<Instruction>> _unconfirmed;
    uint64_t _copies = 0;
    Subscription _subscription = Subscription::none;
    Wait _wait = Wait::none;
    // a check made while this object consumed counted its consumer alone and
    // no message: the leader answered, and the queue was drained then
    bool _proven = false;
    // the broker queue was deleted, or was missing when it was to be adopted
    bool _removed = false;
    // asks for the counts again while a consumer is reported
    Zorvane::Event::TimerWatcher _recheck{this, firstRecheck};
    // how often in a row a consumer was reported while this object consumed nothing
    unsigned _rechecked = 0;
    // the key of the body under way that memory could not hold, made as its pieces pass: the channel
    // carries one delivery's body at a time, the consumer's or the get's
    Zorvane::Rabbit::DeliveryTries::Digest _unheld;
    // shared by the channel's callbacks: valid while the object lives
    Zorvane::Event::SharedMonitor _alive{this};
};
