#include "vestrel/overflow/record.h"

#include <gtest/gtest.h>

#include "overflow_rig.h"

// A record longer than any instance writes (a queue's name and host, each
// escaped to its last byte, fit well within the bound) is passed over
// unread: whoever may write to the stream cannot make each reader parse
// megabytes on its loop. The records around it are read as ever
TEST(OverflowRecord, ARecordLongerThanAnyInstanceWritesIsPassedOver)
{
    struct Parent : Record::Parent
    {
        int caughtUp = 0;
        void onCaughtUp() override { ++caughtUp; }
    };
    const std::string stream = Support::uniqueName("record");
    OverflowRig rig;
    Parent parent;
    const AMQP::Address address(Support::brokerAddress());
    {
        // declares the stream
        Record writer(rig.session.rig.loop(), address, stream, &parent);
        writer.open();
        ASSERT_TRUE(rig.run([&] { return parent.caughtUp == 1; }));
    }
    // valid JSON whatever its length: spaces after the array
    rig.session.publish(stream,
                        R"(["queue", "long [00000000]", "long.test"])" + std::string(Record::longestRecord, ' '));
    rig.session.publish(stream, R"(["queue", "short [00000000]", "short.test"])");
    Record reader(rig.session.rig.loop(), address, stream, &parent);
    reader.open();
    ASSERT_TRUE(rig.run([&] { return parent.caughtUp == 2; }));
    EXPECT_EQ(reader.names().count("short [00000000]"), 1u);
    EXPECT_EQ(reader.names().count("long [00000000]"), 0u);
    rig.session.remove(stream);
}

TEST(OverflowQueue, ARestartTakesUpWhatOnlyTheRecordNamesWhileTheListingFails)
{
    std::string record = Support::uniqueName("record");
    std::string host = uniqueHost("recorded");
    std::string name;
    CapturedLog log;
    {
        // the first run: its queue is recorded before anything is parked in it
        OverflowRig rig;
        Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
        rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        rig.overflow->load(absentApi(rig, resolver), "/");
        for (uint64_t tag = 1; tag <= 4; ++tag) rig.overflow->divert(rig.instruction(host, tag), 1);
        ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1 && rig.events("destructed ") == 4; }))
            << log.lines();
        Queue *parked = rig.overflow->find(host.c_str());
        ASSERT_NE(parked, nullptr) << log.lines();
        name = parked->name();
        rig.overflow->stop();
        rig.application.release();
        ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
        EXPECT_TRUE(rig.run([&] { return rig.session.ready(name) == 3; }, 5)) << rig.session.ready(name);
    }
    // the next run learns of the queue from the record alone: the management API is absent
    OverflowRig rig;
    rig.application.hold = false;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    for (int wait = 0; wait < 300 && rig.session.consumers(name) != 0; ++wait) rig.session.rig.runFor(0.1);
    rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 3; }, 60)) << log.lines();
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"2", "3", "4"}));
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30)) << log.lines();
    EXPECT_TRUE(gone(rig, name)) << "drained and deleted";
    EXPECT_NE(log.lines().find("Error loading queues: "), std::string::npos) << log.lines();
    // its name is retired: a later run reads the record and adopts nothing
    {
        OverflowRig later;
        Zorvane::Dns::Resolver resolver{later.session.rig.loop(), true};
        later.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        later.overflow->load(absentApi(later, resolver), "/");
        ASSERT_TRUE(later.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 4; }, 30));
        EXPECT_EQ(later.overflow->count(), 0u) << log.lines();
        EXPECT_EQ(occurrences(log.lines(), "Overflow queue " + name + " is not adopted"), 0u) << log.lines();
        later.overflow->stop();
    }
    rig.overflow->stop();
    rig.session.remove(record);
}

