#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "event/handlers.h"
#include "event/loop.h"
#include "event/shared_monitor.h"
#include "event/timer_watcher.h"
#include "event/watchable.h"
#include "json/value.h"
#include "rabbit/mandatory_publisher.h"
#include "vestrel/overflow/retry_wait.h"

/**
 *  The names of the overflow queues, kept on the broker where every
 *  instance reads them over AMQP: a stream (durable, replicated on the
 *  nodes of a cluster, and read by any number of instances without taking
 *  anything from the others). Each record is a JSON array:
 *  ["queue", name, host] when a queue is made or adopted, ["retired",
 *  name] once it was deleted, ["blocked", name, until, ends, host] when its
 *  consume ended a connection (no adoption before the time until, in
 *  seconds since the epoch), and ["mark", key], which an instance appends
 *  when it begins to read, so that its own mark tells it that it has read
 *  everything written before. The last record of a name wins.
 *
 *  The stream is bounded in bytes; a name still in use is written again
 *  once rewriteAfter records have come after its last one, so that the
 *  broker's retention, which drops the oldest records first, never drops
 *  the only record of a queue that may still hold messages. A name is
 *  retired only after its queue was deleted; only names that still name a
 *  live queue are written again.
 *
 *  Whoever may publish to the default exchange may append to the stream, so
 *  what it holds is outside input: a record is kept only when it names a
 *  queue of the form the service gives its own ("<host> [xxxxxxxx]") and a
 *  host, both within the broker's bounds; any other is passed over (one
 *  Warning per reading). What is kept in memory is bounded in bytes
 *  (mostKept): beyond it the names whose last record is oldest are let
 *  go (with one Warning), so that a flood cannot hide a name written
 *  after it.
 *
 *  It keeps a connection of its own: what befalls the stream (a node that
 *  goes, a virtual host deleted under it) must not take the service's
 *  connection with it. A failure of its channel or connection, a record
 *  the broker returns (the stream is gone) or a consume it cancels is logged,
 *  and the record is read again from the start on a new connection after a
 *  wait that grows; the additions waiting for the broker are told they
 *  failed. Owned by the overflow manager; the parent must outlive it. Main
 *  loop only.
 */
class Record : private AMQP::LibEvHandler, private Zorvane::Event::TimerHandler, private Zorvane::Event::Watchable
{
public:
    /** Told that the record has been read up to now; the overflow manager. */
    class Parent
    {
    public:
        virtual void onCaughtUp() = 0;

    protected:
        ~Parent() = default;
    };

    /** what the record says of one queue */
    struct Entry
    {
        std::string host;
        // the number of the record that last named it, as this object read them
        uint64_t seen = 0;
        // not adopted before this time (seconds since the epoch), and how often its consume ended a connection
        double blockedUntil = 0;
        unsigned ends = 0;
    };

    /** the stream's bound in bytes, and the size of its segments (what retention drops at once) */
    static constexpr int64_t mostBytes = int64_t(64) << 20;
    static constexpr int64_t segmentBytes = int64_t(4) << 20;
    /** a name in use is written again when this many records came after its last one: well within mostBytes */
    static constexpr uint64_t rewriteAfter = 20000;
    /** the most names kept */
    static constexpr size_t mostNames = 200000;
    /** the most bytes the names kept may take, each counted with its host and entryBytes more */
    static constexpr size_t mostKept = size_t(4) << 20;
    static constexpr size_t entryBytes = 128;
    /**
     *  the longest record read: a queue's name and host escaped to the last
     *  byte fit well within it, and a longer one (no instance writes such)
     *  is passed over unread, not parsed on the loop
     */
    static constexpr size_t longestRecord = 8192;
    /** the first wait before the record is opened again after a failure, and the longest */
    static constexpr double firstRetry = 1.;
    static constexpr double lastRetry = 60.;

    Record(Zorvane::Event::Loop *loop, const AMQP::Address &address, std::string name, Parent *parent);
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() override;

    /** connects, declares the stream and reads it from its start */
    void open();

    /** records a queue; done is told true once the broker confirmed it, false when it could not be */
    void add(const std::string &name, const std::string &host, std::function<void(bool)> done = {});
    /** the queue was deleted */
    void retire(const std::string &name);
    /** the queue is missing: its name is forgotten now, not only once its retirement is read back */
    void drop(const std::string &name);
    /** the queue's consume ended a connection: not adopted before until, by any instance */
    void block(const std::string &name, const std::string &host, double until, unsigned ends);

