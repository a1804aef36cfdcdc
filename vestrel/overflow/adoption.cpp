#include "vestrel/overflow/adoption.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <ev.h>

#include "amqp/channel/flags.h"
#include "browse/client/operation.h"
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

// the text of a listed member, or empty
std::string_view text(const Value &value)
{
    return value.type() == Type::String ? std::string_view(value.c_str(), value.size()) : std::string_view();
}

// a quorum queue the listing shows without a leader among its online members: a consume ends the connection
bool leaderless(const Zorvane::Rabbit::Rest::Queue &element)
{
    Value leader = element["leader"];
    Value online = element["online"];
    if (leader.type() == Type::String && leader.size() == 0) return true;
    if (online.type() != Type::Array) return false;
    if (leader.type() != Type::String) return true;
    for (size_t i = 0; i < online.size(); ++i)
        if (text(online.element(i)) == text(leader)) return false;
    return true;
}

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

// an overflow queue the listing shows with neither a dead-letter exchange of
// its own nor one of a policy: what vestrel rejects without requeue there is
// dropped by RabbitMQ. A listing that does not show its policy yet (a queue
// just made) tells nothing.
bool unkept(const Zorvane::Rabbit::Rest::Queue &element)
{
    Value arguments = element["arguments"];
    if (arguments.type() != Type::Object || arguments[QueueName::hostArgument].isNull()) return false;
    Value policy = element["effective_policy_definition"];
    return arguments["x-dead-letter-exchange"].isNull() && policy.type() == Type::Object &&
           policy["dead-letter-exchange"].isNull();
}

// told at start: queues made before overflow queues dead-lettered to the main queue, with no policy that does
void tellUnkept(const Zorvane::Rabbit::Rest::Queues &queues)
{
    size_t count = 0;
    for (size_t i = 0; i < queues.size(); ++i) count += unkept(queues[i]) ? 1 : 0;
    if (count == 0) return;
    global::log.proxy(global::warning)
        << "Overflow queues without a dead-letter exchange: " << count
        << "; an instruction whose body vestrel can never receive is dropped by RabbitMQ there: give them one by "
           "a policy (to the main queue, as new ones have)"
        << std::endl;
}

}

Adoption::Adoption(Zorvane::Event::Loop *loop, Parent *parent) : _loop(loop), _parent(parent), _retry(this, firstRetry)
{}

Adoption::~Adoption()
{
    // the request in flight is aborted, its error heard now and ignored: destroying the client would
    // only cancel it, and tell its handler from a later turn of the loop, when this is gone. The record
    // and the probe tell what they still wait for, which must not reach the queues
    _destroying = true;
    _retry.stop();
    _again.stop();
    _more.stop();
    _claimRetry.stop();
    _heldLong.stop();
    if (Zorvane::Browse::Operation *operation = std::exchange(_listing.operation, nullptr)) operation->abort();
    _client.reset();
    _record.reset();
    _probe.reset();
}

void Adoption::period(double seconds) { _period = std::max(seconds, shortestPeriod); }

void Adoption::probes(const AMQP::Address &address) { _probe = std::make_unique<Probe>(_loop, address); }

void Adoption::load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost)
{
    _client = std::move(client);
    _vhost = std::move(vhost);
    if (!_recordName.empty() && !_record) {
        _record = std::make_unique<Record>(_loop, *_recordAddress, _recordName, static_cast<Record::Parent *>(this));
        _record->open();
    }
    request();
}

void Adoption::onError(const char *message)
{
    if (_destroying) return;
    global::log.proxy(global::warning) << "Error loading queues: " << Zorvane::Browse::LogText(message) << std::endl;
    if (_stopping) return;
    // asked again for only the members adoption reads: the whole listing of a
    // virtual host of more than some 13,000 queues (about 73 values each) is beyond the
    // million values the JSON reader takes, the narrow one of some 200,000
    _narrow = true;
    _listingFailed = true;
    askAgain();
    // shared by the instances as they are counted now: a start's first failed listing comes before
    // any count, and taking all for a lone instance would leave the others idle
    countInstances([this] { takeUp(); });
}

