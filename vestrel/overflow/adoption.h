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

#include "amqp/transport/address.h"
#include "event/handlers.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "rabbit/rest/client.h"
#include "rabbit/rest/element.h"
#include "rabbit/rest/handler.h"
#include "resolver/names/hostname.h"
#include "vestrel/overflow/probe.h"
#include "vestrel/overflow/queue.h"
#include "vestrel/overflow/record.h"
#include "vestrel/overflow/retry_wait.h"

/**
 *  The adoption of the overflow queues left behind (by an earlier run, or
 *  by another instance that ended): at start, and then once a period while
 *  the service runs, it reads the management API's listing, and the record
 *  of the queues' names that the broker keeps, and hands its parent the
 *  queues to adopt: queues with the argument "vestrel-hostname" and no
 *  consumer, whose claim (see Queue) no running instance holds. A failed
 *  listing is logged ("Error loading queues: ...") and asked for again,
 *  later each time, until a stop begins; meanwhile the queues it already
 *  knows of (the overflow queues of its last successful listing, in use or
 *  not, and its own) are taken up over AMQP alone: the claim decides, so
 *  one that a running instance holds is left to it. The management API of
 *  a whole cluster can stop answering while one node is frozen; what was
 *  left behind is not held back for that.
 *
 *  A listing's abandoned queues are shared among the running instances (the
 *  consumers of the main queue, or of the instances' queue, which counts an
 *  instance at its memory ceiling too; see Presence): an instance takes those up to its fair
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
 *  Owned by the overflow manager, its parent, which makes the queue objects
 *  and tells it of their end; the parent must outlive it. Main loop only.
 */
class Adoption : public Zorvane::Rabbit::Rest::Handler, private Zorvane::Event::TimerHandler, private Record::Parent
{
public:
    /** Makes the queue objects to adopt and knows those that exist; the overflow manager. */
    class Parent
    {
    public:
        /**
         *  a queue object that adopts the queue of that name for the host;
         *  throws std::runtime_error when none can be made (no channel)
         */
        virtual Queue *adopt(const Zorvane::Dns::Hostname &host, const std::string &name) = 0;
        /** every queue object that exists, made or adopted */
        virtual const std::set<Queue *> &live() const = 0;

    protected:
        ~Parent() = default;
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
    /**
     *  the most adopted queue objects whose claim or counts are not known
     *  yet: a take-up that reaches it goes on after moreDelay, so that a
     *  flood of names does not take every channel of the connection at once
     */
    static constexpr size_t mostUndecided = 512;
    static constexpr double moreDelay = 0.05;

    Adoption(Zorvane::Event::Loop *loop, Parent *parent);
    Adoption(const Adoption &) = delete;
    Adoption &operator=(const Adoption &) = delete;
    virtual ~Adoption();

    /**
     *  Takes the management client and asks it for the queues of the
     *  virtual host, to adopt those left behind; opens the record.
     */
    void load(std::unique_ptr<Zorvane::Rabbit::Rest::Client> client, std::string vhost);
    /**
     *  the main queue, whose consumers a listing counts as the running
     *  instances that share what is left behind, with those of the queue of
     *  its instances (see Presence), which count an instance at its memory
     *  ceiling too: the more of the two
     */
    void mainQueue(std::string name)
    {
        _main = std::move(name);
        _presence = QueueName::presence(_main);
    }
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

    /** whether a new queue can be named on the record now (always without a record) */
    bool recordable() const { return !_record || _record->writable(); }
    /** a new queue of the service: known from now on, and named on the record before anything is parked in it */
    void made(Queue *queue);
    /** an adopted queue's counts are uncertain: the probe is asked whether it has a leader */
    void uncertain(Queue *queue);
    /** the queue object is being destroyed (no longer in the parent's live set) */
    void ended(Queue *queue);

    /** the longest an instance at its memory ceiling keeps what it cannot consume while others run */
    static constexpr double longestHeld = 10.;
    /**
     *  The memory ceiling is full (true) or has room again (false). While
     *  it is full and others run nothing is adopted: a queue taken now
     *  would only wait. Once it has been full for a period (at most
     *  longestHeld) with other instances running, as counted over AMQP
     *  then (so never without the record), every queue the ceiling holds
     *  off is given back to them, its own included, so that their backlogs
     *  move on; and so again at each such period while it stays full. They
     *  count as given back (see the class): left to the others for
     *  givenBackPeriods periods, never taken back while the ceiling is full.
     */
    void hold(bool full);

