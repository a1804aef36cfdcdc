#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browse/url/url.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "event/worker.h"
#include "fennic/web_server.h"
#include "fennic/wildcard_pointer.h"
#include "json/reader.h"
#include "rabbit/application.h"
#include "rabbit/heap_trim.h"
#include "rabbit/mandatory_publisher.h"
#include "rabbit/memory_ceiling.h"
#include "rabbit/requeue_backoff.h"
#include "rabbit/unrouted_report.h"

class Options;

/**
 *  fennic: every JSON message of the source is filtered, wrapped as a call
 *  instruction for the one endpoint and published with publisher confirms
 *  on the consumer's own channel. The source delivery is acknowledged when
 *  the broker confirms the publication and rejected with requeue when it
 *  refuses or loses it, after a back-off (a full queue would otherwise send
 *  it round as fast as the broker answers); a body that is no JSON is
 *  acknowledged and dropped.
 *
 *  A message is read, filtered and wrapped on a thread beside the loop
 *  (Zorvane::Event::Worker), one at a time and in the order they came, and
 *  published in that order: a message of a hundred megabytes takes seconds
 *  to read, and a loop that does it reads no socket meanwhile, so the
 *  broker would close the connection once its writes waited longer than
 *  its send timeout, and every unacknowledged message would come again. The
 *  loop hands over the body the AMQP client collected (it copies only one
 *  that came in a single frame) and publishes the instruction made of it.
 *  Each delivery claims its cost on a memory ceiling in bytes from the
 *  moment it came until it is settled (MemoryCeiling: a quarter of the
 *  process's memory limit at most), so that the reading thread's want of
 *  memory does not take what the loop needs; one that finds no room is
 *  sent back and fennic takes none until room frees. A small message (up
 *  to loopReadLimit) with no read waiting or under way before it is read
 *  on the loop at once, from the delivery's own bytes: its read is bounded
 *  by the limit and takes microseconds, where the hand-off to the thread
 *  and back costs more than that; it cannot overtake one read beside.
 *
 *  One that could not be read or forwarded for want of memory while what
 *  others held was less than its own claim (alone) is rejected with
 *  requeue after a back-off of its own, counted apart from the other copies
 *  of its body and unshortened by other confirms, with a Warning, and after
 *  RequeueBackoff::ownTries such returns without requeue, with an error
 *  line: the broker dead-letters it where its queue names a dead-letter
 *  exchange (forwarded unfiltered it would pass on what the filters
 *  remove). One that ran out beside others waits its turn: back after the
 *  back-off of all, its count unchanged. Forwards are published mandatory: one that
 *  nothing is bound to take comes back from the broker and is refused the
 *  same way, so its source stays in its queue; it counts as rejected, not
 *  as lost, since nothing was lost, and a Warning names the exchange and
 *  routing key (the first at once, then at most one a minute with the
 *  count, and what is left to count when the service ends).
 *
 *  The orderly stop waits for the confirms of the forwards in flight and
 *  the acknowledgements of their sources; the read under way is given up
 *  and those not begun are not made, and their messages, as one that comes
 *  after the stop began, are rejected with requeue. A broker that takes nothing more
 *  (a connection blocked by a memory or disk alarm takes neither confirms
 *  nor a close) cannot hold it up: after stopLimit in which it took no
 *  byte the connection is dropped with a Warning, and what was not
 *  acknowledged is delivered again by the broker. A forward of megabytes
 *  that it still takes, slowly, is no such case: dropped before its
 *  confirm, its source would come again and be forwarded anew (twice,
 *  had the broker taken it whole).
 *
 *  The source (option from) is a queue, or "exchange:routingkey" (split at
 *  the first ":") consumed through a private queue bound to the exchange.
 *  Publications go to the option exchange ("" is the broker's default
 *  exchange) with the option routingkey.
 *
 *  Owned by main; keeps references into the Options, which outlive it.
 *  Main loop only.
 */
class Application : public Zorvane::Rabbit::Application, private Zorvane::Event::TimerHandler, private WebServer::Parent
{
public:
    /**
     *  Seconds an orderly stop may take: a normal one needs well under one
     *  (the last confirms, the acknowledgements and the close handshake).
     *  Counted again while the broker still takes the bytes of forwards
     *  published before the stop: their confirms come only once they have
     *  left.
     */
    static constexpr double stopLimit = 5.0;

    /** the largest message read, filtered and wrapped on the loop itself, in bytes */
    static constexpr size_t loopReadLimit = 64 * 1024;

private:
    // The counters come before the publisher: its destructor still settles
    // what is outstanding through the publication callbacks, which count.
    uint64_t _processed = 0;
    uint64_t _lost = 0;
    uint64_t _errors = 0;

