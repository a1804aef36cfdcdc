#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <strings.h>

#include "amqp/transport/tcp_connection.h"
#include "event/handlers.h"
#include "event/timer_watcher.h"
#include "rabbit/rest/client.h"
#include "rabbit/rest/element.h"
#include "rabbit/rest/handler.h"
#include "resolver/names/hostname.h"
#include "vestrel/instruction.h"
#include "vestrel/instruction_reader.h"
#include "vestrel/probe.h"
#include "vestrel/queue.h"
#include "vestrel/record.h"

namespace Zorvane::Event {
class Loop;
}

/**
 *  The figures of the metrics over all mapped queues: their deliveries
 *  active and their instructions waiting to be parked.
 */
class Counters
{
public:
    uint64_t active = 0;
    uint64_t waiting = 0;

    virtual ~Counters() = default;

    void add(const Queue &queue)
    {
        active += queue.active();
        waiting += queue.waiting();
    }
};

/**
 *  The overflow queues of the service: the live queue of each host (host
 *  names compared without regard to case), the count of queue objects that
 *  exist, and the counters the queues keep for the metrics. At start, and
 *  then once a period while it runs, it adopts the queues left behind (by
 *  an earlier run, or by another instance that ended), as the management
 *  API lists them: queues with the argument "vestrel-hostname" and no
 *  consumer, whose claim (see Queue) no running instance holds. An adopted
 *  queue is consumed at its host's prefetch: 1.5 times the connection limit
 *  of its instructions, the default one until its first delivery tells.
 *  A failed listing is logged ("Error loading queues: ...") and asked for
 *  again, later each time, until a stop begins; meanwhile the queues it
 *  already knows of (the overflow queues of its last successful listing,
 *  in use or not, and its own) are taken up over AMQP alone, as adopted
 *  ones: the claim decides, so one that a running instance holds is left
 *  to it. The management API of a whole cluster can stop answering while
 *  one node is frozen; what was left behind is not held back for that.
 *  A listing's abandoned queues are shared among the running instances (the
 *  consumers of the main queue): an instance takes those up to its fair
 *  share of all overflow queues, less the ones it still consumes, in an
 *  order of its own, and leaves the rest to the others for one period; one
 *  still abandoned at its next listing, with no claim listed, it takes
 *  whatever its share. A queue whose claim is held (an instance that gave
 *  it back still settles what it took) is tried again after 1 s, 2 s, 4 s
 *  and so on up to the period, not only at the next listing. An instance
 *  that consumes more than its share when others come gives back the
 *  surplus among the queues it adopted while it counted itself alone, so
 *  that a queue that moved between running instances moves no more; it
 *  leaves those to the others for givenBackPeriods periods from the time
 *  it let them go, counting them in its share meanwhile, and takes back
 *  only those nobody took by then, for good: no more go back at that count.
 *
 *  Owned by the application, its parent, which must outlive it, as must the
 *  connection and the reader. Its destruction leaves the queues alone (they
 *  delete themselves), so the application stops them first and destroys the
 *  manager only once the last one told onUnused. Main loop only.
 */