    /** every name that was written and not retired, as far as read */
    const std::map<std::string, Entry> &names() const { return _names; }
    /** the record was read up to this object's own mark */
    bool caughtUp() const { return _caughtUp; }
    const std::string &name() const { return _name; }

    /** the service stops: what is unconfirmed is waited for, then the channel closes, and nothing more is written */
    void close();

    /** writes again the names whose last record is old and that live tells still name a queue; called now and then */
    void refresh(const std::function<bool(const std::string &)> &live);
    /** the bytes the names kept take, as counted against mostKept */
    size_t kept() const { return _kept; }
    /** records read in this reading that no instance writes, passed over */
    uint64_t passedOver() const { return _passedOver; }
    /** a record can be written now: the channel is open or opening and has not failed; after a failure, once the stream
     * is declared again */
    bool writable() const;

    /**
     *  Asks for the consumers of the queue (a passive declaration, on a
     *  channel of this connection beside the record's); told the count, or
     *  nothing when it could not be had
     */
    void consumers(const std::string &queue, std::function<void(std::optional<uint32_t>)> told);

    /** the name the record's connection gives the broker, to tell it apart from the service's */
    static constexpr const char *connectionName = "vestrel overflow record";

private:
    // TimerHandler: opens the record again after a failure
    void onExpired() override;
    void onExpired(Zorvane::Event::TimerWatcher *watcher) override;
    // calls it from the loop's next turn
    void later(std::function<void()> call);
    void onDelivery(const char *body, size_t size, uint64_t deliveryTag);
    // takes one record into the names
    void fold(const Zorvane::JSON::Value &record);
    // a record of a queue: kept when it is of the form the service writes, and within the bound
    void keep(std::string_view kind, const std::string &name, std::string_view host,
              const Zorvane::JSON::Value &record);
    // a record no instance writes: counted, the first of a reading logged
    void passOver(const std::string &name);
    void forget(std::map<std::string, Entry>::iterator entry);
    // lets the names whose last record is oldest go until this many more bytes fit; false when none is left
    bool makeRoom(size_t bytes);
    void onFailure(const char *message);
    // AMQP::TcpHandler: the connection failed; the client properties are given the connection's name
    void onError(AMQP::TcpConnection *connection, const char *message) override;
    void onProperties(AMQP::TcpConnection *connection, const AMQP::Table &server, AMQP::Table &client) override;
    void publish(const Zorvane::JSON::Value &record, std::function<void(bool)> done);

    Zorvane::Event::Loop *_loop;
    AMQP::Address _address;
    std::unique_ptr<AMQP::TcpConnection> _connection;
    // the connection failed: a new one is made for the next reading
    bool _broken = false;
    std::string _name;
    Parent *_parent;
    std::unique_ptr<AMQP::TcpChannel> _channel;
    std::unique_ptr<Zorvane::Rabbit::MandatoryPublisher> _publisher;
    // counts the consumers of queues: a passive declaration of a missing queue fails its channel
    std::unique_ptr<AMQP::TcpChannel> _counting;
    std::map<std::string, Entry> _names;
    // the names kept by the number of their last record, oldest first: what goes when the bound is reached.
    // The views are of the keys of _names, whose nodes hold them as long as the entries live
    std::map<uint64_t, std::string_view> _bySeen;
    // the records read since the stream was opened
    uint64_t _read = 0;
    std::string _mark;
    bool _caughtUp = false;
    bool _full = false;
    // the bytes the names kept take, and the records passed over in this reading
    size_t _kept = 0;
    uint64_t _passedOver = 0;
    Zorvane::Event::TimerWatcher _retry{this, firstRetry};
    Zorvane::Event::TimerWatcher _turn{this, 0.};
    std::vector<std::function<void()>> _later;
    bool _publishing = false;
    bool _closing = false;
    // a failure was told, and the record is opened again after the wait
    bool _reopening = false;
    // it failed since it was last read to its end, and the stream was declared since it was last opened
    bool _failed = false;
    bool _declared = false;
    RetryWait _wait{firstRetry, lastRetry};
    Zorvane::Event::SharedMonitor _alive{this};
};