TEST(OverflowQueue, WhatTheRecordNamesIsTakenUpToTheShareWhileTheListingFails)
{
    std::string record = Support::uniqueName("record");
    OverflowRig rig;
    // the main queue with two consumers: two running instances, this one among them
    std::string main = rig.session.queue("share-main");
    AMQP::TcpChannel consumers(&rig.session.connection);
    int started = 0;
    for (int i = 0; i < 2; ++i) consumers.consume(main, "", AMQP::noack).onSuccess([&] { ++started; });
    ASSERT_TRUE(rig.run([&] { return started == 2; }));
    std::vector<std::string> names = twiceLeftBehind(rig, "share", 4);
    ASSERT_EQ(names.size(), 4u);
    {
        // an earlier run adopted them from a listing, which put them on the record, and stopped
        OverflowRig writer;
        Zorvane::Dns::Resolver resolver{writer.session.rig.loop(), true};
        writer.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        writer.overflow->load(absentApi(writer, resolver), "/");
        writer.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(writer, main, 1, names))));
        ASSERT_TRUE(writer.run([&] { return writer.application.received.size() == 4; }, 60));
        // its records are on the stream before it stops: a record channel still opening on a loaded
        // machine would go with it
        std::optional<std::map<std::string, Record::Entry>> recorded;
        for (int tries = 0; tries < 60 && (!recorded || recorded->size() < names.size()); ++tries)
            recorded = readRecord(writer, record);
        ASSERT_TRUE(recorded && recorded->size() == names.size());
        writer.overflow->stop();
        writer.application.release();
        ASSERT_TRUE(writer.run([&] { return writer.application.unused == 1; }));
    }
    for (const std::string &name : names)
        for (int wait = 0; wait < 300 && rig.session.consumers(name) != 0; ++wait) rig.session.rig.runFor(0.1);

    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    rig.overflow->mainQueue(main);
    rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
    // the take-up that leaves two to the others holds the share: counted as it is told, since the next
    // failed listing (a second or two later, sooner than a loaded machine may deliver) takes the rest up
    ASSERT_TRUE(rig.run(
        [&] { return log.lines().find("Overflow queues left to the other instances for now: 2") != std::string::npos; },
        60))
        << log.lines();
    EXPECT_EQ(rig.overflow->count(), 2u) << log.lines();
    EXPECT_LE(rig.application.received.size(), 2u);
    // the other instance (a consumer that takes nothing up) left them: they are overdue at the next take-up,
    // which comes while the listing keeps failing
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 4; }, 60)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 4u);
    rig.overflow->stop();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
    for (const std::string &name : names) rig.session.remove(name);
    rig.session.remove(record);
}

// Anyone who may publish to the default exchange may append to the record: a
// record that names a queue which is no overflow queue of its host (another
// program's input, a queue of the form for another host, one the listing
// shows without the argument) is passed over with a Warning; the queue is
// neither consumed nor deleted
TEST(OverflowRecord, ARecordNamingAQueueThatIsNoOverflowQueueLeavesItAlone)
{
    struct Case
    {
        const char *what;
        std::string name;
        const char *arguments;
        std::string host;
        // the listing before the record is read shows it, without the argument
        bool listed;
    };
    const std::vector<Case> cases = {
        {"another program's input", Support::uniqueName("source"), R"({})", uniqueHost("source"), false},
        {"a quorum queue of another program", Support::uniqueName("calls"), R"({"x-queue-type": "quorum"})",
         uniqueHost("calls"), false},
        {"the form for another host", uniqueHost("other") + " [0123abcd]", R"({"x-queue-type": "quorum"})",
         uniqueHost("named"), false},
        {"the form but no argument", uniqueHost("plain") + " [89abcdef]", R"({"x-queue-type": "quorum"})",
         uniqueHost("plain"), true},
    };
    OverflowRig rig;
    std::vector<std::string> records;
    std::string listing = "[";
    const std::vector<std::string> messages = {R"({"url": "http://a.test/", "id": "1"})", "not an instruction",
                                               R"({"url": "http://a.test/", "id": "3"})"};
    for (const Case &test : cases) {
        ASSERT_TRUE(madeWith(test.name, test.arguments, messages, rig)) << test.what;
        Value record(Zorvane::JSON::Type::Array);
        record.append(Value("queue"));
        record.append(Value(test.name));
        record.append(Value(test.host));
        records.push_back(record.json());
        if (test.listed)
            listing += std::string(listing.size() > 1 ? ", " : "") + R"({"name": )" + Value(test.name).json() +
                       R"(, "consumers": 0, "arguments": {"x-queue-type": "quorum"}})";
    }
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    // what a listing showed before the management API went
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing + "]")));
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    // the record was read, and taken up at each failed listing since
    ASSERT_TRUE(rig.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 3; }, 60)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 0u) << log.lines();
    EXPECT_TRUE(rig.application.received.empty());
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(rig.session.ready(test.name), 3) << log.lines();
        EXPECT_EQ(rig.session.consumers(test.name), 0);
    }
    EXPECT_NE(log.lines().find("record(s) of queues no instance of this service makes"), std::string::npos)
        << log.lines();
    // the queues of the form that the record alone names are told in one line
    EXPECT_NE(log.lines().find("Overflow record names 2 queue(s) that are no overflow queues of this service"),
              std::string::npos)
        << log.lines();
    rig.overflow->stop();
    for (const Case &test : cases) rig.session.remove(test.name);
    rig.session.remove(stream);
}

