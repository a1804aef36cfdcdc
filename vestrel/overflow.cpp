#include "vestrel/overflow.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "browse/url/log_text.h"
#include "event/loop.h"
#include "json/value.h"
#include "rabbit/rest/array.h"
#include "rabbit/rest/element.h"
#include "resolver/names/hostname.h"
#include "vestrel/global_log.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// the shortest wait between two listings
constexpr double shortestPeriod = 0.1;

// the consumers a listing element reports: true and any number but 0 are some
bool hasConsumers(const Value &consumers)
{
    switch (consumers.type()) {
    case Type::Boolean: return consumers.numeric() != 0;
    case Type::Int:
    case Type::Double: return consumers.numeric() != 0;
    case Type::String: return static_cast<int32_t>(strtol(consumers.c_str(), nullptr, 10)) != 0;
    default: return false;
    }
}

}

Overflow::Overflow(Zorvane::Event::Loop *loop, Parent *parent, AMQP::TcpConnection *connection,
                   InstructionReader &reader)
    : _loop(loop), _parent(parent), _connection(connection), _reader(reader), _retry(this, firstRetry)
{}

uint64_t Overflow::hostPrefetch(uint64_t connections)
{
    return static_cast<uint64_t>(static_cast<double>(connections) * prefetchFactor);
}

void Overflow::period(double seconds) { _period = std::max(seconds, shortestPeriod); }

Overflow::~Overflow()
{
    // the client ends its request in flight, whose error must not ask again
    _destroying = true;
    _retry.stop();
    _client.reset();
}

void Overflow::load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost)
{
    _client = std::move(client);
    _vhost = std::move(vhost);
    request();
}

void Overflow::request()
{
    if (!_client || _stopping) return;
    if (_narrow) _client->queues(_vhost.c_str(), {"name", "consumers", "arguments"}, this);
    else _client->queues(_vhost.c_str(), this);
}

void Overflow::onExpired() { request(); }

void Overflow::onError(const char *message)
{
    if (_destroying) return;
    global::log.proxy(global::warning) << "Error loading queues: " << Zorvane::Browse::LogText(message) << std::endl;
    if (_stopping) return;
    // asked again for only the members adoption reads: the whole listing of a
    // virtual host of more than some 13,000 queues (about 73 values each) is beyond the
    // million values the JSON reader takes, the narrow one of some 200,000
    _narrow = true;
    askAgain();
    takeUp();
}

void Overflow::takeUp()
{
    std::set<std::string> held;
    for (Queue *queue : _live) held.insert(queue->name());
    for (const auto &[name, host] : _known) {
        if (held.count(name)) continue;
        try {
            adopt(Abandoned{Zorvane::Dns::Hostname(host.c_str(), false), name});
        } catch (const std::exception &) {
            // no channel now, or a host that is no name: the next failure or listing tries again
        }
    }
}

void Overflow::askAgain()
{
    schedule(_wait);
    _wait = std::min(_wait * 2, lastRetry);
}

void Overflow::schedule(double seconds)
{
    _retry.stop();
    _retry.delay(seconds);
    _retry.start(_loop->loop());
}

void Overflow::onReceived(const Zorvane::Rabbit::Rest::Queues &queues)
{
    // queues adopted now would consume while the service winds down
    if (_stopping || _destroying) return;
    know(queues);
    std::string reason;
    size_t unmade = adoptShare(queues, reason);
    // what is left behind from now on (an instance that ends, a queue whose
    // consumer the broker still counted) is taken by a later listing: only
    // the members adoption reads are asked for
    _narrow = true;
    if (unmade == 0) {
        _wait = firstRetry;
        return schedule(_period);
    }
    // no channel for them now (the broker's channel limit): they are adopted
    // once the queues that hold channels have drained, not left to the next start
    global::log.proxy(global::warning) << "Unable to adopt " << unmade << " overflow queue(s), "
                                       << Zorvane::Browse::LogText(reason) << ": the queues are listed again"
                                       << std::endl;
    askAgain();
}

