#pragma once
// The rigs and helpers the overflow tests share: a manager on a broker
// session with an application that holds what it receives, and the queues,
// listings and records the tests leave behind for it

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../captured_log.h"
#include "../recording_parent.h"
#include "json/value.h"
#include "logging/stream.h"
#include "rabbit/rest/client.h"
#include "resolver/jobs/resolver.h"
#include "support/fixtures/free_port.h"
#include "support/rigs/broker_session.h"
#include "support/services/management.h"
#include "support/services/private_broker.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"
#include "vestrel/global_log.h"
#include "vestrel/overflow/overflow.h"
#include "vestrel/overflow/queue.h"

using Zorvane::JSON::Value;

// a host name no other test run uses
inline std::string uniqueHost(const char *prefix) { return std::string(prefix) + std::to_string(getpid()) + ".test"; }

// the application as the manager sees it: holds what it receives until told to let go
struct Application : Overflow::Parent
{
    bool hold = true;
    // runs in onUnused, for a parent that destroys the manager there
    std::function<void()> whenUnused;
    // runs in onReceived, before the instruction is let go
    std::function<void()> whenReceived;
    std::vector<std::shared_ptr<Instruction>> held;
    // the "id" of each instruction received, in order
    std::vector<std::string> received;
    int unused = 0;

    void onReceived(Overflow *, const std::shared_ptr<Instruction> &instruction) override
    {
        received.push_back(instruction->message()["id"].c_str());
        if (hold) held.push_back(instruction);
        if (whenReceived) whenReceived();
    }
    void onProcessed(Overflow *, const std::shared_ptr<const PublishedText> &, bool,
                     const std::shared_ptr<Instruction::Settlement> &) override
    {}
    void onUnused(Overflow *) override
    {
        ++unused;
        if (whenUnused) whenUnused();
    }
    void onRequeued(Overflow *, std::function<void()> reject) override { reject(); }

    // lets every held instruction go: their deliveries are acknowledged
    void release()
    {
        hold = false;
        held.clear();
    }
};

struct OverflowRig
{
    BrokerSession session;
    InstructionReader reader{"/nonexistent"};
    // the source deliveries on the main queue: acknowledged or requeued
    RecordingParent main;
    Application application;
    std::unique_ptr<Overflow> overflow =
        std::make_unique<Overflow>(session.rig.loop(), &application, &session.connection, reader);

    // queue objects refer to the manager until the instructions they handed out are gone
    ~OverflowRig()
    {
        application.release();
        if (overflow) run([&] { return overflow->count() == 0; }, 5);
    }

    std::shared_ptr<Instruction> instruction(const std::string &host, uint64_t tag)
    {
        std::string text = R"({"url": "http://)" + host + R"(/hook", "id": ")" + std::to_string(tag) + R"("})";
        return std::make_shared<Instruction>(&main, Value::parse(text), tag, reader.keys());
    }

    bool run(const std::function<bool()> &done, double seconds = 20.) { return session.rig.runUntil(done, seconds); }

    size_t events(const std::string &prefix) const
    {
        return std::count_if(main.events.begin(), main.events.end(),
                             [&](const std::string &event) { return event.rfind(prefix, 0) == 0; });
    }
};

// whether the queue is gone, or goes within some seconds: the broker applies a deletion on its own time
inline bool gone(OverflowRig &rig, const std::string &queue)
{
    for (int wait = 0; wait < 50 && rig.session.consumers(queue) != -1; ++wait) rig.session.rig.runFor(0.1);
    return rig.session.consumers(queue) == -1;
}

// the management API's description of a queue of the default virtual host
inline std::string describe(const std::string &name)
{
    Support::Management management;
    return management.request("GET", "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name)).body;
}

// A consumer on another connection that holds one delivery and then reads
// nothing more, its loop no longer run: the broker counts it as a quorum
// queue counts one whose node is down, and it holds no claim.
struct StalledConsumer
{
    std::unique_ptr<BrokerSession> session = std::make_unique<BrokerSession>();
    std::unique_ptr<AMQP::TcpChannel> channel = std::make_unique<AMQP::TcpChannel>(&session->connection);
    bool holding = false;

    explicit StalledConsumer(const std::string &queue)
    {
        channel->setQos(1);
        channel->consume(queue).onReceived([this](const AMQP::Message &, uint64_t, bool) { holding = true; });
    }
    // true once it holds its delivery
    bool hold()
    {
        return session->rig.runUntil([&] { return holding; }, 20);
    }
    // its connection ends: the broker gives its delivery back
    void end()
    {
        channel.reset();
        session.reset();
    }
};

// a quorum overflow queue of the default virtual host left behind with an instruction per id
inline bool quorumLeftBehind(OverflowRig &rig, const std::string &host, const std::string &name,
                             const std::vector<std::string> &ids)
{
    Support::Management management;
    std::string path = "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name);
    std::string body =
        R"({"durable": true, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + "\"}}";
    if (management.request("PUT", path, body).status != 201) return false;
    for (const std::string &id : ids)
        rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}");
    return true;
}