class Overflow : public Zorvane::Rabbit::Rest::Handler,
                 public Queue::Parent,
                 private Zorvane::Event::TimerHandler,
                 private Record::Parent
{
public:
    /** Told of the instructions of overflow queues and of the end of the last queue; the application. */
    class Parent
    {
    public:
        /** an instruction consumed from an overflow queue: perform or postpone it, never divert it again */
        virtual void onReceived(Overflow *overflow, const std::shared_ptr<Instruction> &instruction) = 0;
        /** an attempt of such an instruction is over: publish its result, holding the settlement until confirmed */
        virtual void onProcessed(Overflow *overflow, const std::shared_ptr<const PublishedText> &instruction,
                                 bool success, const std::shared_ptr<Instruction::Settlement> &settlement) = 0;
        /** the last queue object is gone; during a stop the connection may close now */
        virtual void onUnused(Overflow *overflow) = 0;
        /** a delivery of an overflow queue is to be requeued: call reject, now or after a back-off */
        virtual void onRequeued(Overflow *overflow, std::function<void()> reject) = 0;

    protected:
        ~Parent() = default;
    };

    // orders host names as their ASCII forms without regard to case
    struct Less
    {
        bool operator()(const char *a, const char *b) const { return strcasecmp(a, b) < 0; }
    };

    /** the stream that names the overflow queues of a virtual host, for every instance that uses it */
    static constexpr const char *recordName = "vestrel overflow queues";

    /** the first wait before a failed listing is asked for again, and the longest */
    static constexpr double firstRetry = 1.;
    static constexpr double lastRetry = 60.;
    /** the default wait between two listings that adopt what was left behind */
    static constexpr double defaultPeriod = 30.;
    /**
     *  the wait before what the record names is taken up again after a
     *  take-up left some to the other instances: a listing may hang for as
     *  long as a node stays frozen
     */
    static constexpr double takeUpAgain = 10.;
    /**
     *  the periods for which queues given back are left to the other
     *  instances, from the time they were let go: taken back only when
     *  nobody took them in all that time
     */
    static constexpr unsigned givenBackPeriods = 4;
    /**
     *  the first wait before a queue whose claim another connection held
     *  (an instance giving it back that still settles what it took) is
     *  tried again; it doubles, and once beyond the period the listings
     *  take over
     */
    static constexpr double firstClaimRetry = 1.;

    /** how much more a host's queue may hand out than the host has connections */
    static constexpr double prefetchFactor = 1.5;
    /** the prefetch of a host whose instructions have this connection limit */
    static uint64_t hostPrefetch(uint64_t connections);

    Overflow(Zorvane::Event::Loop *loop, Parent *parent, AMQP::TcpConnection *connection, InstructionReader &reader);
    Overflow(const Overflow &) = delete;
    Overflow &operator=(const Overflow &) = delete;
    virtual ~Overflow();

    /**
     *  Takes the management client and asks it for the queues of the
     *  virtual host, to adopt those left behind.
     */
    void load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost);

    /** the connection limit of instructions that give none (adopted queues start at its prefetch) */
    void perhost(uint64_t connections) { _perhost = connections; }
    /** the main queue, whose consumers a listing counts as the running instances that share what is left behind */
    void mainQueue(std::string name) { _main = std::move(name); }
    /** the wait between two listings, at least a tenth of a second; the default is defaultPeriod */
    void period(double seconds);
    /**
     *  Keeps the names of the overflow queues on the broker, in the stream
     *  of that name, read from load on: a queue's name is recorded before
     *  anything is parked in it, and retired once it was deleted, so that
     *  a run that starts while the management API hangs or is absent finds
     *  what was left behind. It is read and written on a connection of its
     *  own to the address. Without it only the listings tell. Anyone may
     *  append to it: a name it alone gives is taken up only when it is its
     *  host's by the form this service names queues in, and the last
     *  listing did not show it without the host argument.
     */
    void record(std::string name, const AMQP::Address &address)
    {
        _recordName = std::move(name);
        _recordAddress = std::make_unique<AMQP::Address>(address);
    }
    /**
     *  Asks whether an adopted queue whose counts no leader confirmed has
     *  one on connections of their own to this address, not on the
     *  service's. Without it such a queue is consumed on the service's connection.
     */
    void probes(const AMQP::Address &address);

    /** the first wait before a queue whose consume ended a connection is adopted again; it doubles each time */
    static constexpr double firstBlock = 60.;
    static constexpr double lastBlock = 3600.;

    /**
     *  Parks the instruction in the queue of its URL's host, made when the
     *  host has none; the prefetch is 1.5 times the host's connection limit.
     *  Throws std::runtime_error when no channel can be opened for a new queue.
     */
    Queue &divert(const std::shared_ptr<Instruction> &instruction, uint64_t connections);

    /** the memory ceiling is full (true), or has room again (false): every queue is held off, or consumed */
    void hold(bool full);

    /**
     *  The orderly stop: no more listings or adoptions, and every queue
     *  object stops consuming and ends once its deliveries are settled;
     *  queues that still hold messages stay on the broker. Repeatable.
     *  True when no queue object is left (onUnused will not come then).
     */
    bool stop();
    bool stopping() const { return _stopping; }

    /** the mapped queue of the host, or null */
    Queue *find(const char *asciiHost) const;
    /** the messages the host's queue holds on the broker as it counts them; 0 without one */
    uint64_t messages(const char *asciiHost) const;

    /** the hosts with a live queue */
    size_t size() const { return _queues.size(); }
    /** the queue objects that exist, mapped or not */
    uint64_t count() const { return _count; }
    uint64_t consumed() const { return _consumed; }
    uint64_t published() const { return _published; }
    uint64_t acked() const { return _acked; }
    /** active deliveries and waiting instructions over the mapped queues */
    Counters counters() const;

    // Rest::Handler: the listing of queues failed, or arrived
    void onError(const char *message) override;
    using Zorvane::Rabbit::Rest::Handler::onReceived;
    void onReceived(const Zorvane::Rabbit::Rest::Queues &queues) override;

