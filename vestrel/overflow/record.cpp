#include "vestrel/overflow/record.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "amqp/channel/flags.h"
#include "amqp/fields/message.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "browse/url/log_text.h"
#include "json/reader.h"
#include "toolbox/unique_key.h"
#include "vestrel/global_log.h"
#include "vestrel/overflow/queue_name.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// the records handed out at once while the stream is read
constexpr uint16_t readAhead = 500;

// the longest host name, and the bytes of a name a passed-over record's Warning shows
constexpr size_t longestHost = 253;
constexpr size_t shownName = 255;

// the kinds of record
constexpr std::string_view queueKind = "queue";
constexpr std::string_view retiredKind = "retired";
constexpr std::string_view blockedKind = "blocked";
constexpr std::string_view markKind = "mark";

std::string_view text(const Value &value)
{
    return value.type() == Type::String ? std::string_view(value.c_str(), value.size()) : std::string_view();
}

// a host as the service writes it: its ASCII form
bool plausibleHost(std::string_view host)
{
    if (host.size() > longestHost) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

Value array(std::initializer_list<Value> items)
{
    Value record(Type::Array);
    for (const Value &item : items) record.append(item);
    return record;
}

}

Record::Record(Zorvane::Event::Loop *loop, const AMQP::Address &address, std::string name, Parent *parent)
    : AMQP::LibEvHandler(loop->loop()), _loop(loop), _address(address), _name(std::move(name)), _parent(parent)
{}

Record::~Record()
{
    // the connection's end that follows is no failure to tell
    _closing = true;
    _retry.stop();
    _turn.stop();
    // what still waits for the broker is told it failed while its holders live
    _publisher.reset();
    _channel.reset();
    _counting.reset();
    if (_connection) _connection->close(true);
    _connection.reset();
}

void Record::open()
{
    _publisher.reset();
    _channel.reset();
    _names.clear();
    _bySeen.clear();
    _read = 0;
    _caughtUp = false;
    _full = false;
    _kept = 0;
    _passedOver = 0;
    _counting.reset();
    if (_connection && (_broken || !_connection->usable())) {
        _connection->close(true);
        _connection.reset();
    }
    try {
        if (!_connection)
            _connection = std::make_unique<AMQP::TcpConnection>(static_cast<AMQP::TcpHandler *>(this), _address);
        _broken = false;
        _channel = std::make_unique<AMQP::TcpChannel>(_connection.get());
        _publisher = std::make_unique<Zorvane::Rabbit::MandatoryPublisher>(*_channel);
    } catch (const std::exception &error) {
        _publisher.reset();
        _channel.reset();
        return onFailure(error.what());
    }
    _publisher->onError([this, alive = _alive](const char *message) {
        if (alive.valid()) onFailure(message);
    });
    AMQP::Table arguments;
    arguments.set("x-queue-type", AMQP::LongStringField("stream"));
    arguments.set("x-max-length-bytes", AMQP::Int64Field(mostBytes));
    arguments.set("x-stream-max-segment-size-bytes", AMQP::Int64Field(segmentBytes));
    _declared = false;
    _mark = Zorvane::Toolbox::UniqueKey();
    _channel->declareQueue(_name, AMQP::durable, arguments).onSuccess([this, alive = _alive] {
        if (!alive.valid()) return;
        _declared = true;
        // once writable after a failure too
        publish(array({Value(std::string(markKind)), Value(_mark)}), {});
    });
    // a stream hands out records only against a prefetch, and takes acknowledgements as credit
    _channel->setQos(readAhead, false);
    AMQP::Table from;
    from.set("x-stream-offset", AMQP::LongStringField("first"));
    _channel->consume(_name, "", 0, from)
        .onReceived([this, alive = _alive](const AMQP::Message &message, uint64_t deliveryTag, bool) {
            if (alive.valid()) onDelivery(message.body(), message.body() ? message.bodySize() : 0, deliveryTag);
        })
        // the stream was deleted (or its node went): read again once it is declared anew
        .onCancelled([this, alive = _alive](const std::string &) {
            if (alive.valid()) onFailure("its consume was cancelled by the broker");
        });
}

void Record::add(const std::string &name, const std::string &host, std::function<void(bool)> done)
{
    publish(array({Value(std::string(queueKind)), Value(name), Value(host)}), std::move(done));
}