    // before the publisher, whose end may still hold a refused delivery here,
    // and after the consumer, which its end rejects them on
    Zorvane::Rabbit::RequeueBackoff _backoff;
    // before the publisher, whose end may still settle forwards
    Zorvane::Rabbit::UnroutedReport _unrouted;
    // one message is read at a time, but a large one leaves its values in the heap's free lists; trimmed
    // on the reading thread, between two reads (the worker goes first, so no trim's end outlives this).
    // Only what was read there counts: the values of a small one read on the loop are reused by the next
    Zorvane::Rabbit::HeapTrim _trim;
    // before the publisher, whose pending forwards hold claims
    Zorvane::Rabbit::MemoryCeiling _ceiling;
    // publishes on the consumer's channel, whose returns it takes
    Zorvane::Rabbit::MandatoryPublisher _publisher;
    Zorvane::Browse::Url _endpoint;
    const std::string &_exchange;
    const std::string &_routingKey;
    std::vector<WildcardPointer> _filters;
    WebServer _webServer;
    // started by the first stop request
    Zorvane::Event::TimerWatcher _stopTimer;
    // the bytes waiting to leave for the broker when the stop's bound was last started
    size_t _unsent = 0;

    using Delivery = Zorvane::Rabbit::DeliveryTries::Delivery;
    using Claim = std::shared_ptr<Zorvane::Rabbit::MemoryCeiling::Claim>;

    // one delivery while it is read beside the loop, and what the read made of it
    struct Reading
    {
        // the body until it is read: the one the AMQP client collected, or a copy; a read on the loop,
        // within the delivery's call, sees the delivery's own bytes. Its size stays
        std::shared_ptr<const std::string> kept;
        std::string_view seen;
        std::string_view body() const { return kept ? std::string_view(*kept) : seen; }
        size_t size = 0;
        // who it is should it come back for want of memory: its body's key is made with the read
        Delivery delivery;
        // the call instruction's text
        std::string text;
        enum class Outcome { wrapped, noMemory, stopped, refused } outcome = Outcome::noMemory;
        // why a body was refused, when the reader told
        Zorvane::JSON::Refusal refusal;
    };

    // reads handed to the worker whose ends have not run: a small message read on the loop meanwhile would
    // overtake them (the worker's other work, a trim or a text to free, orders nothing)
    size_t _reads = 0;
    // a message over the ceiling waits for all others to end: its Warning told why none are taken
    bool _draining = false;
    // the application is going: room tells no consumer to take deliveries again
    bool _closing = false;
    // set by a stop (and at the end): the read under way gives up, and those not begun are not made
    std::atomic<bool> _stop{false};
    // last, so that it is gone (the read under way ended) before what the ends of its reads refer to
    Zorvane::Event::Worker _worker;

    void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) override;
    /** a delivery whose body the AMQP client could not hold: out of memory, as one whose read ran out */
    void onUnheld(const AMQP::Message &message, unsigned long deliveryTag, const Delivery &delivery) override;
    /** hands the delivery to the worker with its claim; one that cannot be handed over runs out of memory */
    void read(std::string_view body, std::shared_ptr<const std::string> collected, unsigned long deliveryTag,
              bool redelivered);
    /** a small delivery with no read before it: read, filtered, wrapped and published within this call */
    void readHere(std::string_view body, unsigned long deliveryTag, bool redelivered);
    /** reads, filters and wraps one delivery: on the worker's thread or the loop, touching nothing but the reading */
    void wrap(Reading &reading) const noexcept;
    /** on the loop, in order: publishes the instruction read, or settles the delivery as its read found */
    void forward(Reading &reading, unsigned long deliveryTag, Claim claim);
    /** no room under the ceiling, or a stop: the delivery goes back to its queue unread */
    void sendBack(unsigned long deliveryTag);
    /**
     *  the delivery could not be forwarded for want of memory while it held
     *  these bytes: held for its back-off, or rejected for good
     */
    void outOfMemory(size_t size, const Delivery &delivery, size_t held, unsigned long deliveryTag)
    {
        unfit(size, delivery, deliveryTag, _ceiling.alone(held));
    }
    /** the same, judged already: alone when what the others held could not explain its want */
    void unfit(size_t size, const Delivery &delivery, unsigned long deliveryTag, bool alone);
    /** the held bytes reach the ceiling: no more are taken */
    void onFull();
    /** half the ceiling (or all of it, after a drain) is free again: deliveries are taken again */
    void onRoom();
    /** the forward is larger than RabbitMQ takes: the delivery is dropped as an error */
    void tooLarge(unsigned long deliveryTag, size_t size);
    /**
     *  the forward's text once the broker answered for it: freed on the worker, since giving
     *  back the pages of a text of megabytes takes the loop milliseconds
     */
    void letGo(std::shared_ptr<const std::string> text);
    /** the broker answered for the forward of the delivery */
    void settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, unsigned long deliveryTag);
    void onMetrics(const std::shared_ptr<MetricWriter> &writer) override;
    /** the stop waits for every delivery: none is held back any more */
    void onExit(int signal, unsigned long count) override;
    /** the stop took too long and the broker took nothing meanwhile: what is not acknowledged is left to it */
    void onExpired() override;
    /** starts the stop's bound anew from the bytes still waiting to leave */
    void bound();
    /** the connection is gone: a stop that ended needs no bound */
    void onDetached(AMQP::TcpConnection *connection) override;
    // the back-off's report, a time-stamped line like the frame's
    void warn(const std::string &text);

public:
    /**
     *  Starts connecting, consuming and listening; throws std::runtime_error
     *  for an empty source, an invalid AMQP address, endpoint URL or
     *  filter, or a metrics port that cannot be listened on.
     */
    explicit Application(const Options &options);
    // gives up the read under way, so that the worker's end does not wait for it
    ~Application() override;
};
