/*
 * Runs one AMQP connection and its consumer on the libev main loop, passes deliveries to the
 * service's pure handlers, and turns connection and consumer events into an exit status. The
 * constructors prepare the address, handing libssl to the AMQP client when TLS is needed. They
 * then connect, subscribe and ask the consumer to settle once per loop turn. Failures set _failed
 * and are written once through report. onClosed and abandon mark an orderly end, and onDetached
 * breaks the loop so that run returns.
 */
#include "rabbit/application.h"

#include <cstdio>
#include <string>

#include "amqp/transport/openssl.h"
#include "event/loop.h"
#include "openssl/library.h"
#include "toolbox/date_time.h"

namespace Zorvane::Rabbit {

namespace {

constexpr const char *consumerError = "RabbitMQ consumer error: ";

struct ev_loop *mainLoop() { return Event::MainLoop::instance()->loop(); }

}

const AMQP::Address &Application::prepared(const AMQP::Address &address)
{
    // libssl is opened at run time, so it is not in the process's global
    // scope where the AMQP client would otherwise look for it
    if (address.secure()) AMQP::openssl(OpenSSL::library().handle());
    return address;
}

Application::Application(const AMQP::Address &address, const std::string &queue, unsigned long prefetch,
                         const std::string &exchange)
    : AMQP::LibEvHandler(mainLoop()), _watcher(Event::MainLoop::instance(), this), _connection(this, prepared(address)),
      _consumer(&_connection, queue, prefetch, this, exchange)
{
    _consumer.settleEachTurn(mainLoop());
}

Application::Application(const AMQP::Address &address, const std::string &queue)
    : AMQP::LibEvHandler(mainLoop()), _watcher(Event::MainLoop::instance(), this), _connection(this, prepared(address)),
      _consumer(&_connection, queue, this)
{
    _consumer.settleEachTurn(mainLoop());
}

Application::Application(const AMQP::Address &address, const Endpoint &endpoint, unsigned long prefetch,
                         const std::string &exchange)
    : AMQP::LibEvHandler(mainLoop()), _watcher(Event::MainLoop::instance(), this), _connection(this, prepared(address)),
      _consumer(&_connection, endpoint, prefetch, this, exchange)
{
    _consumer.settleEachTurn(mainLoop());
}

Application::Application(const AMQP::Address &address, const Endpoint &endpoint)
    : AMQP::LibEvHandler(mainLoop()), _watcher(Event::MainLoop::instance(), this), _connection(this, prepared(address)),
      _consumer(&_connection, endpoint, this)
{
    _consumer.settleEachTurn(mainLoop());
}

Application::~Application() = default;

int Application::run()
{
    ev_run(mainLoop(), 0);
    // Examples: a completed close handshake with no failure gives stopped; a failure reported
    // before closing gives failed even though _closed is set; a loop that runs out of events with
    // neither flag set gives failed.
    return (_closed || _abandoned) && !_failed ? stopped : failed;
}

void Application::onError(const char *message)
{
    Toolbox::DateTime now(ev_time());
    fprintf(stderr, "[%s] %s\n", now.sql(false), message);
    fflush(stderr);
}

void Application::onError(AMQP::TcpConnection *, const char *message)
{
    // dropped on purpose: no failure
    if (_abandoned) return;
    _failed = true;
    // the connection is failing already: nothing to close
    report(std::string(connectionError) + message);
}

void Application::report(const std::string &text)
{
    // Skips a text equal to the last one written, so the channel's and the connection's reports of
    // the same failure print a single line.
    if (text == _reported) return;
    _reported = text;
    onError(text.c_str());
}

void Application::onClosed(AMQP::TcpConnection *) { _closed = true; }

void Application::onDetached(AMQP::TcpConnection *connection)
{
    // stops the connection's watchers and timer
    AMQP::LibEvHandler::onDetached(connection);
    ev_break(mainLoop(), EVBREAK_ONE);
}

void Application::abandon()
{
    if (_abandoned) return;
    // Setting _abandoned before closing makes both onError overloads return early for the errors
    // the drop causes.
    _abandoned = true;
    _connection.close(true);
}

void Application::onExit(int, unsigned long) { _consumer.stop(); }

void Application::onReceived(Consumer *, const AMQP::Message &message, unsigned long deliveryTag, bool redelivered)
{
    onReceived(message, deliveryTag, redelivered);
}

void Application::onUnheld(Consumer *, const AMQP::Message &message, unsigned long deliveryTag,
                           const DeliveryTries::Delivery &delivery)
{
    onUnheld(message, deliveryTag, delivery);
}

void Application::onStopped(Consumer *) { _connection.close(false); }

void Application::onError(Consumer *, const char *message)
{
    if (_abandoned) return;
    _failed = true;
    // The monitor tells whether report's virtual onError destroyed this application; the
    // connection is closed only if it did not.
    Event::Monitor monitor(this);
    // the channels fail before the connection reports: a failed connection is named as such
    report(std::string(_connection.usable() ? consumerError : connectionError) + message);
    if (monitor.valid()) _connection.close(false);
}

}