size_t Overflow::adoptShare(const Zorvane::Rabbit::Rest::Queues &queues, std::string &reason)
{
    std::vector<Abandoned> found;
    std::set<std::string> claimed = claims(queues);
    for (size_t i = 0; i < queues.size(); ++i) {
        try {
            found.push_back(abandoned(queues[i], claimed));
        } catch (const std::exception &) {
            // in use, another program's, or unusable: left alone
        }
    }
    size_t share = this->share(queues, found.size());
    // instances that list at the same moment take different ones first; the overdue go before the rest
    std::shuffle(found.begin(), found.end(), _random);
    std::stable_partition(found.begin(), found.end(),
                          [&](const Abandoned &queue) { return _passed.count(queue.name); });
    std::set<std::string> passed;
    size_t unmade = 0, taken = 0;
    for (const Abandoned &queue : found) {
        if (!_passed.count(queue.name) && taken >= share) {
            passed.insert(queue.name);
            continue;
        }
        try {
            adopt(queue);
            ++taken;
        } catch (const std::exception &error) {
            ++unmade;
            reason = error.what();
        }
    }
    if (!passed.empty())
        global::log.proxy(global::info) << "Overflow queues left to the other instances for now: " << passed.size()
                                        << std::endl;
    _passed = std::move(passed);
    return unmade;
}

size_t Overflow::share(const Zorvane::Rabbit::Rest::Queues &queues, size_t abandoned) const
{
    size_t instances = 1, overflow = abandoned;
    for (size_t i = 0; i < queues.size(); ++i) {
        const Zorvane::Rabbit::Rest::Queue &element = queues[i];
        Value name = element["name"];
        if (!_main.empty() && name.type() == Type::String && _main == std::string_view(name.c_str(), name.size())) {
            int64_t consumers = element["consumers"].type() == Type::Int ? element["consumers"].numeric() : 0;
            instances = std::max<size_t>(instances, consumers > 0 ? static_cast<size_t>(consumers) : 0);
        } else if (element["arguments"].type() == Type::Object && hasConsumers(element["consumers"]) &&
                   !element["arguments"][Queue::hostArgument].isNull())
            ++overflow;
    }
    size_t fair = (overflow + instances - 1) / instances;
    // this run's own queues, made or adopted, are part of its share; one not listed yet is counted too
    return fair > _live.size() ? fair - _live.size() : 0;
}

void Overflow::know(const Zorvane::Rabbit::Rest::Queues &queues)
{
    std::map<std::string, std::string> known;
    for (Queue *queue : _live) known.emplace(queue->name(), queue->host().ascii());
    for (size_t i = 0; i < queues.size(); ++i) {
        try {
            Abandoned queue = listed(queues[i]);
            known.emplace(std::move(queue.name), queue.host.ascii());
        } catch (const std::exception &) {
            // another program's queue
        }
    }
    _known = std::move(known);
}

Overflow::Abandoned Overflow::listed(const Zorvane::Rabbit::Rest::Queue &listed) const
{
    Value arguments = listed["arguments"];
    Value hostname = arguments.type() == Type::Object ? arguments[Queue::hostArgument] : Value();
    if (hostname.isNull()) throw std::runtime_error(noHost);
    std::string host =
        hostname.type() == Type::String ? std::string(hostname.c_str(), hostname.size()) : hostname.json();
    Value name = listed["name"];
    if (name.type() != Type::String) throw std::runtime_error("queue without a name");
    return Abandoned{Zorvane::Dns::Hostname(host.c_str(), false), std::string(name.c_str(), name.size())};
}

Overflow::Abandoned Overflow::abandoned(const Zorvane::Rabbit::Rest::Queue &element,
                                        const std::set<std::string> &claims) const
{
    Value arguments = element["arguments"];
    if (arguments.type() != Type::Object || arguments[Queue::hostArgument].isNull()) throw std::runtime_error(noHost);
    Abandoned queue = listed(element);
    // a consumer counted without its claim is no running instance's: a
    // quorum queue keeps counting, and holding deliveries for, a consumer
    // whose connection went with a node that froze; the claim decides
    if (hasConsumers(element["consumers"]) && claims.count(Queue::claimName(queue.name)))
        throw std::runtime_error(inUse);
    // a queue this run made may be listed before it has a consumer
    for (Queue *live : _live)
        if (live->name() == queue.name) throw std::runtime_error(inUse);
    return queue;
}

