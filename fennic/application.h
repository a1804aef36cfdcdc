#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browse/url/url.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "fennic/web_server.h"
#include "fennic/wildcard_pointer.h"
#include "rabbit/application.h"
#include "rabbit/heap_trim.h"
#include "rabbit/mandatory_publisher.h"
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
 *  acknowledged and dropped; one that could not be read or forwarded for
 *  want of memory is rejected with requeue after a back-off of its own,
 *  known by its body and unshortened by other confirms, with a Warning,
 *  and after RequeueBackoff::ownTries such returns without requeue, with
 *  an error line: the broker dead-letters it where its queue names a
 *  dead-letter exchange (forwarded unfiltered it would pass on what the
 *  filters remove). Forwards are published mandatory: one that
 *  nothing is bound to take comes back from the broker and is refused the
 *  same way, so its source stays in its queue; it counts as rejected, not
 *  as lost, since nothing was lost, and a Warning names the exchange and
 *  routing key (the first at once, then at most one a minute with the
 *  count, and what is left to count when the service ends).
 *
 *  The orderly stop waits for the confirms of the forwards in flight and
 *  the acknowledgements of their sources; a message that comes after the
 *  stop began is rejected with requeue unread. A broker that takes nothing more
 *  (a connection blocked by a memory or disk alarm takes neither confirms
 *  nor a close) cannot hold it up: after stopLimit the connection is
 *  dropped with a Warning, and what was not acknowledged is delivered
 *  again by the broker.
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
     */
    static constexpr double stopLimit = 5.0;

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
    // one message is read at a time, but a large one leaves its values in the heap's free lists
    Zorvane::Rabbit::HeapTrim _trim;
    // publishes on the consumer's channel, whose returns it takes
    Zorvane::Rabbit::MandatoryPublisher _publisher;
    Zorvane::Browse::Url _endpoint;
    const std::string &_exchange;
    const std::string &_routingKey;
    std::vector<WildcardPointer> _filters;
    WebServer _webServer;
    // started by the first stop request
    Zorvane::Event::TimerWatcher _stopTimer;

    void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) override;
    /** reads, filters and publishes one delivery; throws std::bad_alloc when memory runs out */
    void forward(const AMQP::Message &message, unsigned long deliveryTag);
    /** the delivery could not be forwarded for want of memory: held for its back-off, or rejected for good */
    void outOfMemory(const AMQP::Message &message, unsigned long deliveryTag);
    /** the forward is larger than RabbitMQ takes: the delivery is dropped as an error */
    void tooLarge(unsigned long deliveryTag, size_t size);
    /** the broker answered for the forward of the delivery */
    void settle(Zorvane::Rabbit::MandatoryPublisher::Outcome outcome, unsigned long deliveryTag);
    void onMetrics(const std::shared_ptr<MetricWriter> &writer) override;
    /** the stop waits for every delivery: none is held back any more */
    void onExit(int signal, unsigned long count) override;
    /** the stop took too long: what is not acknowledged is left to the broker */
    void onExpired() override;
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
    ~Application() override = default;
};