namespace {

// the overflow queues of the host (their claims aside), as the management API lists them now
size_t listedFor(const std::string &host)
{
    Support::Management management;
    Value listed = Value::parse(management.request("GET", "/api/queues/%2F?columns=name").body);
    size_t found = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string name = listed.element(i)["name"].c_str();
        if (name.rfind(host + " [", 0) == 0 && name.back() == ']') ++found;
    }
    return found;
}

}

// An operator deletes the stream while instructions are diverted: the record
// notices (the broker returns what it writes, and cancels its consume),
// declares it again after a wait, and puts the names of the live queues back
// on it. Meanwhile a host has one overflow queue at most (the one made for a
// record that failed is deleted), and what cannot be parked is requeued
TEST(OverflowRecord, AStreamDeletedUnderABurstCostsNoQueuesAndComesBack)
{
    OverflowRig rig;
    CapturedLog log;
    const std::string before = uniqueHost("beforedelete"), burst = uniqueHost("burst");
    std::string stream = recordHolding(rig, {});
    ASSERT_FALSE(stream.empty());
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    rig.overflow->divert(rig.instruction(before, 1), 1);
    ASSERT_TRUE(rig.run([&] { return rig.events("destructed ") == 1; })) << log.lines();
    const std::string kept = rig.overflow->find(before.c_str())->name();
    rig.session.remove(stream);

    // a burst for a host without a queue, a few instructions each turn, until one is parked in the new stream's time
    constexpr uint64_t most = 400;
    uint64_t tag = 1, refused = 0;
    while (tag < most && rig.events("destructed ") < 2) {
        for (int i = 0; i < 4 && tag < most; ++i) {
            std::shared_ptr<Instruction> instruction = rig.instruction(burst, ++tag);
            try {
                rig.overflow->divert(instruction, 1);
            } catch (const std::runtime_error &) {
                // as the application does: back to the main queue
                ++refused;
                instruction->settlement()->requeue();
            }
        }
        rig.session.rig.runFor(0.05);
    }
    ASSERT_GE(rig.events("destructed "), 2u) << log.lines();
    // every instruction of the burst was parked (its source acknowledged) or requeued: none is lost
    ASSERT_TRUE(rig.run([&] { return rig.events("destructed ") + rig.events("requeued ") == tag; }, 30))
        << rig.events("destructed ") << " + " << rig.events("requeued ") << " of " << tag;
    EXPECT_GT(refused + rig.events("requeued "), 0u);
    EXPECT_NE(log.lines().find("Overflow record " + stream + " failed: "), std::string::npos) << log.lines();
    // one queue for the burst's host, none left over from the failed record
    EXPECT_TRUE(rig.run([&] { return listedFor(burst) == 1; }, 30)) << listedFor(burst) << log.lines();
    // the stream is back and names both live queues, once the manager read it to its end
    const std::string made = rig.overflow->find(burst.c_str())->name();
    std::optional<std::map<std::string, Record::Entry>> names;
    for (int read = 0; read < 30 && !(names && names->count(kept) && names->count(made)); ++read) {
        rig.session.rig.runFor(0.2);
        names = readRecord(rig, stream);
    }
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count(kept), 1u);
    EXPECT_EQ(names->count(made), 1u);
    rig.overflow->stop();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
    for (const std::string &queue : {kept, made, stream}) rig.session.remove(queue);
}

