#include "vestrel/call.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "browse/client/context.h"
#include "browse/connection/header.h"
#include "captured_log.h"
#include "recording_parent.h"
#include "resolver/jobs/resolver.h"
#include "signing_keys.h"
#include "support/fixtures/files.h"
#include "support/fixtures/refused_port.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/socket_rig.h"
#include "support/services/http_signature.h"
#include "support/services/webhook_peer.h"

using namespace Zorvane;
using Support::WebhookPeer;
using Support::WebhookReply;
using Support::WebhookRequest;
using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

// an HTTP client on a private loop, and calls started on it for instructions
struct Rig
{
    LoopRig loop;
    std::unique_ptr<Dns::Resolver> resolver = std::make_unique<Dns::Resolver>(loop.loop(), true);
    std::unique_ptr<Browse::Context> context =
        std::make_unique<Browse::Context>(loop.loop(), DNS::Ip("0.0.0.0"), *resolver);
    Support::TempDirectory keyDirectory;
    KeyDirectory keys{keyDirectory.path};
    SigningKey unsigned_{"", ""};
    RecordingParent parent;
    // the statuses each instruction's call finished with, by delivery tag
    std::map<uint64_t, std::vector<int>> finished;
    std::function<void(uint64_t)> onFinished;
    uint64_t tag = 0;

    // far above what a call to a local peer takes on a loaded machine: only
    // the time-out case, which sets its own, waits for the limit
    Rig() { context->timelimit(30); }

    // what closes by itself after the context is gone needs the loop to finish
    ~Rig()
    {
        context.reset();
        loop.runFor(0.05);
    }

    // the instruction, left to its call: the result is read from the published JSON
    uint64_t start(const std::string &json, const SigningKey *key = nullptr)
    {
        auto instruction = std::make_shared<Instruction>(&parent, Value::parse(json), ++tag, keys);
        uint64_t number = tag;
        // the loop's clock stands still while the test body runs
        ev_now_update(loop.loop()->loop());
        auto *call = new Call(loop.loop(), ev_now(loop.loop()->loop()), key ? *key : unsigned_, instruction,
                              [this, number](const Browse::Url &, int status) {
                                  finished[number].push_back(status);
                                  if (onFinished) onFinished(number);
                              });
        context->connect(instruction->url(), call);
        return number;
    }

    bool waitFinished(size_t count, double seconds = 60)
    {
        return loop.runUntil([&] { return finished.size() >= count; }, seconds);
    }

    // the last result object published for the tag
    Value result(uint64_t number)
    {
        for (const std::string &event : parent.events) {
            if (event.rfind("processed ", 0) != 0) continue;
            Value message = Value::parse(event.substr(event.find(' ', 10) + 1));
            if (message["tag"].numeric() != static_cast<int64_t>(number)) continue;
            Value results = message["results"];
            return results.element(results.size() - 1);
        }
        return Value();
    }
};

// an instruction for the URL with more members; "tag" lets the test find its result
std::string instruction(const std::string &url, uint64_t tag, const std::string &more = "")
{
    return R"({"url": ")" + url + R"(", "tag": )" + std::to_string(tag) + (more.empty() ? "" : ", " + more) + "}";
}

// "Tue, 14 Nov 2023 22:13:20 GMT": the shape of a Date text written now
bool isDate(const std::string &text)
{
    const std::string shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '0' && !isdigit(static_cast<unsigned char>(text[i]))) return false;
        if (shape[i] == 'A' && !isupper(static_cast<unsigned char>(text[i]))) return false;
        if (shape[i] == 'a' && !islower(static_cast<unsigned char>(text[i]))) return false;
        if (shape[i] != '0' && shape[i] != 'A' && shape[i] != 'a' && shape[i] != text[i]) return false;
    }
    return Call::date(static_cast<double>(time(nullptr))).substr(0, 16) == text.substr(0, 16);
}

