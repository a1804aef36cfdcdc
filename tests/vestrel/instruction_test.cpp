/*
 * Tests how an Instruction is built from a parsed JSON message and how it ends. Building it checks
 * the "sign" member against a KeyDirectory, requires a URL, and reads "connections", "headers" and
 * "data" on request; a bad "sign" makes the constructor throw. Each result() call fills the
 * current attempt's object in "results". When the last holder lets go, the parent is told
 * "processed" with the published text and, once any publication holding the settlement is done,
 * "destructed" or "requeued". The Keys fixture, make, withMember and flatten are shared by every
 * test.
 */
#include "vestrel/instruction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording_parent.h"
#include "signing_keys.h"
#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"

using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// a key directory holding the test key as signer.key, beside a copy of the key outside it
struct Keys
{
    // one temporary root holds both the keys directory and a key outside it, so a path or link can
    // lead from one to the other
    Support::TempDirectory root;
    struct Directory
    {
        std::string path;
        std::string file(const std::string &name) const { return path + "/" + name; }
    } directory{root.file("keys")};
    // members are built before the constructor body runs, so this KeyDirectory is made over a path
    // that mkdir creates only afterwards
    KeyDirectory keys{directory.path};

    Keys()
    {
        mkdir(directory.path.c_str(), 0700);
        // the same key is written inside and outside, so a case can fail only because of where its
        // file lies, never because of what it holds
        Support::writeFile(directory.file("signer.key"), signingKeys().pem);
        Support::writeFile(root.file("outside.key"), signingKeys().pem);
    }
};

// the tag defaults to 1; the tests that check settlement events pass their own so the parent's
// events can be matched
Instruction make(RecordingParent &parent, const std::string &json, const KeyDirectory &keys, uint64_t tag = 1)
{
    return Instruction(&parent, Value::parse(json), tag, keys);
}

// an instruction for http://example.com/ with one more member; none for a null JSON text
std::string withMember(const char *name, const char *json)
{
    std::string result = R"({"url": "http://example.com/")";
    if (json) result += std::string(", \"") + name + "\": " + json;
    return result + "}";
}

struct Pair
{
    std::string name;
    std::string text; // "<null>" for a null text
    // the defaulted comparison checks name and text, so EXPECT_EQ can compare whole vectors of
    // pairs
    bool operator==(const Pair &other) const = default;
};

std::vector<Pair> flatten(const Instruction &instruction)
{
    std::vector<Pair> pairs;
    instruction.members([&](const std::string &name, const char *text, size_t size) {
        pairs.push_back({name, text ? std::string(text, size) : "<null>"});
    });
    return pairs;
}

}