// A flood of the record (30,000 records of names no instance writes, or of
// queues whose host is no name, each some hundreds of bytes) is kept within
// a few megabytes, takes up no queue and is never written back to the stream
TEST(OverflowRecord, AFloodOfTheRecordIsBoundedAndNotWrittenBack)
{
    constexpr int flood = 30000;
    const std::string filler(200, 'x');
    OverflowRig rig;
    std::vector<std::string> records;
    records.reserve(flood);
    for (int i = 0; i < flood; ++i) {
        std::string host = "bad.." + filler + std::to_string(i);
        std::string name = i % 2 ? filler + std::to_string(i) + ".test" : host + " [0000abcd]";
        records.push_back(R"(["queue", ")" + name + R"(", ")" + host + R"("])");
    }
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    // read to its end and taken up, then rewritten at each failed listing if it were
    ASSERT_TRUE(rig.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 5; }, 90)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 0u);
    // a line for the bound, one for what is passed over as read and one as taken up: not one per record
    EXPECT_LE(occurrences(log.lines(), "Overflow record "), 3u) << log.lines().substr(0, 8192);
    std::optional<std::map<std::string, Record::Entry>> names = readRecord(rig, stream);
    ASSERT_TRUE(names);
    size_t bytes = 0;
    uint64_t last = 0;
    for (const auto &[name, entry] : *names) {
        bytes += name.size() + entry.host.size();
        last = std::max(last, entry.seen);
    }
    EXPECT_LT(names->size(), size_t(flood / 2));
    EXPECT_LE(bytes, size_t(4) << 20);
    // nothing after the flood but the readers' marks
    EXPECT_LE(last, uint64_t(flood) + 1);
    rig.overflow->stop();
    rig.session.remove(stream);
}

namespace {

// records of that many queues of the host's name form, none of which exists
std::vector<std::string> recordsOf(const std::string &host, int count)
{
    std::vector<std::string> records;
    records.reserve(count + 1);
    char key[16];
    for (int i = 0; i < count; ++i) {
        snprintf(key, sizeof(key), "%08x", i);
        records.push_back(R"(["queue", ")" + host + " [" + key + R"(]", ")" + host + R"("])");
    }
    return records;
}

// the queues of the default virtual host whose names begin with the prefix and end with the suffix
size_t listedWith(const std::string &prefix, const std::string &suffix)
{
    Support::Management management;
    Value listed = Value::parse(management.request("GET", "/api/queues/%2F?columns=name").body);
    size_t found = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string name = listed.element(i)["name"].c_str();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++found;
    }
    return found;
}

}

// A flood of records of the service's own form naming queues that do not
// exist, with the listing failing: each name is found missing before any
// claim of it is made, and forgotten, a bounded number at a time; and a
// real backlog recorded after the flood is taken up, the newest names
// first. Before, every missing name left its claim queue for as long
// as the service ran, and a name written once the record's bound was
// reached was never read
TEST(OverflowRecord, AFloodOfMissingQueuesLeavesNoClaimAndHidesNoLaterName)
{
    constexpr int flood = 20000;
    OverflowRig rig;
    rig.application.hold = false;
    const std::string host = uniqueHost("flood"), backlog = uniqueHost("backlog");
    const std::string backlogName = backlog + " [0badfeed]";
    ASSERT_TRUE(quorumLeftBehind(rig, backlog, backlogName, {"b1", "b2"}));
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    std::vector<std::string> records = recordsOf(host, flood);
    records.push_back(R"(["queue", ")" + backlogName + R"(", ")" + backlog + R"("])");
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    loadWithoutApi(rig, stream, resolver);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() >= 2; }, 90)) << log.lines().substr(0, 4096);
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(gone(rig, backlogName));
    // a missing queue's claim is never made, however many of the flood are under way
    rig.session.rig.runFor(1);
    EXPECT_EQ(listedWith(host + " [", " claim"), 0u);
    // those under way end at the stop, at most a bounded number of them
    rig.overflow->stop();
    EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 60)) << rig.overflow->count();
    EXPECT_LE(rig.overflow->count(), Adoption::mostUndecided);
    rig.session.remove(stream);
}