size_t lineCount(const std::string &lines) { return size_t(std::count(lines.begin(), lines.end(), '\n')); }

std::vector<std::string> names(const Value &object)
{
    std::vector<std::string> result;
    object.members([&](const char *name, const Value &) { result.push_back(name); });
    return result;
}

}

TEST(Call, WritesTheBodyAndHeadsOfAnUnsignedRequest)
{
    WebhookPeer peer;
    Rig rig;
    const std::string base = "http://127.0.0.2:" + std::to_string(peer.port());
    struct Case
    {
        const char *name;
        std::string url;
        std::string more;
        std::string target, contentType, body;
    };
    const std::string form = "application/x-www-form-urlencoded";
    const Case cases[] = {
        {"form", base + "/hook", R"("data": {"a": "x y", "b": "é"})", "/hook", form, "a=x+y&b=%c3%a9"},
        {"flattened", base + "/hook", R"("data": {"a": 1, "b": [2, 3], "c": {"d": "x"}, "n": null, "t": true})",
         "/hook", form, "a=1&b%5b%5d=2&b%5b%5d=3&c%5bd%5d=x&t=true"},
        {"text", base + "/hook", R"("data": "hello", "content-type": "text/plain")", "/hook", "text/plain", "hello"},
        {"number", base + "/hook", R"("data": 42, "content-type": "text/plain")", "/hook", "text/plain", "42"},
        {"string without type", base + "/hook", R"("data": "hello")", "/hook", form, ""},
        {"no data with type", base + "/hook", R"("content-type": "application/json")", "/hook", "application/json",
         "null"},
        {"object ignores type", base + "/hook", R"("data": {"a": "b"}, "content-type": "text/plain")", "/hook", form,
         "a=b"},
        {"query, fragment", base + "/a/b?x=1#top", R"("data": {})", "/a/b?x=1", form, ""},
        {"no path", base, "", "/", form, ""},
        {"query without path", base + "?q=2", "", "/?q=2", form, ""},
        // headers travel only with signed requests
        {"headers unsigned", base + "/h", R"("headers": {"X-Trace": "abc"})", "/h", form, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer.clear();
        time_t before = time(nullptr);
        uint64_t tag = rig.start(instruction(c.url, rig.tag + 1, c.more));
        ASSERT_TRUE(rig.waitFinished(tag));
        time_t after = time(nullptr);
        EXPECT_EQ(rig.finished[tag], std::vector<int>{200});
        ASSERT_EQ(peer.count(), 1u);
        WebhookRequest request = peer.requests().front();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.body, c.body);
        std::vector<std::string> sent;
        for (const auto &[name, value] : request.headers) sent.push_back(name);
        EXPECT_EQ(sent, (std::vector<std::string>{"Host", "Date", "Content-length", "Content-type"}));
        EXPECT_EQ(request.header("Host"), "127.0.0.2");
        EXPECT_TRUE(isDate(request.header("Date"))) << request.header("Date");
        EXPECT_EQ(request.header("Content-length"), std::to_string(c.body.size()));
        EXPECT_EQ(request.header("Content-type"), c.contentType);

        Value result = rig.result(tag);
        ASSERT_EQ(result.type(), Type::Object);
        EXPECT_EQ(names(result), (std::vector<std::string>{"ip", "port", "header", "code", "time", "duration"}));
        EXPECT_STREQ(result["ip"].c_str(), "127.0.0.2");
        EXPECT_EQ(result["port"].numeric(), peer.port());
        EXPECT_EQ(result["code"].numeric(), 200);
        EXPECT_EQ(std::string(result["header"].c_str()).rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_EQ(result["duration"].type(), Type::Double);
        // when the call started, however long it took
        EXPECT_GE(result["time"].numeric(), static_cast<int64_t>(before));
        EXPECT_LE(result["time"].numeric(), static_cast<int64_t>(after));
    }
    // every delivery was settled once its instruction was published
    size_t destructed = 0;
    for (const std::string &event : rig.parent.events) destructed += event.rfind("destructed ", 0) == 0;
    EXPECT_EQ(destructed, std::size(cases));
}

TEST(Call, SignedRequestIsVerifiedAndCarriesOnlyAllowedInstructionHeaders)
{
    Support::TestCa ca("Vestrel Call Test CA");
    auto issued = ca.issue("peer", {"127.0.0.2", "IP:127.0.0.2", "", "", ""});
    struct Case
    {
        const char *name;
        bool tls;
    };
    for (const Case &c : {Case{"plain", false}, Case{"TLS", true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<WebhookPeer> peer =
            c.tls ? std::make_unique<WebhookPeer>("127.0.0.2", 0, issued) : std::make_unique<WebhookPeer>();
        CapturedLog log;
        Rig rig;
        if (c.tls) {
            // the client checks names, not address literals; its certificate checks are tested with it
            ASSERT_EQ(rig.context->tls().set_CAfile(ca.caFile().c_str()), 1);
            rig.context->verify(false);
        }
        SigningKey key("vestrel-test", signingKeys().pemFile);
        const std::string headers =
            R"("headers": {"X-Trace": "abc", "Host": "evil.example", "Content-Length": "5", "x-trace": "def",)"
            R"( "Transfer-Encoding": "chunked", "connection": "close", "Signature": "forged", "X Bad": "v",)"
            R"( "X-Split": "a\r\nInjected: yes", "X-Number": 5, "X-Ok": "1"})";
        uint64_t tag = rig.start(instruction(peer->url("/hook"), 1, R"("data": {"a": "b"}, )" + headers), &key);
        ASSERT_TRUE(rig.waitFinished(tag));
        EXPECT_EQ(rig.finished[tag], std::vector<int>{200}) << rig.result(tag).json();
        ASSERT_EQ(peer->count(), 1u);
        WebhookRequest request = peer->requests().front();
        std::vector<std::string> sent;
        for (const auto &[name, value] : request.headers) sent.push_back(name + ": " + value);
        ASSERT_EQ(sent.size(), 10u) << ::testing::PrintToString(sent);
        EXPECT_EQ(sent[0], "Host: 127.0.0.2");
        EXPECT_EQ(sent[2], "Content-length: 3");
        EXPECT_EQ(sent[3], "Content-type: application/x-www-form-urlencoded");
        EXPECT_EQ(sent[4].rfind("Digest: sha-256=", 0), 0u);
        EXPECT_EQ(sent[5].rfind("Signature: keyId=\"vestrel-test\",algorithm=\"rsa-sha256\",", 0), 0u);
        EXPECT_EQ(sent[6].size(), 9u + 40u);
        EXPECT_EQ(sent[6].rfind("X-nonce: ", 0), 0u);
        EXPECT_EQ(sent[6].find_first_not_of("0123456789abcdef", 9), std::string::npos) << sent[6];
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 7, sent.end()),
                  (std::vector<std::string>{"X-Trace: abc", "x-trace: def", "X-Ok: 1"}));

        auto check = Support::checkSignature(request, Support::publicKeyOf(signingKeys().pemFile));
        EXPECT_TRUE(check.valid()) << check.problem;
        EXPECT_EQ(check.headers,
                  (std::vector<std::string>{"(request-target)", "host", "date", "content-length", "content-type",
                                            "digest", "x-nonce", "x-trace", "x-trace", "x-ok"}));
        std::string lines = log.lines();
        for (const char *skipped :
             {"Host", "Content-Length", "Transfer-Encoding", "connection", "Signature", "X Bad", "X-Split"})
            EXPECT_NE(lines.find(std::string("Skipped header \"") + skipped + "\""), std::string::npos) << skipped;
        EXPECT_EQ(lines.find("X-Number"), std::string::npos);
    }
}

// An instruction's headers are the peer's to choose: thousands that are
// skipped get eight lines and one that counts the rest, not a line each
// (a URL and a name of up to 1 KiB each per header of a few bytes)
TEST(Call, ThousandsOfSkippedHeadersTakeNineLogLines)
{
    constexpr size_t count = 3000;
    WebhookPeer peer;
    CapturedLog log;
    Rig rig;
    SigningKey key("vestrel-test", signingKeys().pemFile);
    std::string headers = R"("headers": {)";
    for (size_t i = 0; i < count; ++i) headers += "\"X Bad " + std::to_string(i) + "\": \"v\",";
    headers.back() = '}';
    uint64_t tag = rig.start(instruction(peer.url("/hook"), 1, R"("data": {"a": "b"}, )" + headers), &key);
    ASSERT_TRUE(rig.waitFinished(tag));
    EXPECT_EQ(rig.finished[tag], std::vector<int>{200}) << rig.result(tag).json();
    const std::string lines = log.lines();
    size_t skipped = 0;
    for (size_t at = lines.find("Skipped header \""); at != std::string::npos;
         at = lines.find("Skipped header \"", at + 1))
        ++skipped;
    EXPECT_EQ(skipped, 8u);
    EXPECT_NE(lines.find("Skipped " + std::to_string(count - 8) + " more headers of call to: "), std::string::npos)
        << lines.substr(0, 2000);
}

TEST(Call, OutcomesAreRecordedAndTheCallbackRunsOnce)
{
    struct Case
    {
        const char *name;
        WebhookReply reply;
        // where the call goes: "peer", "refused" (nothing listens), "blacklisted"
        std::string target;
        int status;
        std::vector<std::string> members;
        const char *error;  // the "error", null for none
        const char *logged; // a piece of the Warning, null for none
    };
    WebhookReply slow;
    // never answered within the time-out case's limit, however slow the machine
    slow.delay = std::chrono::milliseconds(60000);
    WebhookReply hangUp;
    hangUp.hangUp = true;
    WebhookReply created;
    created.status = 201;
    WebhookReply failing;
    failing.status = 500;
    failing.headers = {{"X-Why", "broken  inside"}};
    WebhookReply moved;
    moved.status = 301;
    const std::vector<std::string> answered = {"ip", "port", "header", "code", "time", "duration"};
    const Case cases[] = {
        {"201", created, "peer", 201, answered, nullptr, nullptr},
        {"500", failing, "peer", 500, answered, nullptr, "gave response: 500: HTTP/1.1 500"},
        {"301", moved, "peer", 301, answered, nullptr, "gave response: 301"},
        {"time-out",
         slow,
         "peer",
         0,
         {"ip", "port", "error", "time", "duration"},
         "Connection expired",
         ", connection expired. Duration: "},
        {"hung up",
         hangUp,
         "peer",
         0,
         {"ip", "port", "error", "time", "duration"},
         "Connection lost in the middle of an operation",
         ", connection lost in the middle of an operation."},
        {"refused", {}, "refused", 0, {"error", "time", "duration"}, "", "Failed call to: "},
        {"blacklisted", {}, "blacklisted", 0, {"error", "time", "duration"}, "", "Failed call to: "},
    };
    WebhookPeer peer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Rig rig;
        // far below the slow reply's delay, and well above the time from the
        // start of a call to its connection, which a loaded machine under the
        // sanitizers has stretched beyond 3 s; the other cases never wait for it
        rig.context->timelimit(std::string(c.name) == "time-out" ? 10 : 30);
        peer.answer([reply = c.reply](const WebhookRequest &) { return reply; });
        std::string url = peer.url("/hook");
        if (c.target == "refused") url = "http://127.0.0.1:" + std::to_string(Support::refusedPort()) + "/hook";
        if (c.target == "blacklisted") rig.context->blacklist("127.0.0.0/8");
        uint64_t tag = rig.start(instruction(url, 1));
        ASSERT_TRUE(rig.waitFinished(tag));
        // nothing more comes for it
        rig.loop.runFor(0.1);
        EXPECT_EQ(rig.finished[tag], std::vector<int>{c.status});
        Value result = rig.result(tag);
        ASSERT_EQ(result.type(), Type::Object);
        EXPECT_EQ(names(result), c.members) << result.json();
        if (c.error) {
            EXPECT_EQ(result["error"].type(), Type::String);
            if (*c.error) {
                EXPECT_STREQ(result["error"].c_str(), c.error);
            }
        }
        EXPECT_TRUE(std::string(result["header"].c_str() ? result["header"].c_str() : "").find('\0') ==
                    std::string::npos);
        std::string lines = log.lines();
        if (c.logged) EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        else EXPECT_EQ(lines.find("[Warning]"), std::string::npos) << lines;
        // published as a failure unless 2xx, then settled
        ASSERT_EQ(rig.parent.events.size(), 2u);
        EXPECT_EQ(rig.parent.events[0].rfind(c.status / 100 == 2 ? "processed success" : "processed failure", 0), 0u);
        EXPECT_EQ(rig.parent.events[1], "destructed 1");
    }
}

