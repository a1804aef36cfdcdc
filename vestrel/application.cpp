#include "vestrel/application.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <ev.h>
#include <strings.h>

#include "amqp/transport/address.h"
#include "browse/client/stats.h"
#include "browse/url/log_text.h"
#include "metrics/metric_writer.h"
#include "network/http_success.h"
#include "openssl/exception.h"
#include "resolver/names/lib_idn.h"
#include "resolver/ranges/ip_address.h"
#include "vestrel/boolean.h"
#include "vestrel/call.h"
#include "vestrel/domain.h"
#include "vestrel/global_log.h"
#include "vestrel/json_writer.h"
#include "vestrel/metrics.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// DNS time limits below this are raised to it
constexpr double dnsMinimum = 0.1;

// the request header lines of every call
constexpr std::string_view userAgent = "User-agent: Zorvane Vestrel";
constexpr std::string_view keepAlive = "Connection: keep-alive";

constexpr const char *anyAddress = "0.0.0.0";

// what an orderly stop may take beyond the call time limit: the last
// confirms, the acknowledgements and the close handshake
constexpr double stopGrace = 5.0;

// the management API is spoken over TLS when its address begins with this, in any case
constexpr std::string_view httpsScheme = "https://";

uint64_t number(const Options &options, const char *name) { return strtoull(options.get(name).c_str(), nullptr, 10); }

long integer(const Options &options, const char *name) { return strtol(options.get(name).c_str(), nullptr, 10); }

double real(const Options &options, const char *name) { return strtod(options.get(name).c_str(), nullptr); }

// the back-off's report of refused publications
void warn(const std::string &text) { global::log.proxy(global::warning) << text << std::endl; }

// why the file cannot be read, or empty when it can: the key loader reads such a file as an empty text
std::string unreadable(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return strerror(errno);
    char byte;
    const bool failed = fread(&byte, 1, 1, file) == 0 && ferror(file);
    const int error = errno;
    fclose(file);
    return failed ? strerror(error) : "";
}

// the file of the default key, tried before the key is made: an operator's key that cannot be used
// ends the start with the option and the file named, not with OpenSSL's word for an empty text alone
std::string defaultKeyFile(const Options &options)
{
    const std::string path = options.get("private-key");
    try {
        SigningKey trial(options.get("key-id"), path);
    } catch (const Zorvane::OpenSSL::Exception &error) {
        if (path.empty()) throw std::runtime_error("key-id needs private-key, the file of its key");
        const std::string reason = unreadable(path);
        throw std::runtime_error("private-key " + path + ": " + (reason.empty() ? error.what() : reason));
    }
    return path;
}

// bytes in a mebibyte, the unit of "instruction-memory"
constexpr size_t mebibyte = size_t(1) << 20;

// the largest form body an instruction may make, in bytes; a typo must not refuse every form body
size_t formBodyLimit(const Options &options)
{
    const std::string text = options.get("max-form-body");
    char *end = nullptr;
    unsigned long long mebibytes = strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || mebibytes == 0 || mebibytes > SIZE_MAX / mebibyte)
        throw std::runtime_error("Invalid max-form-body, MiB above 0 expected");
    return static_cast<size_t>(mebibytes) * mebibyte;
}

// the bytes the service may hold for instructions: the option, or what the process is given; an option
// above a quarter of the process's memory limit would let the reads take what the loop needs: lowered to it
size_t ceiling(const Options &options)
{
    using Zorvane::Rabbit::MemoryCeiling;
    const std::string &text = options.get("instruction-memory");
    if (text.empty()) return MemoryCeiling::processCeiling();
    const size_t wanted = std::clamp<size_t>(strtoull(text.c_str(), nullptr, 10), 1, SIZE_MAX / mebibyte) * mebibyte;
    const size_t share = MemoryCeiling::processShare();
    if (share == 0 || wanted <= share) return wanted;
    global::log.proxy(global::warning) << "instruction-memory of " << text
                                       << " MiB passes a quarter of the memory limit the process is given: at most "
                                       << share << " bytes are held for instructions" << std::endl;
    return share;
}

}