// A queue of the service's name form declared by someone else, without the
// argument "vestrel-hostname", that the record names: at start, with the
// management API up, nothing is consumed or deleted before a listing
// confirms the argument, and the listing shows it without: it is passed
// over with a Warning, its messages kept. Before, the record's take-up came
// before the first listing and consumed it
TEST(OverflowRecord, AQueueOfOurFormWithoutTheArgumentIsLeftAloneAtStart)
{
    OverflowRig rig;
    const std::string host = uniqueHost("noargument");
    const std::string name = host + " [0badc0de]";
    ASSERT_TRUE(madeWith(name, R"({"x-queue-type": "quorum"})",
                         {R"({"url": "http://a.test/", "id": "1"})", R"({"url": "http://a.test/", "id": "2"})"}, rig));
    std::string stream = recordHolding(rig, {R"(["queue", ")" + name + R"(", ")" + host + R"("])"});
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    rig.overflow->record(stream, AMQP::Address(Support::brokerAddress()));
    // the listing not answered yet: the record read to its end takes up nothing it alone names
    rig.overflow->load(nullptr, "/");
    rig.session.rig.runFor(2);
    EXPECT_EQ(rig.overflow->count(), 0u) << log.lines();
    // the listing shows the queue without the argument
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(
        R"([{"name": )" + Value(name).json() + R"(, "consumers": 0, "arguments": {"x-queue-type": "quorum"}}])")));
    ASSERT_TRUE(rig.run([&] { return log.lines().find("Overflow record names 1 queue(s)") != std::string::npos; }, 30))
        << log.lines();
    rig.session.rig.runFor(1);
    EXPECT_TRUE(rig.application.received.empty());
    EXPECT_EQ(rig.overflow->count(), 0u);
    EXPECT_EQ(rig.session.ready(name), 2);
    rig.overflow->stop();
    rig.session.remove(name);
    rig.session.remove(stream);
}

namespace {

// reads the record of the stream until it names every one of the names, or some seconds passed; whether it did
bool recordNames(OverflowRig &rig, const std::string &stream, const std::vector<std::string> &names)
{
    for (int read = 0; read < 60; ++read) {
        std::optional<std::map<std::string, Record::Entry>> found = readRecord(rig, stream);
        if (found &&
            std::all_of(names.begin(), names.end(), [&](const std::string &name) { return found->count(name) != 0; }))
            return true;
        rig.session.rig.runFor(0.25);
    }
    return false;
}

}

// The stream was deleted while no instance ran, and overflow queues are left
// behind. An instance whose listing shows them writes every one to the new
// stream, also those it sees another instance consume, and writes them all
// back when the stream is deleted again under it; once the others are gone,
// a later instance with the management API off takes the whole backlog up
// from the record
TEST(OverflowRecord, WhatAListingShowsIsWrittenToAStreamDeletedWhileNoInstanceRan)
{
    CapturedLog log;
    const std::string stream = Support::uniqueName("record");
    std::vector<std::string> names;
    {
        OverflowRig rig;
        names = leftBehind(rig, "written", 4);
        ASSERT_EQ(names.size(), 4u);
        // four running instances, this one among them: its share is one queue
        std::string main = rig.session.queue("written-main");
        AMQP::TcpChannel consumers(&rig.session.connection);
        int started = 0;
        for (int i = 0; i < 4; ++i) consumers.consume(main, "", AMQP::noack).onSuccess([&] { ++started; });
        ASSERT_TRUE(rig.run([&] { return started == 4; }));
        rig.overflow->mainQueue(main);
        Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
        loadWithoutApi(rig, stream, resolver);
        // the listing shows the first queue abandoned, and the others consumed by instances that hold their claims
        std::string listing = R"([{"name": ")" + main + R"(", "consumers": 4})";
        for (size_t i = 0; i < names.size(); ++i) {
            listing += R"(, {"name": ")" + names[i] + R"(", "consumers": )" + (i == 0 ? "0" : "1") +
                       R"(, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" +
                       names[i].substr(0, names[i].find(' ')) + R"("}})";
            if (i != 0) listing += R"(, {"name": ")" + QueueName::claim(names[i]) + R"("})";
        }
        rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing + "]")));
        ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; })) << log.lines();
        EXPECT_TRUE(recordNames(rig, stream, names)) << log.lines();
        // deleted again while it runs: it declares the stream again and names all four back
        rig.session.remove(stream);
        EXPECT_TRUE(rig.run([&] {
            return log.lines().find("Overflow record " + stream + " failed: ") != std::string::npos;
        })) << log.lines();
        EXPECT_TRUE(recordNames(rig, stream, names)) << log.lines();
        EXPECT_EQ(rig.application.received.size(), 1u) << log.lines();
        rig.overflow->stop();
        rig.application.release();
        ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; })) << log.lines();
    }
    // the next instance has no management API: the record alone tells it of the three still holding a message
    OverflowRig rig;
    rig.application.hold = false;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    for (const std::string &name : names)
        for (int wait = 0; wait < 300 && rig.session.consumers(name) > 0; ++wait) rig.session.rig.runFor(0.1);
    loadWithoutApi(rig, stream, resolver);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 3; }, 60)) << log.lines();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 60)) << log.lines();
    for (const std::string &name : names) EXPECT_TRUE(gone(rig, name)) << name << log.lines();
    rig.overflow->stop();
    rig.session.remove(stream);
}
