#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/child_process.h"
#include "support/fixtures/command.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"
#include "support/services/broker.h"
#include "support/services/management.h"
#include "support/services/private_broker.h"
#include "support/services/vestrel_topology.h"
#include "toolbox/config_file.h"

using namespace std::chrono_literals;
using Support::VestrelTopology;

namespace {

const std::string scripts = ZORVANE_SOURCE_DIR "/scripts/";

// the settings that point scripts/topology at the test broker's management API
std::string onTestBroker()
{
    Support::Management management;
    return "ZORVANE_MANAGEMENT='" + management.address() + "' ZORVANE_MANAGEMENT_USER='" + management.user() +
           "' ZORVANE_MANAGEMENT_PASSWORD='" + management.password() + "' ";
}

void boundedAndDropTheOldest(const std::string &queueType, const std::string &arguments);

}

TEST(ExampleTopology, TheScriptMakesWhatVestrelAndFennicUse)
{
    const std::string script = onTestBroker() + scripts + "topology";
    std::string vhost = Support::uniqueName("example");
    std::string output =
        Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=1 " + script + " setup 2>&1");
    VestrelTopology topology(vhost);
    ASSERT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;

    // result keys reach their queues; the delayed key also reaches "retry", which sends it back to "calls"
    EXPECT_TRUE(topology.publish("ok", "success", "delayed"));
    EXPECT_TRUE(topology.publish("bad", "failure", "delayed"));
    EXPECT_TRUE(topology.publish("later", "delayed", "delayed"));
    EXPECT_TRUE(topology.publish("raw", "source"));
    EXPECT_EQ(topology.count("success"), 1u);
    EXPECT_EQ(topology.count("failure"), 1u);
    EXPECT_EQ(topology.count("delayed"), 1u);
    EXPECT_EQ(topology.count("source"), 1u);
    // what fennic rejects without requeue from its source is kept, unchanged
    const auto rejected =
        Support::Management().request("POST", "/api/queues/" + vhost + "/source/get",
                                      R"({"count":1,"ackmode":"reject_requeue_false","encoding":"auto"})");
    EXPECT_EQ(rejected.status, 200) << rejected.body;
    EXPECT_TRUE(topology.waitForCount("source-unfit", 1, 5s));
    EXPECT_EQ(topology.get("source-unfit")->body, "raw");
    EXPECT_EQ(topology.count("source"), 0u);
    EXPECT_TRUE(topology.waitForCount("calls", 1, 5s));
    EXPECT_EQ(topology.get("calls")->body, "later");
    // what vestrel rejects without requeue from an overflow queue of an older vestrel (made without
    // dead-letter arguments) goes to "calls", as from a new one, and from there where "calls" sends it
    const std::string overflow = "127.0.0.2%20%5B0b0e5e00%5D";
    EXPECT_EQ(Support::Management()
                  .request("PUT", "/api/queues/" + vhost + "/" + overflow,
                           R"({"durable":true,"arguments":{"x-queue-type":"quorum","vestrel-hostname":"127.0.0.2"}})")
                  .status,
              201);
    EXPECT_TRUE(topology.publish("parked", "127.0.0.2 [0b0e5e00]"));
    EXPECT_TRUE(Support::eventually(
        [&] {
            return Support::Management()
                       .request("GET", "/api/queues/" + vhost + "/" + overflow)
                       .body.find("\"policy\":\"overflow-dead-letters\"") != std::string::npos;
        },
        10s));
    EXPECT_EQ(Support::Management()
                  .request("POST", "/api/queues/" + vhost + "/" + overflow + "/get",
                           R"({"count":1,"ackmode":"reject_requeue_false","encoding":"auto"})")
                  .status,
              200);
    EXPECT_TRUE(topology.waitForCount("calls", 1, 5s));
    EXPECT_EQ(topology.get("calls")->body, "parked");

    // a second run changes nothing; another retry delay is refused with the broker's reason
    output = Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=1 " + script + " 2>&1");
    EXPECT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;
    output =
        Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=2 " + script + " 2>&1; echo status $?");
    EXPECT_NE(output.find("inequivalent arg 'x-message-ttl'"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;

    // a message published by hand arrives byte for byte
    output =
        Support::command("ZORVANE_VHOST=" + vhost + " " + script + " publish calls '{\"a\":\"x \\\"y\\\"\"}' 2>&1");
    EXPECT_EQ(output, "topology: published to calls in " + vhost + "\n");
    EXPECT_TRUE(topology.publish("second"));
    // peeking leaves them where they are
    for (int round = 0; round < 2; ++round) {
        output = Support::command("ZORVANE_VHOST=" + vhost + " " + script + " peek calls 2>&1");
        EXPECT_EQ(output, "{\"a\":\"x \\\"y\\\"\"}\nsecond\n");
    }
    output = Support::command("ZORVANE_VHOST=" + vhost + " " + script + " peek calls 1 2>&1");
    EXPECT_EQ(output, "{\"a\":\"x \\\"y\\\"\"}\n");
    EXPECT_EQ(Support::command("ZORVANE_VHOST=" + vhost + " " + script + " peek calls 0 2>&1; echo $?"),
              "topology: COUNT must be a whole number above 0\n2\n");
    // both are still there; a quorum queue puts a peeked message back behind the others
    std::multiset<std::string> left;
    for (const auto &message : topology.drain("calls")) left.insert(message.body);
    EXPECT_EQ(left, (std::multiset<std::string>{R"({"a":"x \"y\""})", "second"}));
    output = Support::command("ZORVANE_VHOST=" + vhost + " " + script + " publish nowhere x 2>&1; echo $?");
    EXPECT_EQ(output,
              "topology: the broker routed the message to no queue: is there a queue nowhere in " + vhost + "?\n1\n");

    output = Support::command("ZORVANE_VHOST=" + vhost + " " + script + " delete 2>&1");
    EXPECT_EQ(output, "topology: virtual host " + vhost + " deleted\n");
    EXPECT_EQ(Support::Management().request("GET", "/api/vhosts/" + vhost).status, 404);
}

// The queues that no program of the example consumes are bounded, as the
// broker itself shows them, and drop their oldest messages when full, so
// that an example left running cannot fill the broker's disk: quorum queues
// (replicated, so that a result outlives a node) unless classic ones are
// asked for, which are lazy; a broker that ran an earlier setup (its queues
// without the bounds) takes them at the next setup, without a refused
// redeclaration.
TEST(ExampleTopology, QueuesThatNoProgramConsumesAreBoundedAndDropTheOldest)
{
    // the default, quorum, and classic asked for by name
    boundedAndDropTheOldest("", R"("arguments":{"x-queue-type":"quorum"})");
    boundedAndDropTheOldest("classic", R"("arguments":{"x-queue-mode":"lazy","x-queue-type":"classic"})");
}

namespace {

void boundedAndDropTheOldest(const std::string &queueType, const std::string &arguments)
{
    SCOPED_TRACE("ZORVANE_QUEUE_TYPE=" + queueType);
    const std::string vhost = Support::uniqueName("bounded");
    const std::string run = onTestBroker() + "ZORVANE_VHOST=" + vhost + " ZORVANE_QUEUE_TYPE=" + queueType +
                            " ZORVANE_KEEP_MESSAGES=2 ZORVANE_KEEP_BYTES=4096 " + scripts + "topology setup 2>&1";
    std::string output = Support::command(run);
    VestrelTopology topology(vhost);
    ASSERT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;
    // the bounds as the broker applies them, and the queues' own arguments as they were
    auto bounded = [&](const std::string &queue) {
        const auto answer = Support::Management().request("GET", "/api/queues/" + vhost + "/" + queue);
        for (const std::string &part :
             {std::string("\"policy\":\"unconsumed-bounds\""), std::string("\"max-length\":2"),
              std::string("\"max-length-bytes\":4096"), std::string("\"overflow\":\"drop-head\""), arguments})
            if (answer.body.find(part) == std::string::npos) return false;
        return true;
    };
    for (const char *queue : {"success", "failure", "delayed", "source-unfit", "calls-unfit"}) {
        SCOPED_TRACE(queue);
        EXPECT_TRUE(Support::eventually([&] { return bounded(queue); }, 10s));
    }
    // what programs consume, and what feeds "calls" again, is not bounded
    for (const char *queue : {"calls", "source", "retry"}) {
        SCOPED_TRACE(queue);
        EXPECT_FALSE(bounded(queue));
    }
    for (const char *body : {"m1", "m2", "m3"}) EXPECT_TRUE(topology.publish(body, "success", "delayed"));
    EXPECT_TRUE(topology.publish(std::string(3000, 'a'), "failure", "delayed"));
    EXPECT_TRUE(topology.publish(std::string(3000, 'b'), "failure", "delayed"));
    std::vector<std::string> left;
    for (const auto &message : topology.drain("success")) left.push_back(message.body);
    EXPECT_EQ(left, (std::vector<std::string>{"m2", "m3"}));
    left.clear();
    for (const auto &message : topology.drain("failure")) left.push_back(message.body);
    EXPECT_EQ(left, (std::vector<std::string>{std::string(3000, 'b')}));
    // what vestrel rejects without requeue is kept, as fennic's is
    EXPECT_TRUE(topology.publish("unfit"));
    EXPECT_EQ(Support::Management()
                  .request("POST", "/api/queues/" + vhost + "/calls/get",
                           R"({"count":1,"ackmode":"reject_requeue_false","encoding":"auto"})")
                  .status,
              200);
    EXPECT_TRUE(topology.waitForCount("calls-unfit", 1, 5s));
    EXPECT_EQ(topology.get("calls-unfit")->body, "unfit");

    // an earlier setup left the queues without bounds: the next one bounds them as they are
    EXPECT_EQ(Support::Management().request("DELETE", "/api/policies/" + vhost + "/unconsumed-bounds").status, 204);
    EXPECT_TRUE(Support::eventually([&] { return !bounded("success"); }, 10s));
    output = Support::command(run + "; echo status $?");
    EXPECT_NE(output.find("status 0"), std::string::npos) << output;
    EXPECT_TRUE(Support::eventually([&] { return bounded("success"); }, 10s));
    EXPECT_EQ(Support::command(onTestBroker() + "ZORVANE_KEEP_BYTES=0 " + scripts + "topology 2>&1; echo status $?"),
              "topology: ZORVANE_KEEP_BYTES must be a whole number above 0\nstatus 1\n");
    Support::command(onTestBroker() + "ZORVANE_VHOST=" + vhost + " " + scripts + "topology delete");
}

}

// A broker where an earlier setup made such a queue otherwise than this one
// asks takes the new setup: the queue is kept and still bounded in messages
// (a quorum queue ignores a policy with a key it does not know), and named
// with what to do, the setup ending well; once removed, the next setup
// makes it as asked.
TEST(ExampleTopology, QueuesOfAnEarlierSetupOfAnotherKindAreKeptBoundedAndNamed)
{
    struct Case
    {
        const char *asked;   // ZORVANE_QUEUE_TYPE
        const char *earlier; // the arguments the earlier setup gave "success"
        const char *named;   // what setup says of it
        const char *made;    // the arguments once made again
    };
    const Case cases[] = {
        {"quorum", R"({"x-queue-type":"classic","x-queue-mode":"lazy"})",
         "topology: queue success is a classic queue of an earlier setup: it lives on one node and goes with it, its "
         "messages too; read what it holds (scripts/topology peek success), then remove it (scripts/topology remove "
         "success) and run setup again\n",
         R"("arguments":{"x-queue-type":"quorum"})"},
        {"classic", R"({"x-queue-type":"quorum"})",
         "topology: queue success is a quorum queue of an earlier setup: the bounds do not hold its disk use; read "
         "what it holds (scripts/topology peek success), then remove it (scripts/topology remove success) and run "
         "setup again\n",
         R"("arguments":{"x-queue-mode":"lazy","x-queue-type":"classic"})"},
        {"classic", R"({"x-queue-type":"classic"})",
         "topology: queue success is a classic queue of an earlier setup: it is not lazy: it keeps its messages in "
         "the broker's memory as well; read what it holds (scripts/topology peek success), then remove it "
         "(scripts/topology remove success) and run setup again\n",
         R"("arguments":{"x-queue-mode":"lazy","x-queue-type":"classic"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.asked) + " after " + c.earlier);
        const std::string vhost = Support::uniqueName("earlier");
        const std::string run = onTestBroker() + "ZORVANE_VHOST=" + vhost + " ZORVANE_QUEUE_TYPE=" + c.asked +
                                " ZORVANE_KEEP_MESSAGES=2 " + scripts + "topology";
        Support::Management management;
        ASSERT_EQ(management.request("PUT", "/api/vhosts/" + vhost).status / 100, 2);
        ASSERT_EQ(management
                          .request("PUT", "/api/permissions/" + vhost + "/" + management.user(),
                                   R"({"configure":".*","write":".*","read":".*"})")
                          .status /
                      100,
                  2);
        ASSERT_EQ(management
                      .request("PUT", "/api/queues/" + vhost + "/success",
                               std::string(R"({"durable":true,"arguments":)") + c.earlier + "}")
                      .status,
                  201);
        std::string output = Support::command(run + " setup 2>&1; echo status $?");
        EXPECT_NE(output.find(c.named), std::string::npos) << output;
        EXPECT_EQ(output.find("queue failure"), std::string::npos) << output;
        EXPECT_NE(output.find("status 0"), std::string::npos) << output;
        VestrelTopology topology(vhost);
        auto queue = [&](const char *name) {
            return management.request("GET", "/api/queues/" + vhost + "/" + name).body;
        };
        EXPECT_TRUE(Support::eventually(
            [&] { return queue("success").find("\"policy\":\"unconsumed-bounds\"") != std::string::npos; }, 10s))
            << queue("success");
        for (const char *body : {"m1", "m2", "m3"}) EXPECT_TRUE(topology.publish(body, "success", "delayed"));
        EXPECT_TRUE(Support::eventually([&] { return topology.count("success") == 2; }, 10s));
        EXPECT_NE(queue("failure").find(c.made), std::string::npos) << queue("failure");

        output = Support::command(run + " remove success 2>&1");
        EXPECT_EQ(output, "topology: queue success of " + vhost + " removed\n");
        output = Support::command(run + " setup 2>&1; echo status $?");
        EXPECT_EQ(output.find("earlier setup"), std::string::npos) << output;
        EXPECT_NE(queue("success").find(c.made), std::string::npos) << queue("success");
        Support::command(run + " delete");
    }
}

// peek reads any queue, also one whose name needs encoding in a URL (an
// overflow queue's has a space and brackets), and says which bodies it cut
// and which it shows in base64
TEST(ExampleTopology, PeekReadsAnyQueueAndSaysWhatItCut)
{
    const std::string vhost = Support::uniqueName("peek");
    const std::string run = onTestBroker() + "ZORVANE_VHOST=" + vhost + " " + scripts + "topology";
    ASSERT_NE(Support::command(run + " setup 2>&1").find("topology: virtual host " + vhost), std::string::npos);
    const std::string overflow = "127.0.0.2 [0b0e5e00]";
    ASSERT_EQ(Support::Management()
                  .request("PUT", "/api/queues/" + vhost + "/127.0.0.2%20%5B0b0e5e00%5D",
                           R"({"durable":true,"arguments":{"x-queue-type":"quorum"}})")
                  .status,
              201);
    VestrelTopology topology(vhost);
    const std::string large(70000, 'l');
    for (const std::string &body : {large, std::string("small"), std::string("\xff\xfe")})
        ASSERT_TRUE(topology.publish(body, overflow));
    EXPECT_EQ(Support::command(run + " peek '" + overflow + "' 2>&1"),
              large.substr(0, 65536) + "\ntopology: message 1 is cut: the first 65536 of its 70000 bytes are shown\n" +
                  "small\n//4=\ntopology: message 3 is not text: its body is shown in base64\n");
    EXPECT_EQ(topology.count(overflow), 3u);
    Support::command(run + " delete");
}

// What the bound promises on the broker's disk with classic queues: results
// of megabytes each, many times the bound, leave about the bound on disk (a
// lazy classic queue frees the files of what it dropped). A quorum queue keeps its log until
// some 2,048 entries went by, whatever it holds: all 320 MB stayed.
TEST(ExampleTopology, QueuesThatNoProgramConsumesAreBoundedOnDisk)
{
    constexpr size_t bound = 32 << 20;
    constexpr size_t size = 4000000;
    constexpr size_t count = 80;
    Support::PrivateBroker broker;
    broker.use();
    const std::string vhost = Support::uniqueName("disk");
    std::string output =
        Support::command(onTestBroker() + "ZORVANE_VHOST=" + vhost + " ZORVANE_QUEUE_TYPE=classic" +
                         " ZORVANE_KEEP_BYTES=" + std::to_string(bound) + " " + scripts + "topology setup 2>&1");
    ASSERT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;
    VestrelTopology topology(vhost);
    // the README's command for a quorum queue's members and leader, on a broker that scripts/broker started
    ASSERT_EQ(Support::Management()
                  .request("PUT", "/api/queues/" + vhost + "/replicated",
                           R"({"durable":true,"arguments":{"x-queue-type":"quorum"}})")
                  .status,
              201);
    const std::string status = broker.command("queues quorum_status --vhost " + vhost + " replicated");
    EXPECT_NE(status.find("leader"), std::string::npos) << status;
    const std::string files = broker.directory() + "/mnesia";
    auto used = [&] { return std::stoull(Support::command("du -sb " + files + " | cut -f1")); };
    const uint64_t before = used();
    std::string body(size, 'r');
    for (size_t i = 0; i < count; ++i) {
        body.replace(0, 8, std::to_string(10000000 + i));
        ASSERT_TRUE(topology.publish(body, "success", "delayed"));
    }
    EXPECT_TRUE(Support::eventually([&] { return topology.count("success") <= bound / size; }, 30s));
    // the broker's message store gives dropped files back as it goes, within seconds
    EXPECT_TRUE(Support::eventually([&] { return used() - before <= 3 * bound; }, 30s))
        << (used() - before) << " bytes more on disk after " << count * size << " bytes of results";
}

TEST(ExampleTopology, BadSettingsAreRefusedBeforeAnyRequest)
{
    EXPECT_EQ(Support::command("ZORVANE_VHOST='a b' " + scripts + "topology 2>&1; echo status $?"),
              "topology: the virtual host name 'a b' needs URL encoding; use letters, digits, . _ -\nstatus 1\n");
    EXPECT_EQ(Support::command("ZORVANE_RETRY_SECONDS=soon " + scripts + "topology 2>&1; echo status $?"),
              "topology: ZORVANE_RETRY_SECONDS must be a whole number of seconds\nstatus 1\n");
    EXPECT_EQ(Support::command("ZORVANE_MANAGEMENT=http://127.0.0.1:1 " + scripts + "topology 2>&1 | tail -1"),
              "topology: no answer from the management API at http://127.0.0.1:1\n");
}

TEST(ExampleHook, AnswersEveryPostWith200AndPrintsALine)
{
    Support::ChildProcess hook(scripts + "hook", {"127.0.0.2", "0"});
    // the first line names the port it picked
    const std::string listening = "hook: listening on ";
    ASSERT_TRUE(hook.waitForText("/\n")) << hook.output() << hook.errors();
    std::string first = hook.output();
    ASSERT_EQ(first.rfind(listening, 0), 0u) << first;
    std::string url = first.substr(listening.size(), first.find("/\n") - listening.size());
    std::string answers = Support::command("curl -s -o /dev/null -w '%{http_code} ' -H 'Signature: x' -d 'a=1' " + url +
                                           "/one -d 'b=2' " + url + "/two");
    std::string other = Support::command("curl -s -o /dev/null -w '%{http_code}' " + url + "/");
    EXPECT_EQ(hook.stop(), 0);
    EXPECT_EQ(answers, "200 200 ");
    EXPECT_EQ(other, "405");
    std::string lines = hook.output();
    EXPECT_NE(lines.find("POST /one application/x-www-form-urlencoded 7 bytes signed: a=1&b=2"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("POST /two"), std::string::npos) << lines;
}

TEST(ExampleHook, ChecksSignedRequestsWithThePublicKeyItWasGiven)
{
    Support::TempDirectory keys;
    std::string key = keys.file("example.key"), pub = keys.file("example.pub");
    Support::command("openssl genrsa -traditional -out " + key + " 2048 2>/dev/null; openssl rsa -in " + key +
                     " -pubout -out " + pub + " 2>/dev/null");
    Support::ChildProcess hook(scripts + "hook", {"127.0.0.2", "0", pub});
    const std::string listening = "hook: listening on ";
    ASSERT_TRUE(hook.waitForText("/\n")) << hook.output() << hook.errors();
    std::string first = hook.output();
    std::string url = first.substr(listening.size(), first.find("/\n") - listening.size());

    // signs "(request-target)" and "digest" of a POST to <target> with body <signed> and sends <sent>
    auto post = [&](const std::string &target, const std::string &signedBody, const std::string &sent,
                    const std::string &signingKey) {
        keys.write("body", signedBody);
        std::string digest =
            "sha-256=" + Support::command("openssl dgst -sha256 -binary " + keys.file("body") + " | base64 -w0");
        keys.write("text", "(request-target): post " + target + "\ndigest: " + digest);
        std::string signature =
            Support::command("openssl dgst -sha256 -sign " + signingKey + " " + keys.file("text") + " | base64 -w0");
        return Support::command(
            "curl -s -o /dev/null -w '%{http_code}' -H 'Digest: " + digest +
            "' -H 'Signature: keyId=\"example\",algorithm=\"rsa-sha256\",headers=\"(request-target) "
            "digest\",signature=\"" +
            signature + "\"' --data-binary '" + sent + "' " + url + target);
    };
    std::string other = keys.file("other.key");
    Support::command("openssl genrsa -traditional -out " + other + " 2048 2>/dev/null");
    EXPECT_EQ(post("/good", "a=1", "a=1", key), "200");
    EXPECT_EQ(post("/changed", "a=1", "a=2", key), "200");
    EXPECT_EQ(post("/stranger", "a=1", "a=1", other), "200");
    EXPECT_EQ(hook.stop(), 0);
    std::string lines = hook.output();
    EXPECT_NE(lines.find("POST /good application/x-www-form-urlencoded 3 bytes signed, signature and digest verified "
                         "(key example): a=1"),
              std::string::npos)
        << lines;
    EXPECT_NE(
        lines.find("POST /changed application/x-www-form-urlencoded 3 bytes signed, digest does NOT match the body"),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("POST /stranger application/x-www-form-urlencoded 3 bytes signed, signature NOT verified:"),
              std::string::npos)
        << lines;
}

TEST(ExampleConfiguration, VestrelsFilePointsAtTheExampleTopologyAndHook)
{
    // the services skip names they do not know, so a misspelt name would pass unnoticed
    const std::set<std::string> options = {"rabbitmq-amqp",
                                           "rabbitmq-rest",
                                           "queue",
                                           "exchange",
                                           "use-overflow-queues",
                                           "delayed-routingkey",
                                           "failure-routingkey",
                                           "success-routingkey",
                                           "max-connections",
                                           "max-attempts",
                                           "dns-buffersize",
                                           "dns-timeout",
                                           "dns-interval",
                                           "dns-attempts",
                                           "dns-capacity",
                                           "dns-rotate",
                                           "lock",
                                           "max-instances",
                                           "timeout",
                                           "max-simultaneous",
                                           "blacklist",
                                           "whitelist",
                                           "offline-ttl",
                                           "webserver",
                                           "max-incoming",
                                           "idle-time",
                                           "log-path",
                                           "log-name",
                                           "config-file",
                                           "private-key",
                                           "key-id",
                                           "key-directory",
                                           "adoption-interval",
                                           "max-form-body"};
    Zorvane::Toolbox::ConfigFile config;
    ASSERT_TRUE(config.parse(ZORVANE_SOURCE_DIR "/etc/vestrel.conf")) << config.error();
    for (const auto &[name, value] : config.values()) EXPECT_TRUE(options.count(name)) << name;
    EXPECT_EQ(config["rabbitmq-amqp"], "amqp://guest:guest@127.0.0.1:5672/vestrels");
    EXPECT_EQ(config["rabbitmq-rest"], "http://guest:guest@127.0.0.1:15672");
    EXPECT_EQ(config["queue"], VestrelTopology::mainQueue);
    EXPECT_EQ(config["exchange"], VestrelTopology::exchange);
    EXPECT_EQ(config["success-routingkey"], VestrelTopology::successKey);
    EXPECT_EQ(config["failure-routingkey"], VestrelTopology::failureKey);
    EXPECT_EQ(config["delayed-routingkey"], VestrelTopology::delayedKey);
    EXPECT_EQ(config["whitelist"], "127.0.0.2/32");
    EXPECT_EQ(config["log-path"], "build/run/log");
    EXPECT_EQ(config["lock"], "build/run/vestrel.lock");
    EXPECT_EQ(config["webserver"], "8083");
    // where scripts/run makes the example key that its signed example names
    EXPECT_EQ(config["key-directory"], "build/run/keys");
}

TEST(ExampleConfiguration, FennicsFileFeedsVestrelsQueueForTheHook)
{
    const std::set<std::string> options = {"application-log", "user",        "endpoint", "address", "from", "exchange",
                                           "routingkey",      "config-file", "qos",      "filter",  "port"};
    Zorvane::Toolbox::ConfigFile config;
    ASSERT_TRUE(config.parse(ZORVANE_SOURCE_DIR "/etc/fennic.conf")) << config.error();
    for (const auto &[name, value] : config.values()) EXPECT_TRUE(options.count(name)) << name;
    EXPECT_EQ(config["address"], "amqp://guest:guest@127.0.0.1:5672/vestrels");
    EXPECT_EQ(config["from"], "source");
    EXPECT_FALSE(config.exists("exchange"));
    EXPECT_EQ(config["routingkey"], VestrelTopology::mainQueue);
    // scripts/hook's default address and port
    EXPECT_EQ(config["endpoint"], "http://127.0.0.2:8085/hook");
    EXPECT_EQ(config["application-log"], "build/run/fennic.log");
    EXPECT_EQ(config["port"], "8084");
    EXPECT_EQ(config["filter"], "/secret /password /cards/*/number");
}