void Adoption::onReceived(const Zorvane::Rabbit::Rest::Queues &queues)
{
    // queues adopted now would consume while the service winds down
    if (_stopping || _destroying) return;
    // the first listing is the whole one
    if (!_narrow) tellUnkept(queues);
    // the listing tells what is overdue: a take-up from the record would see it so too soon
    _again.stop();
    _listingFailed = false;
    know(queues);
    // what the listing confirms is named on the record for a run that finds the management API off
    recordKnown();
    std::string reason;
    size_t unmade = adoptShare(queues, reason);
    refuseForeign();
    // what is left behind from now on (an instance that ends, a queue whose
    // consumer the broker still counted) is taken by a later listing: only
    // the members adoption reads are asked for
    _narrow = true;
    if (unmade == 0) {
        _wait.reset();
        return schedule(_period);
    }
    // no channel for them now (the broker's channel limit): they are adopted
    // once the queues that hold channels have drained, not left to the next start
    global::log.proxy(global::warning) << "Unable to adopt " << unmade << " overflow queue(s), "
                                       << Zorvane::Browse::LogText(reason) << ": the queues are listed again"
                                       << std::endl;
    askAgain();
}

void Adoption::request()
{
    if (_stopping) return;
    countInstances({});
    // one listing at a time: the one in flight reports within the client's time limit and asks for the next
    if (!_client || _listing.operation) return;
    if (_narrow)
        _listing.operation =
            _client->queues(_vhost.c_str(), {"name", "consumers", "arguments", "leader", "online"}, &_listing);
    else _listing.operation = _client->queues(_vhost.c_str(), &_listing);
}

void Adoption::onExpired(Zorvane::Event::TimerWatcher *watcher)
{
    if (watcher == &_claimRetry) return onClaimRetry();
    if (watcher == &_more) return takeUp();
    if (watcher == &_heldLong) return onHeldLong();
    if (watcher != &_again) return onExpired();
    if (_stopping || _destroying) return;
    countInstances([this] { takeUp(); });
}

void Adoption::onExpired()
{
    // only what is known to be a queue still: a flood of the stream is not written again
    if (_record) _record->refresh([this](const std::string &name) { return _known.count(name) != 0; });
    request();
}

void Adoption::onCaughtUp()
{
    if (_stopping || _destroying) return;
    recordKnown();
    // what the record names and nobody holds is taken up at once, whether or not a listing comes
    countInstances([this] { takeUp(); });
}

void Adoption::recordKnown()
{
    // the record read to its end is the one every later run reads: what is not on it is written, as
    // a new stream (one deleted by hand, perhaps while no instance ran) names nothing of what exists
    if (!_record || !_record->caughtUp()) return;
    std::map<std::string, std::string> known = _known;
    for (Queue *queue : _parent->live())
        if (!queue->removed()) known.emplace(queue->name(), queue->host().ascii());
    // within what an instance keeps of the record: a name let go for the bound would be written at
    // every listing
    size_t room = Record::mostKept > _record->kept() ? Record::mostKept - _record->kept() : 0;
    for (const auto &[name, host] : known) {
        // one of another form the record passes over on reading
        if (_record->names().count(name) || !QueueName::ownForm(name)) continue;
        size_t bytes = name.size() + host.size() + Record::entryBytes;
        if (bytes > room) break;
        room -= bytes;
        _record->add(name, host);
    }
}

void Adoption::countInstances(std::function<void()> then)
{
    if (_main.empty() || !_record) {
        if (then) then();
        return;
    }
    // the queue's own count, this instance's consumer among them, also while the management API hangs;
    // asked on the record's connection: nothing but the main consumer's work goes over the service's.
    // The instances' queue counts those whose subscription the memory ceiling holds off too, and an
    // instance without one (an earlier version) counts among the main queue's consumers
    _record->consumers(_main, [this, then](std::optional<uint32_t> consumers) {
        if (_destroying) return;
        _record->consumers(_presence, [this, then, consumers](std::optional<uint32_t> present) {
            if (_destroying) return;
            // none to be had: the last count stands
            if (consumers || present) _instances = std::max<size_t>({consumers.value_or(0), present.value_or(0), 1});
            if (then) then();
        });
    });
}

std::map<std::string, std::string> Adoption::known() const
{
    std::map<std::string, std::string> known = _known;
    // a record read in part is no view of the backlog: the share would be taken of a part of it, and a
    // name retired further on taken up
    if (_record && _record->caughtUp())
        for (const auto &[name, entry] : _record->names())
            if (!entry.host.empty()) known.emplace(name, entry.host);
    return known;
}

