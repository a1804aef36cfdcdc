#pragma once
#include <string>

#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_connection.h"
#include "event/exit_watcher.h"
#include "event/watchable.h"
#include "rabbit/consumer.h"
#include "rabbit/endpoint.h"

namespace Zorvane::Rabbit {

/**
 *  The base of a service's Application: the one AMQP connection of the
 *  process, the consumer of the service's input queue and the watcher of
 *  the stop signals, all on the main loop. Each delivery goes to the pure
 *  onReceived, which the service implements and which settles it, now or
 *  later, through consumer().ack or consumer().reject.
 *
 *  SIGTERM, SIGINT and SIGHUP start the orderly stop: the consumer is
 *  cancelled, the deliveries handed out are settled by the service, the
 *  channel closes, then the connection (onStopped), and run() returns 0.
 *  A repeated signal only repeats the request; SIGPIPE is ignored. A
 *  failure of the connection or of the consumer is written to standard
 *  error as "[YYYY-MM-DD HH:MM:SS] RabbitMQ connection error: ..." or
 *  "... RabbitMQ consumer error: ..." (UTC), the connection ends, and run()
 *  returns 1. Nothing reconnects.
 *
 *  Owned by the service's start-up; all of it runs on the main loop's
 *  thread. Every virtual operation a service implements may destroy the
 *  application. A derived class that replaces onStopped closes the connection
 *  itself once its own work is done.
 */
class Application : private AMQP::LibEvHandler,
                    private Consumer::Handler,
                    private Event::ExitHandler,
                    private Event::Watchable
{
public:
    /** how a failed connection's line begins, also where a service reports it itself */
    static constexpr const char *connectionError = "RabbitMQ connection error: ";

    // The exit status of run().
    static constexpr int stopped = 0;
    static constexpr int failed = 1;

    // Each starts connecting and subscribing at once; throws
    // std::runtime_error when that cannot start (no channel, no OpenSSL
    // for an "amqps://" address). A named exchange, the one the service
    // publishes to, must exist before anything is consumed: when it does not,
    // the consumer fails with the broker's reason and nothing is delivered.
    Application(const AMQP::Address &address, const std::string &queue, unsigned long prefetch,
                const std::string &exchange = std::string());
    Application(const AMQP::Address &address, const std::string &queue);
    Application(const AMQP::Address &address, const Endpoint &endpoint, unsigned long prefetch,
                const std::string &exchange = std::string());
    Application(const AMQP::Address &address, const Endpoint &endpoint);
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;
    ~Application() override;

    /**
     *  Runs the main loop until the connection is gone. 0 after an orderly
     *  stop; 1 after a failure of the connection or the consumer, or when
     *  the loop ran out of work without the connection closing in order.
     */
    int run();

protected:
    AMQP::TcpConnection &connection() { return _connection; }
    Consumer &consumer() { return _consumer; }
    const Consumer &consumer() const { return _consumer; }

    /** one delivery of the input queue, to be settled through consumer() */
    virtual void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) = 0;
    /**
     *  one delivery of the input queue whose body memory could not hold
     *  (the message has its size and no body), with who it is, to be
     *  settled through consumer() as well: the service's want of memory
     *  decides, not the AMQP client
     */
    virtual void onUnheld(const AMQP::Message &message, unsigned long deliveryTag,
                          const DeliveryTries::Delivery &delivery) = 0;

    /** writes the time-stamped line to standard error */
    virtual void onError(const char *message);

    // AMQP::TcpHandler
    void onError(AMQP::TcpConnection *connection, const char *message) override;
    void onClosed(AMQP::TcpConnection *connection) override;
    void onDetached(AMQP::TcpConnection *connection) override;

    /**
     *  Ends an orderly stop that the broker does not let finish (a blocked
     *  connection takes neither acknowledgements nor a close): the
     *  connection is dropped at once, what was not acknowledged stays with
     *  the broker, which delivers it again, and run() still returns
     *  stopped. The failures that the drop causes are not reported.
     */
    void abandon();

    // Event::ExitHandler: repeats the consumer's stop request
    void onExit(int signal, unsigned long count) override;

    // Consumer::Handler
    void onReceived(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                    bool redelivered) override;
    void onUnheld(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                  const DeliveryTries::Delivery &delivery) override;
    /** the consumer has stopped: closes the connection in order */
    void onStopped(Consumer *consumer) override;
    void onError(Consumer *consumer, const char *message) override;

private:
    // The address, after the OpenSSL of the run-time binding was handed to
    // the AMQP client when the address needs TLS.
    static const AMQP::Address &prepared(const AMQP::Address &address);

    Event::ExitWatcher _watcher;
    AMQP::TcpConnection _connection;
    Consumer _consumer;
    // writes the failure's line unless it was just written: the channels
    // that fail with the connection report its failure before it does
    void report(const std::string &text);

    // a failure was reported, and the last text written for one
    bool _failed = false;
    std::string _reported;
    // the AMQP close handshake completed
    bool _closed = false;
    // the connection was dropped on purpose at the end of a stop
    bool _abandoned = false;
};

}
