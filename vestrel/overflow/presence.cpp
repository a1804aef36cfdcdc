#include "vestrel/overflow/presence.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/flags.h"
#include "browse/url/log_text.h"
#include "vestrel/global_log.h"

Presence::Presence(Zorvane::Event::Loop *loop, const AMQP::Address &address, std::string queue)
    : AMQP::LibEvHandler(loop->loop()), _loop(loop), _address(address), _queue(std::move(queue))
{}

Presence::~Presence()
{
    _retry.stop();
    // the channel goes before its connection
    _channel.reset();
    _connection.reset();
}

void Presence::start()
{
    if (_started || _stopped) return;
    _started = true;
    open();
}

void Presence::stop()
{
    if (_stopped) return;
    _stopped = true;
    _retry.stop();
    // closed, the connection takes the consumer with it: the broker counts the instance no more
    if (_connection && !_broken) _connection->close();
}

void Presence::open()
{
    try {
        if (!_connection)
            _connection = std::make_unique<AMQP::TcpConnection>(static_cast<AMQP::TcpHandler *>(this), _address);
        _channel = std::make_unique<AMQP::TcpChannel>(_connection.get());
    } catch (const std::exception &error) {
        // no channel now (the broker's channel limit): tried again later
        return failed(error.what());
    }
    _channel->onError([this, alive = _alive](const char *message) {
        if (alive.valid()) failed(message);
    });
    // a delivery would be held unread: one at most
    _channel->setQos(1, false);
    AMQP::Table arguments;
    // a queue that ends with its last consumer is a classic one, whatever the virtual host's default
    arguments.set("x-queue-type", AMQP::LongStringField("classic"));
    // whatever anyone publishes to it is refused, not kept
    arguments.set("x-max-length", AMQP::Int64Field(0));
    arguments.set("x-overflow", AMQP::LongStringField("reject-publish"));
    _channel->declareQueue(_queue, AMQP::autodelete, arguments);
    _channel->consume(_queue, "", 0, AMQP::Table())
        .onSuccess([this, alive = _alive](const std::string &) {
            if (!alive.valid()) return;
            _wait.reset();
            if (!_failing) return;
            _failing = false;
            global::log.proxy(global::info)
                << "Presence queue " << Zorvane::Browse::LogText(_queue) << " is consumed again" << std::endl;
        })
        .onCancelled([this, alive = _alive](const std::string &) {
            if (alive.valid()) failed("consumer cancelled by the broker");
        });
}

void Presence::failed(const char *message)
{
    // a stop closes the connection: nothing more to keep; a cancel, the channel's end and the
    // connection's are one failure
    if (_stopped || _retry.running()) return;
    if (!_failing)
        global::log.proxy(global::warning)
            << "Presence queue " << Zorvane::Browse::LogText(_queue) << " failed: " << Zorvane::Browse::LogText(message)
            << "; this instance may not count among the running ones until it is consumed again" << std::endl;
    _failing = true;
    // a new channel from the timer (not running, as checked): the old one is not destroyed inside its own callback
    _retry.delay(_wait.take());
    _retry.start(_loop->loop());
}

void Presence::onExpired()
{
    if (_stopped) return;
    _channel.reset();
    if (_broken) _connection.reset();
    _broken = false;
    open();
}

void Presence::onError(AMQP::TcpConnection *, const char *message)
{
    _broken = true;
    failed(message);
}

void Presence::onProperties(AMQP::TcpConnection *, const AMQP::Table &, AMQP::Table &client)
{
    client.set("connection_name", AMQP::LongStringField(connectionName));
}