private:
    // Queue::Parent
    void onReceived(Queue *queue, const std::shared_ptr<Instruction> &instruction) override;
    void onFinished(Queue *queue) override;
    void onDestructed(Queue *queue) override;
    void onRequeued(Queue *queue, std::function<void()> reject) override;
    void onUncertain(Queue *queue) override;
    void onProcessed(Queue *queue, const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;

    // TimerHandler: asks for the listing again, takes up again, or tries held claims again
    void onExpired() override;
    void onExpired(Zorvane::Event::TimerWatcher *watcher) override;
    // Record::Parent: the record was read; what it names and nobody holds is taken up
    void onCaughtUp() override;
    // the probe's word on an uncertain queue
    void probed(Queue *queue, uint64_t token, Probe::Answer answer, const std::string &message);
    // a queue whose consume ended a connection is left alone until then
    bool blocked(const std::string &name) const;
    void block(const std::string &name, const std::string &host);
    // a token for a callback about the queue, valid while the queue lives
    uint64_t token(Queue *queue);
    bool valid(Queue *queue, uint64_t token) const;
    // the current number of running instances, as the main queue's consumers are counted over AMQP
    void countInstances(std::function<void()> then);
    void request();
    // asks for the listing again after the current wait, which then grows
    void askAgain();
    // asks for the listing again after the wait
    void schedule(double seconds);
    // a queue an earlier run left behind: the host it serves and its name
    // (the host as written: its name is converted only for a queue that is adopted, not for every one listed)
    struct Abandoned
    {
        std::string host;
        std::string name;
        // a listing showed it with the argument "vestrel-hostname": the broker's word that it is an
        // overflow queue. One the record alone names must have the form this service gives its queues' names
        bool listed = false;
    };
    // the listed queue when it is one to adopt (no consumer, or none that holds the queue's claim among
    // the claims listed), held: the names of this run's queue objects; nothing to skip it
    std::optional<Abandoned> abandoned(const Zorvane::Rabbit::Rest::Queue &listed, const std::set<std::string> &claims,
                                       const std::set<std::string> &held) const;
    // the names of this run's queue objects, once per listing or take-up
    std::set<std::string> held() const;
    // the names of the claims a listing shows
    static std::set<std::string> claims(const Zorvane::Rabbit::Rest::Queues &queues);
    // the listed queue when it is an overflow queue, in use or not; nothing otherwise
    static std::optional<Abandoned> listed(const Zorvane::Rabbit::Rest::Queue &listed);
    // a queue object for it; false for a host that is no name, or a queue the record alone names that
    // is not the host's; throws when none can be made (no channel)
    bool adopt(const Abandoned &abandoned);
    // a queue the record names that is no overflow queue of the host: passed over from now on
    void refuse(const std::string &name, const char *reason);
    // the names passed over since the last time, in one Warning
    void tellRefused();
    // the record was read anew (a stream declared again): the names of this run's queues are put back on it
    void recordLive();
    // the listing failed or the record was read: the queues known of that no object of
    // this run holds are adopted, up to this instance's share
    void takeUp();
    // the queues known of: the last listing's, this run's own and, once read to its end, the record's
    std::map<std::string, std::string> known() const;
    // the fair share of an instance among instances of that many queues
    static size_t fair(size_t queues, size_t instances);
    // this run's queue objects still consumed: those given back, drained or refused wind down and count no more
    size_t consuming() const;
    // the instances as counted now, for the share and the give-back
    void counted(size_t instances);
    // gives back queues adopted alone beyond the fair share
    void giveBack(size_t fair);
    // whether the queue was given back and is still left to the others (claimed: one of them is taking it);
    // once its time is up it is overdue, and the count it was given back at proved wrong
    bool leftToOthers(const std::string &name, bool claimed);
    // a queue to adopt whose claim another connection held is tried again after a wait that doubles
    void retryClaim(Queue *queue);
    void onClaimRetry();
    void armClaimRetry();
    struct ClaimRetry;
    // adopts the queue once more; false when no object could be made
    bool tryClaim(const std::string &name, ClaimRetry &retry);
    // remembers the overflow queues of a listing, and keeps this run's own
    void know(const Zorvane::Rabbit::Rest::Queues &queues);
    // how many of the listing's abandoned queues this instance takes now beside the overdue ones
    // fair: the fair share of all the overflow queues
    // instances: the running instances as the listing and the last count tell
    size_t share(const Zorvane::Rabbit::Rest::Queues &queues, size_t abandoned, const std::set<std::string> &held,
                 size_t &fair, size_t &instances) const;
    // adopts the found queues, the overdue ones first and beyond the share; the number it could not make.
    // claims: those a listing shows; an overdue queue whose claim is among them is being taken by another
    size_t takeShare(std::vector<Abandoned> &found, size_t share, const std::set<std::string> &claims,
                     std::string &reason);
    // adopts the listing's abandoned queues, the overdue ones and this instance's share
    // of the others; the number it could not make, with the last reason
    size_t adoptShare(const Zorvane::Rabbit::Rest::Queues &queues, std::string &reason);

    // hears the listing asked for: a request the client runs on after the manager is gone would report
    // to it, so the manager aborts the one in flight when it goes; listings handed to the manager
    // directly leave it alone
    class Listing : public Zorvane::Rabbit::Rest::Handler
    {
    public:
        explicit Listing(Overflow *overflow) : _overflow(overflow) {}
        Listing(const Listing &) = delete;
        Listing &operator=(const Listing &) = delete;
        virtual ~Listing() = default;

        // the request in flight, null once it has reported
        Zorvane::Browse::Operation *operation = nullptr;

        using Zorvane::Rabbit::Rest::Handler::onReceived;
        void onError(const char *message) override
        {
            operation = nullptr;
            _overflow->onError(message);
        }
        void onReceived(const Zorvane::Rabbit::Rest::Queues &queues) override
        {
            operation = nullptr;
            _overflow->onReceived(queues);
        }

    private:
        Overflow *_overflow;
    };

    Zorvane::Event::Loop *_loop;
    // keyed by the host held by the queue itself, so the key lives as long as the entry
    std::map<const char *, Queue *, Less> _queues;
    // every queue object that exists, mapped or not
    std::set<Queue *> _live;
    // the overflow queues known of, by name, with their host's text: those of the
    // last successful listing and this run's own, until deleted by this run
    std::map<std::string, std::string> _known;
    // the queues of the last successful listing that have the form of an overflow queue's name but are
    // none (no argument "vestrel-hostname"): another program's, whatever the record says
    std::set<std::string> _foreign;
    // the names the record gives that were passed over; those new since the last Warning, and the first of them
    std::set<std::string> _refused;
    size_t _refusedNew = 0;
    std::string _refusedFirst;
    // the abandoned queues the last listing left to the other instances: taken if still abandoned at the next
    std::set<std::string> _passed;
    // the claims the last successful listing showed
    std::set<std::string> _claims;
    std::string _main;
    // the order in which a listing's abandoned queues are taken
    std::minstd_rand _random{std::random_device{}()};
    uint64_t _count = 0;
    Parent *_parent;
    AMQP::TcpConnection *_connection;
    InstructionReader &_reader;
    uint64_t _consumed = 0;
    uint64_t _published = 0;
    uint64_t _acked = 0;
    std::unique_ptr<Zorvane::Rabbit::Rest::Client> _client;
    Listing _listing{this};
    std::string _recordName;
    std::unique_ptr<AMQP::Address> _recordAddress;
    std::unique_ptr<Record> _record;
    std::unique_ptr<Probe> _probe;
    // the queues whose consume ended a connection: not adopted before the time, and how often
    struct Block
    {
        double until = 0;
        unsigned ends = 0;
    };
    std::map<std::string, Block> _blocked;
    // the callbacks about a queue that may outlive it: valid while the token is the queue's
    std::map<Queue *, uint64_t> _tokens;
    uint64_t _lastToken = 0;
    // the main queue's consumers as last counted over AMQP (this instance among them)
    size_t _instances = 1;
    // the queues given back to the others: not taken back before until (never while the object that
    // gave it back still settles what it took), and the instances counted when it went
    struct Given
    {
        double until = 0;
        size_t instances = 0;
    };
    std::map<std::string, Given> _givenBack;
    // taken back as overdue: kept from now on
    std::set<std::string> _keep;
    // the adopted queues taken while this instance counted itself alone: the only ones it gives back, so
    // that a queue that moved between running instances stays where it went
    std::set<Queue *> _movable;
    // the most instances at which queues given back stayed unclaimed: no give-back at a count so wrong
    size_t _wrongCount = 0;
    // the instances counted at the last listing or take-up, and this instance's fair share then
    size_t _counted = 1;
    size_t _fair = 0;
    // queues to adopt whose claim another connection held: their host, the wait before the next try
    // (doubled at each), and its time (none while a try is under way); bounded by the queues known of
    struct ClaimRetry
    {
        std::string host;
        double wait = 0;
        double due = 0;
    };
    std::map<std::string, ClaimRetry> _claimRetries;
    Zorvane::Event::TimerWatcher _claimRetry{this, firstClaimRetry};
    std::string _vhost;
    Zorvane::Event::TimerWatcher _retry;
    // takes up again what the record names, while some were left to the others
    Zorvane::Event::TimerWatcher _again{this, takeUpAgain};
    // the last take-up took queues left over from the one before, beyond the share
    bool _tookOverdue = false;
    double _wait = firstRetry;
    double _period = defaultPeriod;
    uint64_t _perhost = 1;
    // after a failed listing only the queues' name, consumers and arguments are asked for
    bool _narrow = false;
    bool _stopping = false;
    bool _destroying = false;
};