Application::Application(Zorvane::Event::MainLoop *loop, const Options &options)
    : Zorvane::Rabbit::Application(AMQP::Address(options.get("rabbitmq-amqp")), options.get("queue"),
                                   number(options, "max-connections"), options.get("exchange")),
      _loop(loop), _trim(loop), _ceiling(
                                    ceiling(options), [this] { onFull(); }, [this] { onRoom(); }),
      _memory(&_ceiling, &_backoff, &_publisher), _key(options.get("key-id"), defaultKeyFile(options)),
      _reader(options.get("key-directory")), _resolver(loop, true), _backoff(loop, warn),
      _client(loop, DNS::Ip(anyAddress), _resolver),
      _stats(loop, static_cast<int32_t>(integer(options, "offline-ttl"))),
      _publisher(loop, &connection(), options.get("exchange"), options.get("delayed-routingkey"),
                 options.get("success-routingkey"), options.get("failure-routingkey"),
                 [this](const char *message) { onPublisherError(message); }),
      _attempts(number(options, "max-attempts")), _perhost(number(options, "max-simultaneous")),
      _server(loop, this, static_cast<int>(integer(options, "max-incoming"))),
      _lone(
          loop, [this](uint64_t deliveryTag, std::string_view body) { readAlone(deliveryTag, body); },
          [this](uint64_t deliveryTag) { consumer().reject(deliveryTag); }),
      _turnEnd(this), _stopLimit(static_cast<double>(integer(options, "timeout")) + stopGrace),
      _stopTimer(this, _stopLimit)
{
    // libidn is loaded once for the process: at the start, while memory is there, so that an
    // address-space limit met later cannot make every host name that needs it refused as invalid
    Zorvane::Dns::LibIDN::valid();
    _ceiling.trim(&_trim);
    _reader.ceiling(&_ceiling);
    _reader.loop(loop);
    _reader.bodyLimit(formBodyLimit(options));
    // with a default key every call is signed: its body's digest is made beside the loop with the body
    _reader.signing(_key.present());
    _reader.memory(&_memory);
    _publisher.backoff(&_backoff);
    _resolver.buffersize(static_cast<int>(integer(options, "dns-buffersize")));
    _resolver.timeout(std::max(real(options, "dns-timeout"), dnsMinimum));
    _resolver.interval(std::max(real(options, "dns-interval"), dnsMinimum));
    _resolver.attempts(number(options, "dns-attempts"));
    _resolver.capacity(number(options, "dns-capacity"));
    _resolver.rotate(Boolean(options.get("dns-rotate").c_str()));

    uint16_t port = static_cast<uint16_t>(integer(options, "webserver"));
    if (!_server.listen(Zorvane::Dns::IpAddress(anyAddress), port))
        global::log.proxy(global::warning) << "Unable to listen on port " << port << " for metrics" << std::endl;

    if (Boolean(options.get("use-overflow-queues").c_str())) {
        _vhost = AMQP::Address(options.get("rabbitmq-amqp")).vhost();
        Zorvane::Browse::Url rest(options.get("rabbitmq-rest"));
        const auto &parts = rest.pointers();
        std::string_view user(parts.user() ? parts.user() : "", parts.user() ? parts.userLength() : 0);
        std::string_view password(parts.password() ? parts.password() : "",
                                  parts.password() ? parts.passwordLength() : 0);
        bool https =
            rest.length() > httpsScheme.size() && strncasecmp(rest.text(), httpsScheme.data(), httpsScheme.size()) == 0;
        _overflow = std::make_unique<Overflow>(loop, static_cast<Overflow::Parent *>(this), &connection(), _reader);
        // adopted queues start at the prefetch of the host's instructions without a limit of their own
        _overflow->perhost(std::max<uint64_t>(_perhost, 1));
        // its consumers are the running instances, among which what one left behind is shared
        _overflow->mainQueue(options.get("queue"));
        double period = real(options, "adoption-interval");
        // a typo must not make a listing run at every turn, nor never
        if (!(period > 0)) throw std::runtime_error("Invalid adoption-interval, seconds above 0 expected");
        _overflow->period(period);
        // the names of the queues on the broker, and uncertain queues asked on connections of their own
        _overflow->record(Overflow::recordName, AMQP::Address(options.get("rabbitmq-amqp")));
        _overflow->probes(AMQP::Address(options.get("rabbitmq-amqp")));
        // counted among the running instances whatever the memory ceiling does
        _overflow->presence(AMQP::Address(options.get("rabbitmq-amqp")));
        _listing = std::make_unique<Zorvane::Rabbit::Rest::Client>(loop, _resolver, rest.hostname(),
                                                                   rest.effectiveport(), user, password, https);
        _turnEnd.start(loop->loop());
    }

    // a text that does not parse throws: a typo must not leave addresses open
    _client.blacklist(options.get("blacklist"));
    _client.whitelist(options.get("whitelist"));
    _client.timelimit(static_cast<double>(integer(options, "timeout")));
    _client.idletime(real(options, "idle-time"));
    _client.maximum(number(options, "max-connections"));
    _client.perhost(std::max<uint64_t>(_perhost, 1));
    _client.header(userAgent);
    _client.header(keepAlive);
}