namespace {

/** writes the text again and again until the client goes */
void sendForEver(int fd, const std::string &text)
{
    while (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0) {}
}

}

// Whatever a hook sends, in whatever number of heads, fields, chunks or bytes, its call writes at
// most two lines: the answer that was no success, and the failure that ended the call.
TEST(Call, WritesABoundedNumberOfLinesWhateverThePeerSends)
{
    struct Case
    {
        const char *name;
        std::function<void(int)> script;
        // the time limit: ample for what ends by a bound of the client, short for what only the limit ends
        double limit;
        int status;
        // pieces of the lines that must be there; two lines at most in all
        std::vector<std::string> logged;
    };
    const std::string chunked = "HTTP/1.1 500 Broken\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"endless interim heads",
         [](int fd) { sendForEver(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"); },
         30,
         0,
         {", header parse failure: too many interim responses (HTTP/1.1 103 Early Hints\\r\\nLink). Duration: "}},
        {"101 unasked",
         [](int fd) { sendForEver(fd, "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 500 x\r\n\r\n"); },
         30,
         101,
         {"gave response: 101: HTTP/1.1 101 Switching Protocols"}},
        {"endless head",
         [](int fd) {
             sendAll(fd, "HTTP/1.1 500 Broken\r\n");
             sendForEver(fd, "X-Field: value\r\n");
         },
         30,
         0,
         {", response head too large. Duration: "}},
        {"endless chunk-size line",
         [&chunked](int fd) {
             sendAll(fd, chunked);
             sendForEver(fd, "1");
         },
         30,
         0,
         {"gave response: 500: ", ", chunk size line too long. Duration: "}},
        {"endless chunks until the time limit",
         [&chunked](int fd) {
             sendAll(fd, chunked);
             sendForEver(fd, "1\r\nx\r\n");
         },
         2,
         0,
         // a machine slow enough may take the whole limit to connect: the answer may not come
         {", connection expired. Duration: "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // made first and so gone last: the calls, ended as the rig goes, end its sending
        RawPeer peer([&c](int fd) {
            readHead(fd);
            c.script(fd);
        });
        CapturedLog log;
        Rig rig;
        rig.context->timelimit(c.limit);
        uint64_t tag = rig.start(instruction("http://127.0.0.1:" + std::to_string(peer.port) + "/hook", 1));
        ASSERT_TRUE(rig.waitFinished(tag));
        rig.loop.runFor(0.1);
        EXPECT_EQ(rig.finished[tag], std::vector<int>{c.status});
        const std::string lines = log.lines();
        EXPECT_GE(lineCount(lines), c.logged.size()) << lines.substr(0, 4096);
        EXPECT_LE(lineCount(lines), 2u) << lines.substr(0, 4096);
        for (const std::string &piece : c.logged) EXPECT_NE(lines.find(piece), std::string::npos) << piece << lines;
    }
}

TEST(Call, HeaderMemberIsTheHeadAsReceived)
{
    WebhookPeer peer;
    WebhookReply reply;
    reply.headers = {{"X-Spaced", "a  b"}, {"X-Colon", "c: d"}};
    peer.answer([reply](const WebhookRequest &) { return reply; });
    Rig rig;
    uint64_t tag = rig.start(instruction(peer.url("/"), 1));
    ASSERT_TRUE(rig.waitFinished(tag));
    std::string head = rig.result(tag)["header"].c_str();
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(head.find("\r\nX-Spaced: a  b\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Colon: c: d\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find('\0'), std::string::npos);
    EXPECT_EQ(head.substr(head.size() - 2), "\r\n");
    EXPECT_EQ(head.find("\r\n\r\n"), std::string::npos);
}

TEST(Call, DestroyingTheContextWhileCallsAreInFlight)
{
    struct Case
    {
        const char *name;
        bool fromCallback; // the first finished call destroys the context
    };
    for (const Case &c : {Case{"from the test", false}, Case{"from a finishing callback", true}}) {
        SCOPED_TRACE(c.name);
        WebhookPeer peer;
        peer.answer(200, std::chrono::milliseconds(c.fromCallback ? 0 : 300));
        Rig rig;
        rig.context->perhost(1);
        if (c.fromCallback) rig.onFinished = [&](uint64_t) { rig.context.reset(); };
        for (int i = 0; i < 3; ++i) rig.start(instruction(peer.url("/slow"), rig.tag + 1));
        if (!c.fromCallback) {
            ASSERT_TRUE(rig.loop.runUntil([&] { return peer.count() >= 1; }));
            rig.context.reset();
        }
        ASSERT_TRUE(rig.waitFinished(3));
        rig.loop.runFor(0.1);
        for (uint64_t tag = 1; tag <= 3; ++tag) {
            SCOPED_TRACE(tag);
            EXPECT_EQ(rig.finished[tag].size(), 1u);
            Value result = rig.result(tag);
            ASSERT_EQ(result.type(), Type::Object);
            std::vector<std::string> members = names(result);
            EXPECT_EQ(std::vector<std::string>(members.end() - 2, members.end()),
                      (std::vector<std::string>{"time", "duration"}));
        }
        // the waiting ones were cancelled
        EXPECT_EQ(rig.finished[3], std::vector<int>{0});
    }
}

TEST(Call, TargetAndDate)
{
    struct Case
    {
        const char *url;
        const char *target;
    };
    const Case cases[] = {
        {"http://example.com", "/"},
        {"http://example.com/", "/"},
        {"http://example.com:8080/a/b?x=1#frag", "/a/b?x=1"},
        {"https://example.com?x=1", "/?x=1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Call::target(Browse::Url(c.url)), c.target);
    }
    EXPECT_EQ(Call::date(0.75), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(Call::date(1700000000.9), "Tue, 14 Nov 2023 22:13:20 GMT");
}

TEST(Call, ContentTypeThatWouldAddHeaderLinesFailsTheAttempt)
{
    WebhookPeer peer;
    CapturedLog log;
    Rig rig;
    uint64_t tag =
        rig.start(instruction(peer.url("/hook"), 1, R"("data": "x", "content-type": "text/plain\r\nX-Injected: yes")"));
    ASSERT_TRUE(rig.waitFinished(tag));
    rig.loop.runFor(0.1);
    EXPECT_EQ(rig.finished[tag], std::vector<int>{0});
    // nothing of the request reached the hook
    EXPECT_EQ(peer.count(), 0u);
    Value result = rig.result(tag);
    ASSERT_EQ(result.type(), Type::Object);
    EXPECT_EQ(result["error"].type(), Type::String);
    EXPECT_TRUE(result["code"].isNull());
    EXPECT_NE(log.lines().find("Failed call to: " + peer.url("/hook")), std::string::npos);
}