TEST(Instruction, SignRules)
{
    Keys keys;
    // the outside key lives apart from the keys directory; both the absolute-path case and the
    // leaving.key link point at it
    std::string outside = signingKeys().file("outside.key", signingKeys().pem);
    ASSERT_EQ(symlink(outside.c_str(), keys.directory.file("leaving.key").c_str()), 0);
    // a relative link target resolves against the link's own directory, so staying.key ends at
    // signer.key inside
    ASSERT_EQ(symlink("signer.key", keys.directory.file("staying.key").c_str()), 0);
    // sub serves both the dot-dot case that returns inside and the case that names a directory as
    // a key
    ASSERT_EQ(mkdir(keys.directory.file("sub").c_str(), 0700), 0);
    // reading a pipe would block the service
    ASSERT_EQ(mkfifo(keys.directory.file("pipe.key").c_str(), 0600), 0);
    const std::string inside = keys.directory.file("signer.key");
    const char *outsideText = "key file outside the key directory";
    const char *notRegular = "key file is no regular file";

    struct Case
    {
        const char *name;
        std::string sign;    // the JSON of the "sign" member, empty for none
        const char *outcome; // "none", "key" or the error text
        const char *id;
    };
    const Case cases[] = {
        {"no sign", "", "none", ""},
        {"empty sign", "{}", "none", ""},
        {"empty texts", R"({"id": "", "key": ""})", "none", ""},
        {"nulls", R"({"id": null, "key": null})", "none", ""},
        {"relative key", R"({"id": "k1", "key": "signer.key"})", "key", "k1"},
        {"key without id", R"({"key": "signer.key"})", "key", ""},
        {"absolute key inside", R"({"id": "k1", "key": ")" + inside + R"("})", "key", "k1"},
        {"dot-dot that stays inside", R"({"id": "k1", "key": "sub/../signer.key"})", "key", "k1"},
        {"link that stays inside", R"({"id": "k1", "key": "staying.key"})", "key", "k1"},
        {"id without key", R"({"id": "k1"})", outsideText, ""},
        {"id with empty key", R"({"id": "k1", "key": ""})", outsideText, ""},
        {"missing key file", R"({"id": "k1", "key": "absent.key"})", "key file does not exist", ""},
        {"dot-dot leading out", R"({"id": "k1", "key": "../outside.key"})", outsideText, ""},
        {"absolute path outside", R"({"id": "k1", "key": ")" + outside + R"("})", outsideText, ""},
        {"link leading out", R"({"id": "k1", "key": "leaving.key"})", outsideText, ""},
        {"directory", R"({"id": "k1", "key": "sub"})", notRegular, ""},
        {"pipe", R"({"id": "k1", "key": "pipe.key"})", notRegular, ""},
        {"the key directory itself", R"({"id": "k1", "key": "."})", outsideText, ""},
        {"device", R"({"id": "k1", "key": "/dev/null"})", outsideText, ""},
        {"id with a quote", R"({"id": "k\"1", "key": "signer.key"})", "Invalid key id", ""},
        {"id with a line feed", R"({"id": "k\n1", "key": "signer.key"})", "Invalid key id", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParent parent;
        std::string json = R"({"url": "https://hooks.example.com/in")" +
                           (c.sign.empty() ? std::string() : R"(, "sign": )" + c.sign) + "}";
        // every outcome other than "none" or "key" is an error text that the constructor must
        // throw
        if (std::string(c.outcome) != "none" && std::string(c.outcome) != "key") {
            EXPECT_EQ(Support::thrownText([&] { make(parent, json, keys.keys); }), c.outcome);
            // never made, so never released: the reader acknowledges it instead
            EXPECT_TRUE(parent.events.empty());
            continue;
        }
        // "none" cases build an instruction without a key; an empty or null id and key together
        // count as no signing at all
        Instruction instruction = make(parent, json, keys.keys);
        EXPECT_EQ(instruction.key().present(), std::string(c.outcome) == "key");
        // the id is read only from a key that was found; every "none" case expects an empty id
        EXPECT_EQ(instruction.key().id(), c.id);
    }
}