void Record::retire(const std::string &name) { publish(array({Value(std::string(retiredKind)), Value(name)}), {}); }

void Record::block(const std::string &name, const std::string &host, double until, unsigned ends)
{
    publish(array({Value(std::string(blockedKind)), Value(name), Value(static_cast<int64_t>(until)),
                   Value(static_cast<int64_t>(ends)), Value(host)}),
            {});
}

void Record::publish(const Value &record, std::function<void(bool)> done)
{
    using Outcome = Zorvane::Rabbit::MandatoryPublisher::Outcome;
    auto told = std::make_shared<std::function<void(bool)>>(std::move(done));
    if (!*told) told.reset();
    if (!writable()) {
        if (told) later([told] { (*told)(false); });
        return;
    }
    std::string body = record.json();
    _publishing = true;
    _publisher->publish("", _name, body, [this, alive = _alive, told](Outcome outcome) {
        // routed nowhere: the stream is gone, and is declared anew after the wait
        if (outcome == Outcome::returned && alive.valid()) onFailure("the stream no longer exists");
        if (!told) return;
        bool confirmed = outcome == Outcome::confirmed;
        // refused while publish runs: its holder hears of it once the call has returned
        if (alive.valid() && _publishing) return later([told, confirmed] { (*told)(confirmed); });
        (*told)(confirmed);
    });
    _publishing = false;
}

bool Record::writable() const
{
    // a channel still opening (its connection shaking hands) takes records, sent once it is open; after a
    // failure only once the stream is declared again: a queue made for a record that fails again is no use
    return _publisher && _channel && !_reopening && !_closing && (_declared || !_failed);
}

void Record::later(std::function<void()> call)
{
    _later.push_back(std::move(call));
    _turn.stop();
    _turn.start(_loop->loop());
}

void Record::onExpired(Zorvane::Event::TimerWatcher *watcher)
{
    if (watcher != &_turn) return onExpired();
    auto calls = std::move(_later);
    _later.clear();
    for (auto &call : calls)
        if (call) call();
}

void Record::refresh(const std::function<bool(const std::string &)> &live)
{
    if (!_caughtUp) return;
    for (const auto &[name, entry] : _names) {
        // a name nobody knows to be a queue is left to the broker's retention
        if (_read - entry.seen < rewriteAfter || entry.host.empty() || !live(name)) continue;
        if (entry.blockedUntil != 0) block(name, entry.host, entry.blockedUntil, entry.ends);
        else add(name, entry.host);
    }
}

void Record::onDelivery(const char *body, size_t size, uint64_t deliveryTag)
{
    _channel->ack(deliveryTag);
    ++_read;
    if (size > longestRecord) return;
    Zorvane::JSON::Refusal refusal;
    Value record = Value::parse(body ? body : "", size, refusal);
    // a record of another kind or version is passed over
    if (record.type() != Type::Array || record.size() < 2) return;
    fold(record);
}

void Record::fold(const Value &record)
{
    std::string_view kind = text(record.element(0));
    std::string name(text(record.element(1)));
    if (kind == markKind) {
        if (name != _mark || _caughtUp) return;
        _caughtUp = true;
        _failed = false;
        _wait.reset();
        if (_passedOver != 0)
            global::log.proxy(global::warning)
                << "Overflow record " << Zorvane::Browse::LogText(_name) << " holds " << _passedOver
                << " record(s) of queues no instance of this service makes: they are passed over" << std::endl;
        return _parent->onCaughtUp();
    }
    if (kind == retiredKind) {
        auto found = _names.find(name);
        if (found != _names.end()) forget(found);
    } else if (kind == queueKind) keep(kind, name, text(record.element(2)), record);
    else if (kind == blockedKind) keep(kind, name, text(record.element(4)), record);
    // a kind of a later version is passed over
}