size_t Adoption::fair(size_t queues, size_t instances)
{
    instances = std::max<size_t>(instances, 1);
    return (queues + instances - 1) / instances;
}

void Adoption::takeUp()
{
    if (_stopping || _destroying) return;
    std::set<std::string> held = this->held();
    std::map<std::string, std::string> known = this->known();
    counted(_instances);
    if (heldBack()) return;
    // what was given back counts in the share, taken or not
    size_t fair = _fair = this->fair(known.size(), _counted);
    size_t consuming = this->consuming();
    size_t share = fair > consuming ? fair - consuming : 0;
    std::vector<Abandoned> found;
    for (const auto &[name, host] : known) {
        bool listed = _known.count(name) != 0;
        if (_foreign.count(name)) {
            refuse(name, "the listing shows it without the argument");
            continue;
        }
        // the record alone names it: only a listing can confirm its argument, so it waits for one unless
        // the listing fails
        if (!listed && !_listingFailed) continue;
        bool claimed = _claims.count(QueueName::claim(name)) != 0;
        if (held.count(name) || _refused.count(name) || blocked(name) || leftToOthers(name, claimed)) continue;
        found.push_back(Abandoned{host, name, listed, listed ? 0 : seen(name)});
    }
    std::string reason;
    // the last listing's claims: what another was taking then is not overdue
    takeShare(found, share, _claims, reason);
    tellRefused();
    tellMissing();
    // left to the others for now: taken as overdue at the next round if nobody took them, also while
    // the listing hangs
    if (!_passed.empty() && _record) {
        _again.stop();
        _again.start(_loop->loop());
    }
}

void Adoption::askAgain() { schedule(_wait.take()); }

void Adoption::schedule(double seconds)
{
    _retry.stop();
    _retry.delay(seconds);
    _retry.start(_loop->loop());
}

size_t Adoption::adoptShare(const Zorvane::Rabbit::Rest::Queues &queues, std::string &reason)
{
    std::vector<Abandoned> found;
    std::set<std::string> held = this->held();
    _claims = claims(queues);
    const std::set<std::string> &claimed = _claims;
    size_t given = 0;
    for (size_t i = 0; i < queues.size(); ++i) {
        // in use, another program's, or unusable: left alone
        std::optional<Abandoned> queue = abandoned(queues[i], claimed, held);
        if (!queue) continue;
        // left to the others for now, and counted in the share as this instance's
        if (leftToOthers(queue->name, claimed.count(QueueName::claim(queue->name)) != 0)) ++given;
        else found.push_back(std::move(*queue));
    }
    // taken by the others, or gone: nothing more to leave to them
    double now = ev_now(_loop->loop());
    std::erase_if(_givenBack, [&](const auto &entry) { return entry.second.until <= now; });
    size_t fair = 0, instances = 0;
    size_t share = this->share(queues, found.size() + given, held, fair, instances);
    counted(instances);
    _fair = fair;
    // at the ceiling with others running nothing is taken; the surplus still goes back
    size_t unmade = 0;
    if (heldBack()) _tookOverdue = false;
    else unmade = takeShare(found, share, claimed, reason);
    // what was just taken as overdue is not given back in the same breath
    if (!_tookOverdue) giveBack(fair);
    return unmade;
}