    /** the orderly stop: no more listings or adoptions; last: no queue object is left, the record closes */
    void stop(bool last);
    bool stopping() const { return _stopping; }

    // Rest::Handler: the listing of queues failed, or arrived
    void onError(const char *message) override;
    using Zorvane::Rabbit::Rest::Handler::onReceived;
    void onReceived(const Zorvane::Rabbit::Rest::Queues &queues) override;

private:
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
        // the number of the record's last record of it (0: not the record's alone): the newest go first
        uint64_t seen = 0;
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
    // the names found missing since the last time, in one line
    void tellMissing();
    // the record's names that the last listing shows without the argument are passed over
    void refuseForeign();
    // the adopted queue objects whose claim or counts are not known yet
    size_t undecided() const;
    // the number of the record's last record of the name; 0 when it names none
    uint64_t seen(const std::string &name) const;
    // the queues known of (this run's own, and the overflow queues of the last listing) that the record,
    // read to its end, does not name are written to it: at each listing, and when it was read anew (a
    // stream declared again)
    void recordKnown();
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
    // gives the queue back to the others at the count of now
    void letGo(Queue *queue);
    // at the memory ceiling while others run: nothing is adopted
    bool heldBack() const;
    // the ceiling has been full for a period: with others running, what this run consumes goes back to them
    void onHeldLong();
    void giveBackHeld();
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

    // hears the listing asked for: a request the client runs on after the adoption is gone would report
    // to it, so the adoption aborts the one in flight when it goes; listings handed to it directly
    // leave it alone
    class Listing : public Zorvane::Rabbit::Rest::Handler
    {
    public:
        explicit Listing(Adoption *adoption) : _adoption(adoption) {}
        Listing(const Listing &) = delete;
        Listing &operator=(const Listing &) = delete;
        virtual ~Listing() = default;

        // the request in flight, null once it has reported
        Zorvane::Browse::Operation *operation = nullptr;

        using Zorvane::Rabbit::Rest::Handler::onReceived;
        void onError(const char *message) override
        {
            operation = nullptr;
            _adoption->onError(message);
        }
        void onReceived(const Zorvane::Rabbit::Rest::Queues &queues) override
        {
            operation = nullptr;
            _adoption->onReceived(queues);
        }

    private:
        Adoption *_adoption;
    };

    Zorvane::Event::Loop *_loop;
    Parent *_parent;
    // the overflow queues known of, by name, with their host's text: those of the
    // last successful listing and this run's own, until deleted by this run
    std::map<std::string, std::string> _known;
    // the queues of the last successful listing that have the form of an overflow queue's name but are
    // none (no argument "vestrel-hostname"): another program's, whatever the record says
    std::set<std::string> _foreign;
    // the names the record gives that were passed over; those new since the last Warning, and the first of them
    std::set<std::string> _refused;
    size_t _refusedNew = 0;
    // the record's names found missing since the last line that told them
    size_t _missing = 0;
    std::string _refusedFirst;
    // the abandoned queues the last listing left to the other instances: taken if still abandoned at the next
    std::set<std::string> _passed;
    // the claims the last successful listing showed
    std::set<std::string> _claims;
    std::string _main;
    // the queue whose consumers are the running instances beside the main queue's (see Presence)
    std::string _presence;
    // the order in which a listing's abandoned queues are taken
    std::minstd_rand _random{std::random_device{}()};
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
    // takes up the rest once fewer than mostUndecided adoptions are under way
    Zorvane::Event::TimerWatcher _more{this, moreDelay};
    // the memory ceiling is full: nothing is adopted, and what is held goes back once the timer expires
    bool _held = false;
    Zorvane::Event::TimerWatcher _heldLong{this, longestHeld};
    // the last listing failed: what the record alone names is taken up on its form, as nothing else can
    // tell; until a listing failed (at start, say) it waits for the listing to confirm its argument
    bool _listingFailed = false;
    // the last take-up took queues left over from the one before, beyond the share
    bool _tookOverdue = false;
    RetryWait _wait{firstRetry, lastRetry};
    double _period = defaultPeriod;
    // after a failed listing only the queues' name, consumers and arguments are asked for
    bool _narrow = false;
    bool _stopping = false;
    bool _destroying = false;
};