Application::~Application()
{
    // the publisher settles what it still holds as lost: nothing is settled on the broker any more
    _teardown = Teardown::destroyed;
    _memory.close();
}

double Application::now() const { return ev_now(_loop->loop()); }

void Application::onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered)
{
    // once a stop began, what still comes goes back unread: a stop waits for the calls under way,
    // not for the reading of large instructions (the cancel went out first, so it comes to another)
    if (_stopping) return consumer().reject(deliveryTag);
    // sent before the subscription was held off: back unread, for when there is room
    if (_ceiling.full()) return consumer().reject(deliveryTag);
    // a body of size 0 is empty: its bytes are not read up to some NUL that may not be there
    std::string_view body(message.body() ? message.body() : "", message.body() ? message.bodySize() : 0);
    if (_ceiling.lone(Zorvane::Rabbit::MemoryCeiling::cost(body.size())))
        return keepAlone(body, deliveryTag, redelivered);
    // a body collected from several frames is taken as it is: a large one is never copied on the loop
    accept(body, deliveryTag, redelivered, message.shared());
}

void Application::onUnheld(const AMQP::Message &message, unsigned long deliveryTag,
                           const MemoryPolicy::Delivery &delivery)
{
    // as one that was held: back unread during a stop, or while the subscription is held off
    if (_stopping || _ceiling.full()) return consumer().reject(deliveryTag);
    if (!_memory.unheld(this, deliveryTag, delivery, message.bodySize())) consumer().discard(deliveryTag);
}

void Application::keepAlone(std::string_view body, uint64_t deliveryTag, bool redelivered)
{
    try {
        _lone.keep(deliveryTag, body);
    } catch (const std::bad_alloc &) {
        const MemoryPolicy::Delivery delivery{Zorvane::Rabbit::DeliveryTries::key(body), redelivered};
        _memory.outOfMemory(this, deliveryTag, delivery, body, 0, MemoryPolicy::Door::read);
        return;
    }
    _loneRedelivered = redelivered;
    global::log.proxy(global::warning) << "An instruction of " << body.size() << " bytes is over the ceiling of "
                                       << _ceiling.ceiling() << " bytes: no more are taken until it has run alone"
                                       << std::endl;
    _ceiling.drain();
}

void Application::readAlone(uint64_t deliveryTag, std::string_view body)
{
    // a stop lets it go back instead of reading it
    if (_stopping || _teardown != Teardown::none) return consumer().reject(deliveryTag);
    accept(body, deliveryTag, _loneRedelivered);
    // a read that claimed nothing (no room even to begin it): no release will tell that there is room
    if (!_ceiling.full()) onRoom();
}

void Application::accept(std::string_view body, uint64_t deliveryTag, bool redelivered,
                         std::shared_ptr<const std::string> shared)
{
    // an invalid delivery is acknowledged and logged by the reader, one without room or memory requeued;
    // the read itself is done beside the loop, which goes on meanwhile
    auto then = [this](const std::shared_ptr<Instruction> &instruction) { arrived(instruction); };
    if (shared) return _reader.read(std::move(shared), deliveryTag, redelivered, this, std::move(then));
    _reader.read(body, deliveryTag, redelivered, this, std::move(then));
}

void Application::arrived(const std::shared_ptr<Instruction> &instruction)
{
    // read while a stop began, or while the consumer failed: back to its queue, as those that came after
    if (_stopping || _teardown != Teardown::none || !consumer().channel().usable())
        return instruction->settlement()->requeue();
    if (!_overflow) return route(instruction);
    // judged once the turn's responses have freed their connections
    _arrived.push_back(instruction);
}