void Record::keep(std::string_view kind, const std::string &name, std::string_view host, const Value &record)
{
    if (!QueueName::ownForm(name) || !plausibleHost(host)) return passOver(name);
    auto found = _names.find(name);
    if (found == _names.end()) {
        if (!makeRoom(name.size() + host.size() + entryBytes)) return;
        found = _names.emplace(name, Entry{}).first;
        _kept += name.size() + entryBytes;
    } else _bySeen.erase(found->second.seen);
    Entry &entry = found->second;
    entry.seen = _read;
    _bySeen.emplace(_read, found->first);
    if (!host.empty() && host != entry.host && _kept + host.size() <= mostKept + entry.host.size()) {
        _kept = _kept - entry.host.size() + host.size();
        entry.host = host;
    }
    if (kind == blockedKind && record.element(2).type() == Type::Int) {
        entry.blockedUntil = static_cast<double>(record.element(2).numeric());
        entry.ends = static_cast<unsigned>(std::max<int64_t>(record.element(3).numeric(), 0));
    }
}

void Record::passOver(const std::string &name)
{
    // while the stream is read, told once at its end; after it, the first one at once
    if (++_passedOver == 1 && _caughtUp)
        global::log.proxy(global::warning)
            << "Overflow record " << Zorvane::Browse::LogText(_name)
            << " names a queue no instance of this service makes (" << Zorvane::Browse::LogText(name, shownName)
            << "): it and any more such are passed over" << std::endl;
}

bool Record::makeRoom(size_t bytes)
{
    if (_names.size() < mostNames && _kept + bytes <= mostKept) return true;
    if (!_full)
        global::log.proxy(global::warning)
            << "Overflow record " << Zorvane::Browse::LogText(_name) << " names more queues than " << _names.size()
            << " (" << _kept << " bytes): those named longest ago are known from the listing only" << std::endl;
    _full = true;
    // a name written after a flood is kept: the oldest go first, whoever wrote them
    while (!_bySeen.empty() && (_names.size() >= mostNames || _kept + bytes > mostKept))
        forget(_names.find(std::string(_bySeen.begin()->second)));
    return _kept + bytes <= mostKept;
}

void Record::drop(const std::string &name)
{
    auto found = _names.find(name);
    if (found != _names.end()) forget(found);
}

void Record::forget(std::map<std::string, Entry>::iterator entry)
{
    _bySeen.erase(entry->second.seen);
    _kept -= entry->first.size() + entry->second.host.size() + entryBytes;
    _names.erase(entry);
}

void Record::close()
{
    if (_closing) return;
    _closing = true;
    _retry.stop();
    // the records still unconfirmed are waited for, then the connection closes in order
    if (!_publisher) return;
    _publisher->close().onFinalize([this, alive = _alive] {
        if (alive.valid() && _connection) _connection->close();
    });
}

void Record::onProperties(AMQP::TcpConnection *, const AMQP::Table &, AMQP::Table &client)
{
    client.set("connection_name", AMQP::LongStringField(connectionName));
}

void Record::consumers(const std::string &queue, std::function<void(std::optional<uint32_t>)> told)
{
    auto shared = std::make_shared<std::function<void(std::optional<uint32_t>)>>(std::move(told));
    try {
        if (!writable()) throw std::runtime_error("no connection");
        if (!_counting || !_counting->usable()) _counting = std::make_unique<AMQP::TcpChannel>(_connection.get());
    } catch (const std::exception &) {
        return later([shared] { (*shared)(std::nullopt); });
    }
    _counting->declareQueue(queue, AMQP::passive)
        .onSuccess([shared](const std::string &, uint32_t, uint32_t consumers) { (*shared)(consumers); })
        .onError([shared](const char *) { (*shared)(std::nullopt); });
}

void Record::onError(AMQP::TcpConnection *, const char *message)
{
    _broken = true;
    onFailure(message);
}

void Record::onFailure(const char *message)
{
    // closed with the connection at the end of a stop: nothing more is written; and a channel's
    // failure that comes with its connection's is told once
    if (_closing || _reopening) return;
    _reopening = true;
    _failed = true;
    global::log.proxy(global::warning) << "Overflow record " << Zorvane::Browse::LogText(_name)
                                       << " failed: " << Zorvane::Browse::LogText(message) << "; it is read again in "
                                       << _wait.next() << " s" << std::endl;
    _caughtUp = false;
    // opened again from the timer: the channel is not destroyed inside its own callback
    _retry.stop();
    _retry.delay(_wait.take());
    _retry.start(_loop->loop());
}

void Record::onExpired()
{
    _reopening = false;
    if (!_closing) open();
}