std::set<std::string> Overflow::claims(const Zorvane::Rabbit::Rest::Queues &queues)
{
    std::set<std::string> claims;
    for (size_t i = 0; i < queues.size(); ++i) {
        Value name = queues[i]["name"];
        if (name.type() != Type::String) continue;
        std::string_view text(name.c_str(), name.size());
        if (Queue::isClaimName(text)) claims.emplace(text);
    }
    return claims;
}

void Overflow::adopt(const Abandoned &abandoned)
{
    // at the prefetch of the host's instructions without a limit of their own, until the first delivery tells
    auto *queue = new Queue(_loop, _connection, abandoned.host, abandoned.name, hostPrefetch(_perhost), _consumed,
                            _published, _acked, this, _reader);
    ++_count;
    _live.insert(queue);
    _known.emplace(abandoned.name, abandoned.host.ascii());
    // mapped with its first delivery, once it is sure to be this instance's:
    // until then another running instance may hold its claim
}

Queue &Overflow::divert(const std::shared_ptr<Instruction> &instruction, uint64_t connections)
{
    uint64_t prefetch = hostPrefetch(connections);
    const Zorvane::Dns::Hostname &host = instruction->url().hostname();
    Queue *queue = find(host.ascii());
    if (queue == nullptr) {
        queue = new Queue(_loop, _connection, host, prefetch, _consumed, _published, _acked, this, _reader);
        ++_count;
        _live.insert(queue);
        _known.emplace(queue->name(), host.ascii());
        _queues.emplace(queue->host().ascii(), queue);
        // made during a stop: it parks but does not consume
        if (_stopping) queue->stop();
    } else queue->prefetch(prefetch);
    return queue->publish(instruction);
}

bool Overflow::stop()
{
    _stopping = true;
    _retry.stop();
    // copied: a queue may finish (and leave the map) while it is told to stop
    std::set<Queue *> live = _live;
    for (Queue *queue : live)
        if (_live.count(queue)) queue->stop();
    return _count == 0;
}

Queue *Overflow::find(const char *asciiHost) const
{
    auto found = _queues.find(asciiHost);
    return found == _queues.end() ? nullptr : found->second;
}

uint64_t Overflow::messages(const char *asciiHost) const
{
    Queue *queue = find(asciiHost);
    return queue ? queue->messages() : 0;
}

Counters Overflow::counters() const
{
    Counters counters;
    for (const auto &entry : _queues) counters.add(*entry.second);
    return counters;
}

void Overflow::onReceived(Queue *queue, const std::shared_ptr<Instruction> &instruction)
{
    if (queue->adopted()) {
        // consumed at the rate the host would have had for its instructions
        queue->prefetch(hostPrefetch(instruction->connections(_perhost)));
        // a second queue of a host works on outside the map until it is drained
        if (!queue->finished() && find(queue->host().ascii()) == nullptr) _queues.emplace(queue->host().ascii(), queue);
    }
    _parent->onReceived(this, instruction);
}

void Overflow::onProcessed(Queue *, const std::shared_ptr<const PublishedText> &instruction, bool success,
                           const std::shared_ptr<Instruction::Settlement> &settlement)
{
    _parent->onProcessed(this, instruction, success, settlement);
}

void Overflow::onFinished(Queue *queue)
{
    auto found = _queues.find(queue->host().ascii());
    // the map may hold a newer queue for the host by now
    if (found != _queues.end() && found->second == queue) _queues.erase(found);
}

void Overflow::onRequeued(Queue *, std::function<void()> reject) { _parent->onRequeued(this, std::move(reject)); }

void Overflow::onDestructed(Queue *queue)
{
    _live.erase(queue);
    if (queue->removed()) _known.erase(queue->name());
    if (--_count == 0) _parent->onUnused(this);
}