size_t Adoption::takeShare(std::vector<Abandoned> &found, size_t share, const std::set<std::string> &claims,
                           std::string &reason)
{
    // left at the last round, and nobody is taking it now (its claim is not listed)
    auto overdue = [&](const Abandoned &queue) {
        return _passed.count(queue.name) && !claims.count(QueueName::claim(queue.name));
    };
    // instances that list at the same moment take different ones first; the overdue go before the rest,
    // and what the record alone names after the rest, its newest first: a name written after a flood of
    // them is not left behind it
    std::shuffle(found.begin(), found.end(), _random);
    auto rest = std::stable_partition(found.begin(), found.end(), overdue);
    std::stable_sort(rest, found.end(), [](const Abandoned &a, const Abandoned &b) {
        return a.listed != b.listed ? a.listed : a.seen > b.seen;
    });
    std::set<std::string> passed;
    size_t unmade = 0, taken = 0;
    size_t undecided = this->undecided();
    _tookOverdue = false;
    for (const Abandoned &queue : found) {
        if (!overdue(queue) && taken >= share) {
            passed.insert(queue.name);
            continue;
        }
        // the rest once those under way are decided
        if (undecided >= mostUndecided) {
            _more.stop();
            _more.start(_loop->loop());
            break;
        }
        try {
            bool late = overdue(queue);
            if (!adopt(queue)) continue;
            ++taken;
            ++undecided;
            // one given back that nobody took stays: the instance count was a ghost's. Kept only once its
            // object exists, whose end lets it go: one that could not be made is as any other at a later try
            if (late) {
                _keep.insert(queue.name);
                _tookOverdue = true;
            }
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

size_t Adoption::share(const Zorvane::Rabbit::Rest::Queues &queues, size_t abandoned, const std::set<std::string> &held,
                       size_t &fair, size_t &instances) const
{
    // counted over AMQP, this instance among them: a listing may not count its consumer yet
    size_t overflow = abandoned + held.size();
    instances = _instances;
    for (size_t i = 0; i < queues.size(); ++i) {
        const Zorvane::Rabbit::Rest::Queue &element = queues[i];
        std::string_view name = text(element["name"]);
        if (!_main.empty() && (_main == name || _presence == name)) {
            int64_t consumers = element["consumers"].type() == Type::Int ? element["consumers"].numeric() : 0;
            instances = std::max<size_t>(instances, consumers > 0 ? static_cast<size_t>(consumers) : 0);
        } else if (element["arguments"].type() == Type::Object && hasConsumers(element["consumers"]) &&
                   !element["arguments"][QueueName::hostArgument].isNull() && !held.count(std::string(name)))
            // another instance's; this run's own are counted once, listed or not yet
            ++overflow;
    }
    fair = this->fair(overflow, instances);
    // those this run still winds down count in the whole, not in what it consumes
    size_t consuming = this->consuming();
    return fair > consuming ? fair - consuming : 0;
}

size_t Adoption::consuming() const
{
    return static_cast<size_t>(std::count_if(_parent->live().begin(), _parent->live().end(),
                                             [](const Queue *queue) { return queue->consuming(); }));
}

void Adoption::counted(size_t instances)
{
    _counted = std::max<size_t>(instances, 1);
    // fewer now than at the count that proved wrong: a later rise may be real
    if (_counted < _wrongCount) _wrongCount = 0;
}

void Adoption::giveBack(size_t fair)
{
    // at a count at which what went back stayed unclaimed, more would only come back again
    size_t consuming = this->consuming();
    if (_counted <= _wrongCount || consuming <= fair) return;
    size_t surplus = consuming - fair, given = 0;
    // copied: a queue told to stop may end at once
    std::set<Queue *> movable = _movable;
    for (Queue *queue : movable) {
        if (given == surplus) break;
        if (!_parent->live().count(queue) || !queue->consuming() || _keep.count(queue->name())) continue;
        ++given;
        letGo(queue);
    }
    if (given != 0)
        global::log.proxy(global::info) << "Overflow queues given back to the other instances: " << given << std::endl;
}

bool Adoption::heldBack() const
{
    // a queue taken now would only wait, while another instance could consume it; alone, it waits here as well
    // as anywhere, and is consumed as soon as room frees
    return _held && _counted > 1;
}

void Adoption::letGo(Queue *queue)
{
    // left to the others from the end of the object on: until then it holds the claim
    _givenBack[queue->name()] = Given{HUGE_VAL, _counted};
    // it stays on the broker with its messages, and its claim goes with the object
    queue->stop();
}

void Adoption::hold(bool full)
{
    if (full == _held) return;
    _held = full;
    _heldLong.stop();
    if (!full || _stopping || _destroying) return;
    _heldLong.delay(std::min(_period, longestHeld));
    _heldLong.start(_loop->loop());
}

void Adoption::onHeldLong()
{
    if (!_held || _stopping || _destroying) return;
    // asked again at each period while the ceiling stays full: others may come, and queues be made
    _heldLong.delay(std::min(_period, longestHeld));
    _heldLong.start(_loop->loop());
    countInstances([this] {
        if (_held && !_stopping) giveBackHeld();
    });
}

void Adoption::giveBackHeld()
{
    // only on the count just made over AMQP (the record's connection asks): a listing's may be a period old
    if (!_record) return;
    counted(_instances);
    // alone, nobody else would take them; at a count at which what went back stayed unclaimed, they
    // would only come back again
    if (_counted <= 1 || _counted <= _wrongCount) return;
    size_t given = 0;
    // copied: a queue told to stop may end at once
    std::set<Queue *> live = _parent->live();
    for (Queue *queue : live) {
        // held off, finished or not: a finished queue is still consumed until it is drained
        bool held = _parent->live().count(queue) && queue->phase() == Queue::Phase::held;
        if (!held || _keep.count(queue->name())) continue;
        ++given;
        letGo(queue);
    }
    if (given != 0)
        global::log.proxy(global::info) << "Overflow queues given back to the other instances at the memory ceiling: "
                                        << given << std::endl;
}

bool Adoption::leftToOthers(const std::string &name, bool claimed)
{
    auto found = _givenBack.find(name);
    if (found == _givenBack.end()) return false;
    if (claimed || found->second.until > ev_now(_loop->loop())) return true;
    // nobody took it in all that time: taken back as overdue, and the count it went at was a ghost's
    _wrongCount = std::max(_wrongCount, found->second.instances);
    _passed.insert(name);
    _givenBack.erase(found);
    return false;
}

void Adoption::retryClaim(Queue *queue)
{
    auto found = _claimRetries.find(queue->name());
    if (!queue->claimHeld() || _stopping || _destroying) {
        // adopted after all, gone, or no longer wanted
        if (found != _claimRetries.end()) _claimRetries.erase(found);
        return;
    }
    double wait = found == _claimRetries.end() ? firstClaimRetry : found->second.wait * 2;
    // beyond the period the listings tell as soon
    if (wait > _period) {
        if (found != _claimRetries.end()) _claimRetries.erase(found);
        return;
    }
    _claimRetries[queue->name()] = ClaimRetry{queue->host().ascii(), wait, ev_now(_loop->loop()) + wait};
    armClaimRetry();
}

void Adoption::armClaimRetry()
{
    double next = HUGE_VAL;
    for (const auto &entry : _claimRetries) next = std::min(next, entry.second.due);
    _claimRetry.stop();
    if (next == HUGE_VAL) return;
    _claimRetry.delay(std::max(next - ev_now(_loop->loop()), 0.));
    _claimRetry.start(_loop->loop());
}

void Adoption::onClaimRetry()
{
    if (_stopping || _destroying) return;
    double now = ev_now(_loop->loop());
    std::set<std::string> held = this->held();
    size_t consuming = this->consuming();
    size_t room = _fair > consuming ? _fair - consuming : 0;
    for (auto entry = _claimRetries.begin(); entry != _claimRetries.end();) {
        if (entry->second.due > now) {
            ++entry;
            continue;
        }
        // taken meanwhile, by this run or with the share full: the listings tell from now on
        bool wanted = room != 0 && !heldBack() && !held.count(entry->first) && !blocked(entry->first);
        if (wanted && tryClaim(entry->first, entry->second)) {
            --room;
            ++entry;
        } else entry = _claimRetries.erase(entry);
    }
    armClaimRetry();
}

bool Adoption::tryClaim(const std::string &name, ClaimRetry &retry)
{
    // a try under way has no time: its end sets the next
    retry.due = HUGE_VAL;
    try {
        return adopt(Abandoned{retry.host, name, true});
    } catch (const std::exception &) {
        // no channel now: the next listing tells
        return false;
    }
}

void Adoption::know(const Zorvane::Rabbit::Rest::Queues &queues)
{
    std::map<std::string, std::string> known;
    std::set<std::string> foreign;
    for (Queue *queue : _parent->live()) known.emplace(queue->name(), queue->host().ascii());
    for (size_t i = 0; i < queues.size(); ++i) {
        // another program's queue is none, even under a name of the form
        if (std::optional<Abandoned> queue = listed(queues[i])) known.emplace(std::move(queue->name), queue->host);
        else if (std::string_view name = text(queues[i]["name"]); QueueName::ownForm(name)) foreign.emplace(name);
    }
    _known = std::move(known);
    _foreign = std::move(foreign);
}

std::optional<Adoption::Abandoned> Adoption::listed(const Zorvane::Rabbit::Rest::Queue &listed)
{
    Value arguments = listed["arguments"];
    Value hostname = arguments.type() == Type::Object ? arguments[QueueName::hostArgument] : Value();
    Value name = listed["name"];
    if (hostname.isNull() || name.type() != Type::String) return std::nullopt;
    std::string host =
        hostname.type() == Type::String ? std::string(hostname.c_str(), hostname.size()) : hostname.json();
    return Abandoned{std::move(host), std::string(name.c_str(), name.size()), true};
}

std::set<std::string> Adoption::held() const
{
    std::set<std::string> held;
    for (Queue *queue : _parent->live()) held.insert(queue->name());
    return held;
}

std::optional<Adoption::Abandoned> Adoption::abandoned(const Zorvane::Rabbit::Rest::Queue &element,
                                                       const std::set<std::string> &claims,
                                                       const std::set<std::string> &held) const
{
    std::optional<Abandoned> listed = this->listed(element);
    if (!listed) return std::nullopt;
    const Abandoned &queue = *listed;
    // a consumer counted without its claim is no running instance's: a
    // quorum queue keeps counting, and holding deliveries for, a consumer
    // whose connection went with a node that froze; the claim decides
    if (hasConsumers(element["consumers"]) && claims.count(QueueName::claim(queue.name))) return std::nullopt;
    // a queue this run made may be listed before it has a consumer
    if (held.count(queue.name)) return std::nullopt;
    if (leaderless(element)) {
        global::log.proxy(global::warning) << "Overflow queue " << Zorvane::Browse::LogText(queue.name)
                                           << " has no leader; it is passed over" << std::endl;
        return std::nullopt;
    }
    if (blocked(queue.name)) return std::nullopt;
    return listed;
}

std::set<std::string> Adoption::claims(const Zorvane::Rabbit::Rest::Queues &queues)
{
    std::set<std::string> claims;
    for (size_t i = 0; i < queues.size(); ++i) {
        Value name = queues[i]["name"];
        if (name.type() != Type::String) continue;
        std::string_view text(name.c_str(), name.size());
        if (QueueName::isClaim(text)) claims.emplace(text);
    }
    return claims;
}

bool Adoption::adopt(const Abandoned &abandoned)
{
    const char *fault = nullptr;
    Zorvane::Dns::Hostname host(abandoned.host.c_str(), false, fault);
    // converted once: a record's host that is no name is not tried again at every take-up
    if (fault != nullptr && !abandoned.listed) refuse(abandoned.name, "its host is no name");
    if (fault != nullptr) return false;
    // the record is anyone's to write: a queue it alone names is taken only under the host's own name
    if (!abandoned.listed && !QueueName::ownName(abandoned.name, host.unicode())) {
        refuse(abandoned.name, "its name is not the host's");
        return false;
    }
    // at the prefetch of the host's instructions without a limit of their own, until the first delivery tells
    Queue *queue = _parent->adopt(host, abandoned.name);
    // its claim was held at an earlier try: told then; one the record alone names is told as one of many
    if (_claimRetries.count(abandoned.name) || !abandoned.listed) queue->quiet();
    if (_counted <= 1) _movable.insert(queue);
    _known.emplace(abandoned.name, host.ascii());
    // a queue known from a listing only is named on the record from now on
    if (_record && !_record->names().count(abandoned.name)) _record->add(abandoned.name, host.ascii());
    // mapped with its first delivery, once it is sure to be this instance's:
    // until then another running instance may hold its claim
    return true;
}

void Adoption::refuse(const std::string &name, const char *reason)
{
    // bounded by what the record and the listing keep
    if (!_refused.insert(name).second) return;
    if (_refusedNew++ == 0) _refusedFirst = name + " (" + reason + ")";
}

void Adoption::tellMissing()
{
    if (_missing == 0) return;
    global::log.proxy(global::info) << "Overflow record named " << _missing
                                    << " queue(s) that no longer exist: they are forgotten" << std::endl;
    _missing = 0;
}

void Adoption::tellRefused()
{
    // one line however many a flood of the record names
    if (_refusedNew == 0) return;
    global::log.proxy(global::warning) << "Overflow record names " << _refusedNew
                                       << " queue(s) that are no overflow queues of this service, as "
                                       << Zorvane::Browse::LogText(_refusedFirst) << ": they are passed over"
                                       << std::endl;
    _refusedNew = 0;
    _refusedFirst.clear();
}

void Adoption::block(const std::string &name, const std::string &host)
{
    Block &entry = _blocked[name];
    if (_record) {
        auto found = _record->names().find(name);
        if (found != _record->names().end()) entry.ends = std::max(entry.ends, found->second.ends);
    }
    ++entry.ends;
    double wait = firstBlock;
    for (unsigned i = 1; i < entry.ends && wait < lastBlock; ++i) wait *= 2;
    wait = std::min(wait, lastBlock);
    entry.until = ev_now(_loop->loop()) + wait;
    global::log.proxy(global::warning) << "Overflow queue " << Zorvane::Browse::LogText(name)
                                       << " ended a connection when consumed; it is not adopted for " << wait << " s"
                                       << std::endl;
    if (_record) _record->block(name, host, entry.until, entry.ends);
}

bool Adoption::blocked(const std::string &name) const
{
    double now = ev_now(_loop->loop());
    auto found = _blocked.find(name);
    if (found != _blocked.end() && found->second.until > now) return true;
    if (!_record) return false;
    auto recorded = _record->names().find(name);
    return recorded != _record->names().end() && recorded->second.blockedUntil > now;
}

uint64_t Adoption::token(Queue *queue)
{
    auto found = _tokens.find(queue);
    if (found != _tokens.end()) return found->second;
    return _tokens[queue] = ++_lastToken;
}

bool Adoption::valid(Queue *queue, uint64_t token) const
{
    auto found = _tokens.find(queue);
    return found != _tokens.end() && found->second == token;
}

void Adoption::made(Queue *queue)
{
    _known.emplace(queue->name(), queue->host().ascii());
    if (!_record) return;
    queue->awaitRecord();
    uint64_t token = this->token(queue);
    // told from a later turn of the loop at the earliest
    _record->add(queue->name(), queue->host().ascii(), [this, queue, token](bool recorded) {
        if (!_destroying && valid(queue, token)) queue->recorded(recorded);
    });
}

void Adoption::stop(bool last)
{
    _stopping = true;
    _retry.stop();
    _again.stop();
    _more.stop();
    _claimRetry.stop();
    _heldLong.stop();
    _claimRetries.clear();
    // the last queue is gone: the record has nothing more to say, and the connection closes next
    if (last && _record) _record->close();
}

void Adoption::uncertain(Queue *queue)
{
    if (!_probe) return queue->probed(true, std::string());
    uint64_t token = this->token(queue);
    std::string name = queue->name(), host = queue->host().ascii();
    _probe->ask(name, [this, queue, token, name, host](Probe::Answer answer, const std::string &message) {
        if (_destroying) return;
        // blamed whether or not the object still waits
        if (answer == Probe::Answer::ended) block(name, host);
        if (!valid(queue, token)) return;
        if (answer == Probe::Answer::live) return queue->probed(true, std::string());
        queue->probed(false, answer == Probe::Answer::ended ? "its consume ended a connection: " + message : message);
    });
}

void Adoption::ended(Queue *queue)
{
    _tokens.erase(queue);
    _movable.erase(queue);
    _keep.erase(queue->name());
    // given back: the others have their chance from now on, as the claim goes with the object
    auto given = _givenBack.find(queue->name());
    if (given != _givenBack.end() && queue->removed()) _givenBack.erase(given);
    else if (given != _givenBack.end() && given->second.until == HUGE_VAL)
        given->second.until = ev_now(_loop->loop()) + givenBackPeriods * _period;
    retryClaim(queue);
    // gone from the broker: no run needs its name any more
    if (queue->removed() && _record) {
        // missing when it was to be adopted
        if (queue->adopting()) ++_missing;
        _record->retire(queue->name());
        // missing: not taken up again before the retirement is read back
        _record->drop(queue->name());
    }
    if (queue->removed()) _known.erase(queue->name());
}

size_t Adoption::undecided() const
{
    const std::set<Queue *> &live = _parent->live();
    return static_cast<size_t>(
        std::count_if(live.begin(), live.end(), [](const Queue *queue) { return queue->adopting(); }));
}

uint64_t Adoption::seen(const std::string &name) const
{
    if (!_record) return 0;
    auto found = _record->names().find(name);
    return found == _record->names().end() ? 0 : found->second.seen;
}

void Adoption::refuseForeign()
{
    // what the record names that the listing shows without the argument: told now, not at the next take-up
    if (_record && _record->caughtUp())
        for (const std::string &name : _foreign)
            if (_record->names().count(name)) refuse(name, "the listing shows it without the argument");
    tellRefused();
}