// suspends or resumes the Raft leader of a quorum queue of the default virtual
// host: while suspended it answers nothing, as on a node that is frozen
inline void leader(Support::PrivateBroker &broker, const std::string &queue, const char *action)
{
    broker.control("eval '{ok, Q} = rabbit_amqqueue:lookup(rabbit_misc:r(<<\"/\">>, queue, <<\"" + queue +
                   "\">>)), {Name, _} = amqqueue:get_pid(Q), sys:" + action + "(whereis(Name)).'");
}

// a socket of the loopback interface that listens and never accepts; -1 when there is none
inline int silentListener(sockaddr_in &address)
{
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    if (silent < 0) return -1;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(silent, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(silent, 16) == 0 &&
        getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        return silent;
    close(silent);
    return -1;
}

// quorum overflow queues left behind for hosts of the prefix, one instruction
// each (its id the queue's number); their names
inline std::vector<std::string> leftBehind(OverflowRig &rig, const std::string &prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string host = uniqueHost((prefix + std::to_string(i) + "-").c_str());
        std::string name = host + " [0000000" + std::to_string(i) + "]";
        if (!quorumLeftBehind(rig, host, name, {std::to_string(i)})) return {};
        names.push_back(name);
    }
    return names;
}

// the listing of the queues as the broker counts their consumers now, with the
// main queue's consumers: the running instances
inline std::string listingOf(OverflowRig &rig, const std::string &main, int instances,
                             const std::vector<std::string> &names)
{
    std::string listing = R"([{"name": ")" + main + R"(", "consumers": )" + std::to_string(instances) + "}";
    for (const std::string &name : names) {
        std::string host = name.substr(0, name.find(' '));
        int consumers = rig.session.consumers(name);
        listing += R"(, {"name": ")" + name + R"(", "consumers": )" + std::to_string(consumers) +
                   R"(, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + R"("}})";
        // an instance that consumes a queue holds its claim
        if (consumers > 0) listing += R"(, {"name": ")" + QueueName::claim(name) + R"("})";
    }
    return listing + "]";
}

// a management API that is not there: a port nobody listens on
inline std::unique_ptr<Zorvane::Rabbit::Rest::Client> absentApi(OverflowRig &rig, Zorvane::Dns::Resolver &resolver)
{
    return std::make_unique<Zorvane::Rabbit::Rest::Client>(rig.session.rig.loop(), resolver,
                                                           Zorvane::Dns::Hostname("127.0.0.1", false),
                                                           Support::freePort(), "guest", "guest", false);
}

// reads the record of that stream while the management API is absent
inline void loadWithoutApi(OverflowRig &rig, const std::string &stream, Zorvane::Dns::Resolver &resolver)
{
    rig.overflow->record(stream, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
}

// how often the text is in the lines
inline size_t occurrences(const std::string &lines, const std::string &text)
{
    size_t found = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
    return found;
}

// what a record of the stream holds once read to its end (declared as an instance declares it); nothing
// when it could not be read
inline std::optional<std::map<std::string, Record::Entry>> readRecord(OverflowRig &rig, const std::string &stream)
{
    struct Parent : Record::Parent
    {
        bool caughtUp = false;
        void onCaughtUp() override { caughtUp = true; }
    } parent;
    Record reader(rig.session.rig.loop(), AMQP::Address(Support::brokerAddress()), stream, &parent);
    reader.open();
    if (!rig.run([&] { return parent.caughtUp; })) return std::nullopt;
    return reader.names();
}

// quorum overflow queues left behind for hosts of the prefix, two instructions each (ids "N" and "N again")
inline std::vector<std::string> twiceLeftBehind(OverflowRig &rig, const std::string &prefix, int count)
{
    std::vector<std::string> names = leftBehind(rig, prefix, count);
    for (size_t i = 0; i < names.size(); ++i)
        rig.session.publish(names[i], R"({"url": "http://)" + names[i].substr(0, names[i].find(' ')) +
                                          R"(/", "id": ")" + std::to_string(i) + " again\"}");
    return names;
}

// a stream for the record holding the records given
inline std::string recordHolding(OverflowRig &rig, const std::vector<std::string> &records)
{
    std::string stream = Support::uniqueName("record");
    if (!readRecord(rig, stream)) return {};
    for (const std::string &record : records) rig.session.publish(stream, record);
    return stream;
}

// a queue of the default virtual host made by the management API, holding the messages given
inline bool madeWith(const std::string &name, const std::string &arguments, const std::vector<std::string> &messages,
                     OverflowRig &rig)
{
    Support::Management management;
    std::string path = "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name);
    if (management.request("PUT", path, R"({"durable": true, "arguments": )" + arguments + "}").status != 201)
        return false;
    for (const std::string &message : messages) rig.session.publish(name, message);
    return true;
}