void Application::onCheck()
{
    if (_arrived.empty()) return;
    std::vector<std::shared_ptr<Instruction>> arrived;
    arrived.swap(_arrived);
    for (const auto &instruction : arrived) route(instruction);
}

void Application::route(const std::shared_ptr<Instruction> &instruction)
{
    try {
        if (refused(instruction)) return;
        if (_stats.get(instruction->url()).postpone()) return reschedule(instruction, true);
        if (_overflow && busy(instruction->url().hostname())) return divert(instruction);
        process(instruction);
    } catch (const std::bad_alloc &) {
        outOfMemory(instruction, "perform");
    } catch (const std::exception &error) {
        requeue(instruction, "perform", error.what());
    }
}

void Application::divert(const std::shared_ptr<Instruction> &instruction)
{
    try {
        // its delivery is settled once the broker answered for the parked copy
        _overflow->divert(instruction, instruction->connections(_perhost));
    } catch (const std::bad_alloc &) {
        return outOfMemory(instruction, "park");
    } catch (const std::exception &error) {
        // no channel for the queue (the broker's channel limit, a connection going), or no record: not a reason to
        // lose it
        return unparked(instruction, error.what());
    }
    if (_unparked.empty()) return;
    global::log.proxy(global::info) << "Instructions are parked again; " << _unparkedQuiet
                                    << " more were requeued meanwhile" << std::endl;
    _unparked.clear();
    _unparkedQuiet = 0;
}

void Application::unparked(const std::shared_ptr<Instruction> &instruction, const char *reason)
{
    // a requeued instruction comes straight back to be diverted again: a line each would fill the log
    if (_unparked == reason) {
        ++_unparkedQuiet;
        return instruction->settlement()->requeue();
    }
    _unparked = reason;
    requeue(instruction, "park", reason);
}

void Application::requeue(const std::shared_ptr<Instruction> &instruction, const char *what, const char *reason)
{
    global::log.proxy(global::warning) << "Unable to " << what
                                       << " call to: " << Zorvane::Browse::LogText(instruction->url()) << ", "
                                       << Zorvane::Browse::LogText(reason) << ": its delivery is requeued" << std::endl;
    instruction->settlement()->requeue();
}

void Application::outOfMemory(const std::shared_ptr<Instruction> &instruction, const char *what)
{
    using Unfit = Instruction::Unfit;
    const Unfit unfit = instruction->unfit();
    if (unfit != Unfit::held && unfit != Unfit::requeued) return;
    try {
        global::log.proxy(global::warning)
            << "Unable to " << what << " call to: " << Zorvane::Browse::LogText(instruction->url())
            << ", out of memory; its delivery is requeued" << std::endl;
    } catch (...) {}
}

bool Application::refused(const std::shared_ptr<Instruction> &instruction)
{
    const RequestBody::Size &body = instruction->body();
    if (!body.passes(_reader.bodyLimit())) return false;
    const std::string reason = "Form body of " + std::to_string(body.bytes) + " bytes passes max-form-body (" +
                               std::to_string(_reader.bodyLimit()) + " bytes)";
    global::log.proxy(global::warning) << "Refused call to: " << Zorvane::Browse::LogText(instruction->url()) << ", "
                                       << reason << std::endl;
    // a result without an attempt: released, the instruction goes to the failure key, and is never retried
    instruction->result("error", Value(reason));
    instruction->result("time", Value(static_cast<int64_t>(now())));
    instruction->result("duration", Value(0.0));
    return true;
}

bool Application::busy(const Zorvane::Dns::Hostname &host) const
{
    size_t waiting = _client.queue(host);
    return waiting != 0 && waiting >= _client.connections(host);
}

void Application::onReceived(Overflow *, const std::shared_ptr<Instruction> &instruction)
{
    // never parked again: it is performed or postponed
    try {
        if (refused(instruction)) return;
        if (_stats.get(instruction->url()).postpone()) return reschedule(instruction, true);
        process(instruction);
    } catch (const std::bad_alloc &) {
        outOfMemory(instruction, "perform");
    } catch (const std::exception &error) {
        // back to its overflow queue
        requeue(instruction, "perform", error.what());
    }
}

void Application::onProcessed(Overflow *, const std::shared_ptr<const PublishedText> &instruction, bool success,
                              const std::shared_ptr<Instruction::Settlement> &settlement)
{
    onProcessed(instruction, success, settlement);
}