// a keys directory reached through a symlink still admits its own keys, while a directory that
// does not exist throws as soon as a key is resolved
TEST(Instruction, KeyDirectoryReachedThroughALink)
{
    Keys keys;
    Support::TempDirectory other;
    std::string link = other.file("keys");
    ASSERT_EQ(symlink(keys.directory.path.c_str(), link.c_str()), 0);
    KeyDirectory linked(link);
    RecordingParent parent;
    Instruction instruction =
        make(parent, R"({"url": "http://example.com/", "sign": {"id": "k", "key": "signer.key"}})", linked);
    EXPECT_TRUE(instruction.key().present());
    EXPECT_EQ(Support::thrownText([&] { KeyDirectory(other.file("absent")).resolve("signer.key"); }),
              "key directory does not exist");
}

TEST(Instruction, UrlIsParsedAndRequired)
{
    Keys keys;
    struct Case
    {
        const char *json;
        bool valid;
    };
    const Case cases[] = {
        {R"({"url": "https://hooks.example.com:8443/a/b?x=1#frag"})", true},
        {R"({"url": "http://example.com"})", true},
        {R"({})", false},
        {R"({"url": null})", false},
        {R"({"url": "not a url"})", false},
        {R"({"url": "http:///no-host"})", false},
        {R"({"url": 42})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        RecordingParent parent;
        // thrownText gives "no error" when the call returns, so a URL is valid exactly when
        // construction throws nothing
        EXPECT_EQ(Support::thrownText([&] { make(parent, c.json, keys.keys); }) == "no error", c.valid);
    }
    RecordingParent parent;
    Instruction instruction = make(parent, cases[0].json, keys.keys);
    // str() keeps scheme, port, path and query but drops the fragment
    EXPECT_EQ(instruction.url().str(), "https://hooks.example.com:8443/a/b?x=1");
}

TEST(Instruction, ConnectionsOnlyFromAJsonInteger)
{
    Keys keys;
    struct Case
    {
        const char *connections;
        uint64_t expected;
    };
    const Case cases[] = {
        {"5", 5}, {"1", 1}, {"5.0", 10}, {"\"5\"", 10}, {"true", 10}, {"null", 10}, {"[5]", 10}, {nullptr, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connections ? c.connections : "absent");
        RecordingParent parent;
        std::string json = withMember("connections", c.connections);
        Instruction instruction = make(parent, json, keys.keys);
        EXPECT_EQ(instruction.connections(10), c.expected);
    }
}

TEST(Instruction, HeadersPassesStringMembersAndCountsThem)
{
    Keys keys;
    struct Case
    {
        const char *headers;
        std::vector<std::string> expected; // "name=value"
        std::vector<std::string> skipped = {};
    };
    // non-string values and non-object headers are dropped without calling the skip callback; only
    // names or values that break header syntax reach it, each with a reason
    const Case cases[] = {
        {R"({"X-Trace": "abc", "X-Number": 5, "x-trace": "def"})", {"X-Trace=abc", "x-trace=def"}},
        {R"({"A": "1", "B": null, "C": {"d": "e"}, "D": ["f"], "E": true})", {"A=1"}},
        {R"({"Host": "other.example.com"})", {"Host=other.example.com"}},
        {R"({})", {}},
        {R"(["X-Trace", "abc"])", {}},
        {R"("X-Trace: abc")", {}},
        {nullptr, {}},
        // a line break or NUL would let the instruction write header lines of its own
        {R"({"X-Split": "a\r\nInjected: yes", "X-Lf": "a\nb", "X-Nul": "a\u0000b", "X\r\nY": "c", "": "d", "Ok": "e"})",
         {"Ok=e"},
         {"X-Split", "X-Lf", "X-Nul", "X\r\nY", ""}},
        // a name must be a token: no space, colon or separator
        {R"json({"X Space": "a", "X:Colon": "b", "X(y)": "c", "X-Fine_1.~!": "d"})json",
         {"X-Fine_1.~!=d"},
         {"X Space", "X:Colon", "X(y)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers ? c.headers : "absent");
        RecordingParent parent;
        std::string json = withMember("headers", c.headers);
        Instruction instruction = make(parent, json, keys.keys);
        std::vector<std::string> passed;
        std::vector<std::string> skipped;
        size_t count = instruction.headers(
            [&](const char *name, const char *value) { passed.push_back(std::string(name) + "=" + value); },
            [&](const char *name, const char *reason) {
                // every skip carries a reason text
                EXPECT_NE(reason, nullptr);
                skipped.push_back(name);
            });
        EXPECT_EQ(passed, c.expected);
        EXPECT_EQ(skipped, c.skipped);
        // the returned count is that of the headers passed, never of those skipped
        EXPECT_EQ(count, c.expected.size());
    }
}

TEST(Instruction, MembersFlattenOneLevel)
{
    Keys keys;
    struct Case
    {
        const char *data;
        std::vector<Pair> expected;
    };
    // one level is flattened: an array element becomes "name[]", an object member "name[key]",
    // deeper values are written as JSON text, null comes as a null pointer and empty containers
    // give nothing
    const Case cases[] = {
        {R"({"a": 1, "b": [2, 3], "c": {"d": "x"}})", {{"a", "1"}, {"b[]", "2"}, {"b[]", "3"}, {"c[d]", "x"}}},
        {R"({"a": null, "b": true, "c": false, "d": 1.5})",
         {{"a", "<null>"}, {"b", "true"}, {"c", "false"}, {"d", "1.5"}}},
        {R"({"c": {"d": {"e": 1}, "f": [1], "g": null}})",
         {{"c[d]", "{ \"e\": 1 }"}, {"c[f]", "[ 1 ]"}, {"c[g]", "<null>"}}},
        {R"({"b": [[1], {"x": 2}, null]})", {{"b[]", "[ 1 ]"}, {"b[]", "{ \"x\": 2 }"}, {"b[]", "<null>"}}},
        {R"({"s": "x y", "e": "", "u": "\u00e9", "n": "a\u0000b"})",
         {{"s", "x y"}, {"e", ""}, {"u", "\xc3\xa9"}, {"n", std::string("a\0b", 3)}}},
        {R"({"empty": [], "none": {}})", {}},
        {R"([1, 2])", {}},
        {R"("text")", {}},
        {nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data ? c.data : "absent");
        RecordingParent parent;
        std::string json = withMember("data", c.data);
        Instruction instruction = make(parent, json, keys.keys);
        EXPECT_EQ(flatten(instruction), c.expected);
    }
}

// each attempt adds one object to "results": an array already there is kept and grown, while a
// "results" of any other type counts as no earlier attempts
TEST(Instruction, ResultsGrowByOneObjectPerAttempt)
{
    Keys keys;
    struct Case
    {
        const char *name;
        const char *results; // the JSON of "results", null for none
        size_t before;       // result objects kept from earlier attempts
    };
    const Case cases[] = {
        {"first attempt", nullptr, 0},
        {"third attempt", R"([{"code": 500}, {"error": "Connection expired"}])", 2},
        {"empty array", "[]", 0},
        {"results a string", R"("broken")", 0},
        {"results an object", R"({"code": 200})", 0},
        {"results null", "null", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParent parent;
        std::string json = std::string(R"({"url": "http://example.com/", "data": "keep")") +
                           (c.results ? std::string(R"(, "results": )") + c.results : "") + "}";
        auto instruction = std::make_unique<Instruction>(&parent, Value::parse(json), 7, keys.keys);
        // no attempt has recorded anything yet, so the current result is null
        EXPECT_TRUE(instruction->result().isNull());
        instruction->result("ip", Value("127.0.0.1"));
        instruction->result("port", Value(8080));
        instruction->result("code", Value(404));
        // a repeated name overwrites in place: "code" keeps its third position and ends as 204
        instruction->result("code", Value(204));
        Value results = instruction->message()["results"];
        ASSERT_EQ(results.type(), Type::Array);
        ASSERT_EQ(results.size(), c.before + 1);
        Value last = results.element(c.before);
        EXPECT_EQ(last.json(), R"({ "ip": "127.0.0.1", "port": 8080, "code": 204 })");
        EXPECT_TRUE(last.equals(instruction->result()));
        EXPECT_STREQ(instruction->message()["data"].c_str(), "keep");
        EXPECT_TRUE(instruction->success());
        // the release publishes the grown message first, then reports the delivery tag as
        // destructed
        instruction.reset();
        ASSERT_EQ(parent.events.size(), 2u);
        EXPECT_EQ(parent.events[1], "destructed 7");
        // "processed success " is 18 characters; what follows is the published JSON text, parsed
        // back to count its results
        EXPECT_EQ(parent.events[0].substr(0, 18), "processed success ");
        Value published = Value::parse(parent.events[0].substr(18));
        EXPECT_EQ(published["results"].size(), c.before + 1);
    }
}

// a code from 200 to 299 is success; a code outside it, an error with no code, or an error after a
// 200 is failure; with no result at all nothing is published
TEST(Instruction, ReleasePublishesThenAcknowledgesAfterAnAttempt)
{
    Keys keys;
    struct Case
    {
        const char *name;
        const char *code; // the JSON of "code", null: an attempt without one, "-": no attempt
        const char *expected;
    };
    const Case cases[] = {
        {"no attempt", "-", nullptr},
        {"200", "200", "success"},
        {"299", "299", "success"},
        {"199", "199", "failure"},
        {"300", "300", "failure"},
        {"no code: the call failed", nullptr, "failure"},
        {"200, then lost", "200+error", "failure"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParent parent;
        {
            auto instruction = std::make_shared<Instruction>(&parent, Value::parse(R"({"url": "http://example.com/"})"),
                                                             42, keys.keys);
            // the second holder keeps the instruction alive past reset, so the release happens
            // only at the end of the block
            auto holder = instruction;
            const std::string code = c.code ? c.code : "";
            if (!c.code) instruction->result("error", Value("Connection lost in the middle of an operation"));
            else if (code == "200+error") {
                instruction->result("code", Value(200));
                instruction->result("error", Value("Connection lost in the middle of an operation"));
            } else if (code != "-") instruction->result("code", Value::parse(c.code));
            instruction.reset();
            // another holder keeps it: nothing is told yet
            EXPECT_TRUE(parent.events.empty());
        }
        if (!c.expected) {
            EXPECT_EQ(parent.events, std::vector<std::string>{"destructed 42"});
            continue;
        }
        ASSERT_EQ(parent.events.size(), 2u);
        EXPECT_EQ(parent.events[1], "destructed 42");
        EXPECT_EQ(parent.events[0].rfind(std::string("processed ") + c.expected + " {", 0), 0u) << parent.events[0];
    }
}

TEST(Instruction, ParentThatThrowsStillHearsBoth)
{
    // both callbacks record their event before throwing, so the events show the instruction went
    // on to the second call after the first threw
    struct Throwing : RecordingParent
    {
        void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                         const std::shared_ptr<Instruction::Settlement> &settlement) override
        {
            RecordingParent::onProcessed(instruction, success, settlement);
            throw std::runtime_error("channel gone");
        }
        void onDestructed(unsigned long tag) override
        {
            RecordingParent::onDestructed(tag);
            throw std::runtime_error("channel gone");
        }
    };
    Keys keys;
    Throwing parent;
    {
        Instruction instruction(&parent, Value::parse(R"({"url": "http://example.com/"})"), 3, keys.keys);
        // the throws happen during destruction at the close of this block; the test reaches its
        // asserts only because neither escapes it
        instruction.result("code", Value(200));
    }
    ASSERT_EQ(parent.events.size(), 2u);
    EXPECT_EQ(parent.events[0].rfind("processed success", 0), 0u);
    EXPECT_EQ(parent.events[1], "destructed 3");
}

// the delivery is acknowledged or requeued only when the last holder of the settlement lets go; a
// requeue asked for before release also drops the result publication
TEST(Instruction, DeliveryIsSettledWhenTheLastPublicationLetsGo)
{
    Keys keys;
    struct Case
    {
        const char *name;
        bool attempt;     // a result was recorded
        bool failDelayed; // a delayed copy that held the instruction failed
        bool failResult;  // the result publication failed
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"confirmed result", true, false, false, {"processed", "destructed 5"}},
        {"result nacked", true, false, true, {"processed", "requeued 5"}},
        {"delayed copy nacked: no result", true, true, false, {"requeued 5"}},
        {"no attempt, delayed copy nacked", false, true, false, {"requeued 5"}},
        {"no attempt, confirmed", false, false, false, {"destructed 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingParent parent;
        // keep makes the parent hold each settlement it is handed, standing for a publication
        // still awaiting its confirm
        parent.keep = true;
        auto instruction =
            std::make_shared<Instruction>(&parent, Value::parse(R"({"url": "http://example.com/"})"), 5, keys.keys);
        if (c.attempt) instruction->result("code", Value(500));
        // requeue marks the settlement before release, so no result is published and the delivery
        // ends as "requeued 5"
        if (c.failDelayed) instruction->settlement()->requeue();
        instruction.reset();
        // a publication holds the settlement: the delivery waits for its confirm
        if (!parent.kept.empty()) {
            ASSERT_EQ(parent.events.size(), 1u);
            // a failed confirm requeues through the held settlement; clearing kept is then the
            // last let-go that settles the delivery
            if (c.failResult) parent.kept.front()->requeue();
            parent.kept.clear();
        }
        std::vector<std::string> events;
        // the published text after "processed" is cut off so events compare by kind alone
        for (const std::string &event : parent.events)
            events.push_back(event.rfind("processed", 0) == 0 ? "processed" : event);
        EXPECT_EQ(events, c.expected);
    }
}
