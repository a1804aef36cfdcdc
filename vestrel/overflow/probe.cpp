#include "vestrel/overflow/probe.h"

#include <utility>

#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"

namespace {

// how long a channel error waits for the connection's end that may come with it
constexpr double verdictDelay = 0.2;

}

Probe::Probe(Zorvane::Event::Loop *loop, const AMQP::Address &address)
    : AMQP::LibEvHandler(loop->loop()), _loop(loop), _address(address)
{}

Probe::~Probe()
{
    _timer.stop();
    _turn.stop();
    _waiting.clear();
    _channel.reset();
    _spentChannel.reset();
    // closed at once: nothing of it is wanted any more
    if (_connection) _connection->close(true);
    _connection.reset();
}

void Probe::ask(const std::string &queue, Told told)
{
    _waiting.push_back(Asked{queue, std::move(told)});
    later();
}

void Probe::later()
{
    _turn.stop();
    _turn.start(_loop->loop());
}

void Probe::next()
{
    // what the last question left is not inside any callback of its own by now
    _spentChannel.reset();
    if (_connection && _ended) {
        _connection->close(true);
        _connection.reset();
    }
    if (_asking || _waiting.empty()) return;
    if (!_connection) {
        _connection = std::make_unique<AMQP::TcpConnection>(static_cast<AMQP::TcpHandler *>(this), _address);
        _ended = false;
        ++_connections;
    }
    _asking = true;
    _channelError.clear();
    const std::string queue = _waiting.front().queue;
    try {
        _channel = std::make_unique<AMQP::TcpChannel>(_connection.get());
    } catch (const std::exception &error) {
        return answer(Answer::failed, error.what());
    }
    _channel->onError([this, alive = _alive](const char *message) {
        if (alive.valid()) onChannelError(message);
    });
    _channel->setQos(1, false);
    _channel->consume(queue, "", 0).onSuccess([this, alive = _alive](const std::string &tag) {
        if (!alive.valid() || !_asking) return;
        // the delivery it may have had goes back with the cancel
        _channel->cancel(tag);
        answer(Answer::live, std::string());
    });
    _timer.stop();
    _timer.delay(timeLimit);
    _timer.start(_loop->loop());
}

void Probe::answer(Answer answer, const std::string &message)
{
    _timer.stop();
    _asking = false;
    Asked asked = std::move(_waiting.front());
    _waiting.pop_front();
    // the channel's own callback may be running: it goes at the next question
    _spentChannel = std::move(_channel);
    if (answer == Answer::ended) _ended = true;
    later();
    asked.told(answer, message);
}

void Probe::onChannelError(const char *message)
{
    if (!_asking || !_channelError.empty()) return;
    _channelError = message ? message : "channel error";
    // the channel fails first when the connection fails: its end, if it comes, tells
    _timer.stop();
    _timer.delay(verdictDelay);
    _timer.start(_loop->loop());
}

void Probe::onError(AMQP::TcpConnection *, const char *message)
{
    _ended = true;
    if (_asking) answer(Answer::ended, message ? message : "connection ended");
}

void Probe::onClosed(AMQP::TcpConnection *) { _ended = true; }

void Probe::onProperties(AMQP::TcpConnection *, const AMQP::Table &, AMQP::Table &client)
{
    client.set("connection_name", AMQP::LongStringField(connectionName));
}

void Probe::onExpired(Zorvane::Event::TimerWatcher *watcher)
{
    if (watcher == &_turn) return next();
    onExpired();
}

void Probe::onExpired()
{
    if (!_asking) return;
    if (!_channelError.empty() && !_ended) return answer(Answer::failed, _channelError);
    if (_ended) return answer(Answer::ended, _channelError);
    // no answer within the limit: the leader hangs, and the connection with it is dropped
    _ended = true;
    answer(Answer::ended, "no answer within " + std::to_string(static_cast<int>(timeLimit)) + " s");
}