void Application::onStopped(Zorvane::Rabbit::Consumer *)
{
    if (!_overflow) return close();
    windDown();
}

void Application::onSubscribed(Zorvane::Rabbit::Consumer *)
{
    // a missing exchange fails the consumer before this: then no queue
    // left behind was consumed and no hook of theirs called
    if (_overflow && _listing) _overflow->load(std::move(_listing), std::move(_vhost));
}

void Application::onUnused(Overflow *)
{
    // queues come and go while the main queue is consumed
    if (consumer().channel().usable()) return;
    windDown();
}

void Application::windDown()
{
    // the last queue to go tells onUnused, which comes back here
    if (_overflow->stop()) close();
}

void Application::close()
{
    // at the end the publisher is gone already; the connection ends with the frame
    if (_teardown != Teardown::none) return;
    _teardown = Teardown::closing;
    // closed with the connection, the publisher's channel would end in an
    // error; closed first, after its last confirm, it ends in order
    auto connection = [this] { Zorvane::Rabbit::Application::onStopped(&consumer()); };
    _publisher.close().onSuccess(connection).onError([connection](const char *) { connection(); });
}

void Application::process(const std::shared_ptr<Instruction> &instruction)
{
    const SigningKey &key = instruction->key().present() ? instruction->key() : _key;
    double start = now();
    // owns itself: it deletes itself with the request's last report, failures included
    auto *call =
        new Call(_loop, start, key, instruction, [this, start, instruction](const Zorvane::Browse::Url &url, int code) {
            onFinished(code, start, url, instruction);
        });
    // the limit is taken by the request when it is added: at least one connection
    _client.perhost(std::max<uint64_t>(instruction->connections(_perhost), 1));
    _client.connect(instruction->url(), call);
    // a stop waits for no turn: one that would wait goes back to its queue
    if (_stopping && _client.queue(instruction->url().hostname()) != 0) _client.abortWaiting();
}

void Application::onFinished(int code, double start, const Zorvane::Browse::Url &url,
                             const std::shared_ptr<Instruction> &instruction)
{
    bool success = instruction->success();
    try {
        // a 2xx code of an attempt that failed afterwards still counts as a failure
        _stats.get(url).add(now() - start, success || !Zorvane::Network::httpSuccess(code) ? code : 0);
        if (!success) reschedule(instruction, false);
    } catch (const std::bad_alloc &) {
        outOfMemory(instruction, "retry");
    } catch (const std::exception &error) {
        // no memory for the retry copy: the delivery comes again instead
        requeue(instruction, "retry", error.what());
    }
}

void Application::reschedule(const std::shared_ptr<Instruction> &instruction, bool postponed)
{
    if (instruction->attempts() < _attempts) return _publisher.delay(instruction, retryDelay);
    if (!postponed) return;
    // no attempt is left and none was made now: the instruction goes to the
    // failure key as it came, instead of vanishing
    _publisher.exhausted(instruction);
}

void Application::onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                              const std::shared_ptr<Instruction::Settlement> &settlement)
{
    // the publication holds the settlement: the delivery is settled once the broker answered
    _publisher.result(instruction, success, settlement);
}

void Application::onDestructed(unsigned long deliveryTag)
{
    // the publisher lets what it holds go as lost when it is destroyed: the channel is gone by then
    if (_teardown != Teardown::destroyed) consumer().ack(deliveryTag);
}

void Application::onRequeued(unsigned long deliveryTag)
{
    // rejected now it would come straight back: held for a back-off first
    if (_teardown == Teardown::destroyed) return;
    _backoff.hold([this, deliveryTag] {
        if (_teardown != Teardown::destroyed) consumer().reject(deliveryTag);
    });
}

void Application::reject(unsigned long deliveryTag)
{
    if (_teardown != Teardown::destroyed) consumer().reject(deliveryTag);
}

void Application::onRequeued(Overflow *, std::function<void()> reject) { _backoff.hold(std::move(reject)); }

void Application::onError(const char *message)
{
    // the first failure is the cause; the channels that close with the connection after it are not
    bool first = _cause == Cause::none;
    // a log on standard error writes the cause's Critical line there: the frame's line of it would be a second one
    if (!_logsToStandardError || (!first && _critical != message)) Zorvane::Rabbit::Application::onError(message);
    if (!first) return;
    _cause = Cause::logged;
    _critical = message;
    global::log.proxy(global::critical) << Zorvane::Browse::LogText(message) << std::endl;
    _publisher.quiet();
}

void Application::onPublisherError(const char *message)
{
    // the text of the publisher's Critical line: its channel fails before the connection reports
    if (_cause == Cause::none)
        _critical = std::string(connection().usable() ? "Publisher channel error: " : connectionError) + message;
    // the orderly stop closes the channel with the connection; the publisher
    // has logged the failure at Critical already, as the cause of what follows
    if (_stopping) {
        if (_cause == Cause::none) _cause = Cause::logged;
        return;
    }
    _cause = Cause::publisher;
    beginStop();
    consumer().stop();
}

void Application::onExit(int signal, unsigned long count)
{
    beginStop();
    Zorvane::Rabbit::Application::onExit(signal, count);
}

void Application::beginStop()
{
    // the first stop request starts the clock; repeated ones do not move it
    if (!_stopping) _stopTimer.start(_loop->loop());
    _stopping = true;
    // the stop waits for every delivery: none is held back any more
    _backoff.stop();
    _lone.reject();
    // the reads not begun are not made: their deliveries go back to their queues
    _reader.stop();
    // what waits in memory for a connection goes back to its queue at once:
    // only the calls under way are waited for, each within the time limit
    _client.abortWaiting();
    // the overflow queues hand out nothing more; they end with their deliveries
    if (_overflow) _overflow->stop();
}

void Application::onExpired()
{
    uint64_t left = consumer().active() + (_overflow ? _overflow->counters().active : 0);
    global::log.proxy(global::warning) << "Stop did not end within " << _stopLimit
                                       << " s, RabbitMQ takes nothing more from this connection: " << left
                                       << " deliveries are left unacknowledged for RabbitMQ to deliver again"
                                       << std::endl;
    // no confirm can come any more: the publisher lets go of what it waits for, without an error
    close();
    abandon();
}

void Application::onFull()
{
    // the overflow queues' copies are no more welcome than the main queue's
    if (_overflow) _overflow->hold(true);
    // a lone instruction's Warning told why
    if (_lone.waiting()) return consumer().pause();
    global::log.proxy(global::warning) << "Instructions held reach " << _ceiling.held() << " of " << _ceiling.ceiling()
                                       << " bytes: no more are taken until room frees" << std::endl;
    consumer().pause();
}

void Application::onRoom()
{
    // a stop subscribes nothing again, and at the end nothing is left to subscribe
    if (_stopping || _teardown != Teardown::none) return;
    // the instruction that waited for the drain runs first, alone
    if (_lone.waiting()) return _lone.ready();
    consumer().resume();
    if (_overflow) _overflow->hold(false);
}

void Application::onMetrics(std::shared_ptr<MetricWriter> writer)
{
    Metrics metrics;
    metrics.invalidDropped = _reader.invalid();
    metrics.memoryHeld = _ceiling.held();
    metrics.mainConsumed = consumer().consumed();
    metrics.mainAcked = consumer().acked();
    metrics.mainActive = consumer().active();
    metrics.publishDelayed = _publisher.delayed();
    metrics.publishResults = _publisher.results();
    metrics.publishUnrouted = _publisher.unrouted();
    metrics.publishDelayedUnrouted = _publisher.returned();
    metrics.httpConnections = _client.connections();
    metrics.httpInmemory = _client.queue();
    if (_overflow) {
        Counters counters = _overflow->counters();
        metrics.overflow = true;
        metrics.overflowQueues = _overflow->size();
        metrics.overflowConsumed = _overflow->consumed();
        metrics.overflowAcked = _overflow->acked();
        metrics.overflowPublished = _overflow->published();
        metrics.overflowWaiting = counters.waiting;
        metrics.overflowActive = counters.active;
    }
    metrics.write(*writer);
}

void Application::onDomains(std::shared_ptr<JsonWriter> writer)
{
    _client.stats([this, &writer](const Zorvane::Browse::Stats &stats) {
        Domain domain = Domain::from(stats);
        if (_overflow) domain.rabbit = _overflow->messages(domain.hostname.c_str());
        domain.write(*writer);
    });
}
