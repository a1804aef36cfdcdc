// The management API client against the real broker's management API and
// against scripted HTTP peers on loopback.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/client/operation.h"
#include "json/reader.h"
#include "network/net_address.h"
#include "network/tcp_socket.h"
#include "openssl/ssl_context.h"
#include "rabbit/rest/client.h"
#include "rabbit/rest/element.h"
#include "rabbit/rest/receiver.h"
#include "resolver/jobs/resolver.h"
#include "support/fixtures/refused_port.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/socket_rig.h"
#include "support/services/broker.h"
#include "support/services/management.h"

using Zorvane::Dns::Hostname;
using Zorvane::Rabbit::Rest::Client;
using Zorvane::Rabbit::Rest::Queues;
using Zorvane::Rabbit::Rest::Receiver;
using Zorvane::Rabbit::Rest::Vhosts;
namespace JSON = Zorvane::JSON;

namespace {

// Bounds the retries of an answer from a broker that is still starting; with a pause of 0.25 s
// after each retried answer, a listing waits about ten seconds at most before its last answer is
// kept.
constexpr int maximumAttempts = 40;
// "Authorization: Basic " and the base64 of "guest:guest"
constexpr const char *guestAuthorization = "Authorization: Basic Z3Vlc3Q6Z3Vlc3Q=\r\n";

// What one request reported; every report is counted.
struct Answers : Zorvane::Rabbit::Rest::Handler
{
    // Counts every callback, including errors and plain values, so that settle can require exactly
    // one report per request.
    int reports = 0;
    std::vector<std::string> errors;
    // vhosts holds each element's "name"; queues holds each element's vhost and name joined by one
    // space, such as "/ q1", which is the form the tests search for.
    std::vector<std::string> vhosts, queues;
    // The element count of the last listing received; it stays 0 when the outcome is an error.
    size_t elements = 0;
    // Runs after the report is recorded, so a test can act from inside a callback, as destroying
    // the client does below.
    std::function<void()> then;

    void onError(const char *message) override
    {
        reports += 1;
        // The message is copied into the vector before then runs, so the text is still held if
        // then destroys the client.
        errors.push_back(message);
        if (then) then();
    }
    void onReceived(const Vhosts &listing) override
    {
        reports += 1;
        elements = listing.size();
        for (size_t i = 0; i < listing.size(); ++i) vhosts.push_back(listing[i]["name"].c_str());
        if (then) then();
    }
    void onReceived(const Queues &listing) override
    {
        reports += 1;
        elements = listing.size();
        for (size_t i = 0; i < listing.size(); ++i)
            queues.push_back(std::string(listing[i]["vhost"].c_str()) + " " + listing[i]["name"].c_str());
        if (then) then();
    }
    void onReceived(const JSON::Value &) override
    {
        // A plain JSON value is not an outcome these requests should have, so it is kept as an
        // error text that the tests' checks on errors will show; unlike the other callbacks, it
        // does not run then.
        reports += 1;
        errors.push_back("plain value reported");
    }
};

// A private loop with the resolver the HTTP client asks (addresses are
// literals here, so nothing is looked up).
struct Rest
{
    // The rig owns the loop on which each client, socket and timer of a test runs.
    LoopRig rig;
    Zorvane::Dns::Resolver resolver{rig.loop(), true};

    // connections of destroyed clients run to their end and delete themselves
    ~Rest() { rig.runFor(0.1); }

    std::unique_ptr<Client> client(uint16_t port, const std::string &user, const std::string &password,
                                   bool https = false, const char *host = "127.0.0.1")
    {
        // Every call makes a separate client on the shared loop and resolver; https selects TLS,
        // and host is a literal address or a name such as "localhost" for certificate checks.
        return std::make_unique<Client>(rig.loop(), resolver, Hostname(host, false), port, user, password, https);
    }

    // runs until the first report, then a little longer to catch a second one
    void settle(const Answers &answers)
    {
        // Fails the test if no report arrives while the rig waits.
        EXPECT_TRUE(rig.runUntil([&] { return answers.reports > 0; }));
        // The extra 0.1 s gives a duplicate report time to arrive, so that a second callback makes
        // the count 2 and fails the next check.
        rig.runFor(0.1);
        EXPECT_EQ(answers.reports, 1);
    }
};

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    for (auto &entry : list)
        if (entry == item) return true;
    return false;
}

// the reader's own refusal of the text
std::string refusalOf(const std::string &text)
{
    // The reader's result is handed to adopt and dropped; only the refusal text is returned, so
    // the "no JSON" case expects exactly the reader's own words.
    JSON::Reader reader(text);
    JSON::Value::adopt(reader.read());
    return reader.refusal().text();
}

}

// Unreserved characters (letters, digits, "-._~") pass through, and each other byte becomes %XX in
// upper-case hex: "/" gives "%2F", each UTF-8 byte of "é" is encoded on its own, and "%" itself is
// encoded, so a vhost named "%2F" gives "%252F" and stays distinct from "/".
TEST(RestSegment, VirtualHostIsOnePercentEncodedPathSegment)
{
    struct Case
    {
        const char *vhost;
        const char *segment;
    } cases[] = {
        {"/", "%2F"},
        {"alpha", "alpha"},
        {"-._~09AZaz", "-._~09AZaz"},
        {"a b?#", "a%20b%3F%23"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"%2F", "%252F"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // Names the failing vhost in the test output.
        SCOPED_TRACE(c.vhost);
        EXPECT_EQ(Client::segment(c.vhost), c.segment);
    }
}

TEST(RestBroker, ListsVirtualHostsAndQueues)
{
    Rest rest;
    Support::Management management;
    auto client = rest.client(uint16_t(management.port()), management.user(), management.password(), false,
                              management.host().c_str());
    // A broker that has just started answers a listing with "500 Internal
    // Server Error" for a moment: such an answer is asked again.
    auto ask = [&](const std::function<void(Answers *)> &request) {
        for (int attempt = 0;; ++attempt) {
            auto answers = std::make_unique<Answers>();
            request(answers.get());
            rest.settle(*answers);
            // Only an error whose head starts with "HTTP/1.1 5" (any 5xx status) is retried; 4xx
            // answers and transport errors end the loop at once.
            bool transient = !answers->errors.empty() && answers->errors[0].rfind("HTTP/1.1 5", 0) == 0;
            // After the last attempt the answers are returned even if still transient, so the
            // caller's assertion shows the server's error.
            if (!transient || attempt == maximumAttempts) return answers;
            rest.rig.runFor(0.25);
        }
    };
    auto vhosts = ask([&](Answers *answers) { client->vhosts(answers); });
    // The streamed message is built only when the assertion fails, which is when errors holds at
    // least one entry.
    ASSERT_TRUE(vhosts->errors.empty()) << vhosts->errors[0];
    EXPECT_TRUE(contains(vhosts->vhosts, "/"));

    // a queue made now shows in the listing of its virtual host and in the whole one
    std::string queue = Support::uniqueName("rabbit-rest");
    // The queue is made through the management API directly, on the "/" vhost written as %2F; 201
    // is the status required for a new queue.
    ASSERT_EQ(management.request("PUT", "/api/queues/%2F/" + queue, "{\"durable\":false}").status, 201);
    auto ofVhost = ask([&](Answers *answers) { client->queues("/", answers); });
    auto ofAll = ask([&](Answers *answers) { client->queues(answers); });
    EXPECT_TRUE(ofVhost->errors.empty()) << ofVhost->errors[0];
    EXPECT_TRUE(ofAll->errors.empty()) << ofAll->errors[0];
    // The element count is shown on failure to tell an empty listing from one that lacks the
    // queue.
    EXPECT_TRUE(contains(ofVhost->queues, "/ " + queue)) << ofVhost->elements;
    EXPECT_TRUE(contains(ofAll->queues, "/ " + queue)) << ofAll->elements;
    management.request("DELETE", "/api/queues/%2F/" + queue);
}

TEST(RestBroker, ListingOfChosenColumnsHoldsOnlyTheMembersNamed)
{
    Rest rest;
    Support::Management management;
    auto client = rest.client(uint16_t(management.port()), management.user(), management.password(), false,
                              management.host().c_str());
    std::string queue = Support::uniqueName("rabbit-rest-columns");
    ASSERT_EQ(management
                  .request("PUT", "/api/queues/%2F/" + queue,
                           R"({"durable":false,"arguments":{"vestrel-hostname":"columns.example"}})")
                  .status,
              201);
    // the members of the queue made here, and the host its arguments name
    struct Listing : Answers
    {
        // name selects the element to inspect; members gathers each of its member names followed
        // by a space; host keeps the argument's serialised JSON text, quotes included.
        std::string name, members, host;
        // Overrides the Queues callback without calling then or setting elements; only the queue
        // made by this test is examined.
        void onReceived(const Queues &listing) override
        {
            reports += 1;
            for (size_t i = 0; i < listing.size(); ++i) {
                JSON::Value element = listing[i].value();
                // Elements whose name is missing, not a string or another queue's are skipped.
                if (element["name"].type() != JSON::Type::String || element["name"].c_str() != name) continue;
                element.members([&](const char *member, const JSON::Value &) { members += member + std::string(" "); });
                host = element["arguments"]["vestrel-hostname"].json();
            }
        }
    };
    Listing listing;
    listing.name = queue;
    // a broker that has just started may answer "500 Internal Server Error" for a moment
    for (int attempt = 0; attempt <= maximumAttempts && listing.members.empty(); ++attempt) {
        // Reset before each request so that settle's check of exactly one report holds per
        // attempt.
        listing.reports = 0;
        listing.errors.clear();
        // Only the named columns are requested, so an element holding any other member fails the
        // check below.
        client->queues("/", {"name", "arguments"}, &listing);
        rest.settle(listing);
        if (listing.members.empty()) rest.rig.runFor(0.25);
    }
    ASSERT_TRUE(listing.errors.empty()) << listing.errors[0];
    // in the broker's order, which is not fixed
    EXPECT_TRUE(listing.members == "name arguments " || listing.members == "arguments name ") << listing.members;
    EXPECT_EQ(listing.host, "\"columns.example\"");
    management.request("DELETE", "/api/queues/%2F/" + queue);
}

TEST(RestBroker, WrongPasswordIsOneErrorWithThe401HeadAndNoCredentials)
{
    Rest rest;
    Support::Management management;
    auto client =
        rest.client(uint16_t(management.port()), "guest", "not-the-password", false, management.host().c_str());
    Answers answers;
    client->queues("/", &answers);
    rest.settle(answers);
    ASSERT_EQ(answers.errors.size(), 1u);
    const std::string &error = answers.errors[0];
    // The error text is the response head, starting with its status line.
    EXPECT_EQ(error.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << error;
    // It ends with the last header line's CRLF, without the blank line that closes the head, as
    // the server error case below also shows.
    EXPECT_EQ(error.compare(error.size() - 2, 2, "\r\n"), 0) << error;
    EXPECT_EQ(error.find("not-the-password"), std::string::npos);
    // base64 of "guest:not-the-password"
    EXPECT_EQ(error.find("Z3Vlc3Q6bm90LXRoZS1wYXNzd29yZA"), std::string::npos);
}

TEST(RestPeer, EachAnswerReportsOnceWithTheRightOutcome)
{
    struct Case
    {
        const char *name;
        std::string response;
        std::string error; // empty: a listing of `elements` queues
        size_t elements = 0;
    };
    const std::string truncatedBody = "[{\"name\":\"a\"},{\"na";
    const std::string notJson = "<html>nope</html>";
    // The chunked body sends each byte of the JSON text as its own one-byte chunk, so the receiver
    // must join them; the text holds two queues, hence 2 elements expected.
    std::string pieces = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (char c : std::string("[{\"name\":\"q1\",\"vhost\":\"/\"},{\"name\":\"q2\",\"vhost\":\"/\"}]"))
        pieces += "1\r\n" + std::string(1, c) + "\r\n";
    pieces += "0\r\n\r\n";
    // White space after the text is accepted, but an empty body counts as incomplete rather than
    // an empty listing; a Content-Length above maxBody is refused from the head alone; a second
    // value, even in a later chunk, is trailing data; an error status reports its head only, and
    // an empty response, closed before any head, is lost.
    const Case cases[] = {
        {"many small pieces", pieces, "", 2},
        {"empty array", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", "", 0},
        {"white space after the text", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n[]\r\n", "", 0},
        {"body ends inside the JSON text",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(truncatedBody.size()) + "\r\n\r\n" + truncatedBody,
         Receiver::incomplete},
        {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Receiver::incomplete},
        {"no JSON", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(notJson.size()) + "\r\n\r\n" + notJson,
         refusalOf(notJson)},
        {"lenient JSON", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n[{'a':1}]",
         "JSON refused: single quotes are not JSON at byte 2"},
        // refused from its head: the peer sends no more than its first piece and goes
        {"body announced beyond the largest read",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Receiver::maxBody + 1) + "\r\n\r\n[   ",
         Receiver::tooLarge},
        {"data after the JSON text", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n[] []", Receiver::trailing},
        {"data after the JSON text in a later piece",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n[] \r\n2\r\n{}\r\n0\r\n\r\n", Receiver::trailing},
        {"server error", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nX-Why: x\r\n\r\n[]",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\nX-Why: x\r\n"},
        {"closed before the head", "", Receiver::lost},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rest rest;
        std::string request;
        // Runs on the peer's own thread: it reads the request head into request, then sends the
        // scripted bytes.
        RawPeer peer([&](int fd) {
            request = readHead(fd);
            sendAll(fd, c.response);
        });
        auto client = rest.client(peer.port, "guest", "guest");
        Answers answers;
        client->queues("/", &answers);
        rest.settle(answers);
        // the peer's record of the request is read once its thread is done with it
        peer.join();
        // The listing of vhost "/" must be asked for as the percent-encoded path /api/queues/%2F.
        EXPECT_EQ(request.rfind("GET /api/queues/%2F HTTP/1.1\r\n", 0), 0u) << request;
        // The request must carry the basic credentials of guest:guest.
        EXPECT_NE(request.find(guestAuthorization), std::string::npos) << request;
        if (c.error.empty()) {
            EXPECT_TRUE(answers.errors.empty()) << answers.errors[0];
            EXPECT_EQ(answers.elements, c.elements);
        } else {
            ASSERT_EQ(answers.errors.size(), 1u);
            EXPECT_EQ(answers.errors[0], c.error);
        }
    }
}

TEST(RestPeer, ConnectionFailuresReportOnce)
{
    struct Case
    {
        const char *name;
        std::string expected; // empty: any text of the HTTP client
    } cases[] = {{"nobody listens", ""}, {"no answer in time", Receiver::expired}, {"lost mid-body", Receiver::lost}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rest rest;
        std::unique_ptr<RawPeer> peer;
        uint16_t port;
        // Connecting to the refused port fails in the HTTP client itself, whose error text is not
        // fixed, so any text is accepted.
        if (std::string(c.name) == "nobody listens") {
            port = Support::refusedPort();
        } else {
            bool answer = std::string(c.name) == "lost mid-body";
            peer = std::make_unique<RawPeer>([answer](int fd) {
                readHead(fd);
                // The head announces 100 bytes of body but only 8 follow; the silent peer instead
                // reads until the client closes, never answering.
                if (answer) sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"name\"");
                else readAll(fd);
            });
            port = peer->port;
        }
        auto client = rest.client(port, "guest", "guest");
        // only the silent peer should run out of time, also on a loaded machine
        client->context().timelimit(c.expected == Receiver::expired ? 0.3 : 10.0);
        Answers answers;
        client->vhosts(&answers);
        rest.settle(answers);
        ASSERT_EQ(answers.errors.size(), 1u);
        if (!c.expected.empty()) {
            EXPECT_EQ(answers.errors[0], c.expected);
        }
        // No error text may contain the user name.
        EXPECT_EQ(answers.errors[0].find("guest"), std::string::npos);
        client.reset();
    }
}

TEST(RestPeer, HandlerOfErrorsOnlyHearsErrorsOnly)
{
    struct OnlyErrors : Zorvane::Rabbit::Rest::Handler
    {
        std::vector<std::string> errors;
        // Only onError is overridden, so a listing goes to the base Handler and is not recorded
        // here.
        void onError(const char *message) override { errors.push_back(message); }
    };
    Rest rest;
    OnlyErrors handler;
    {
        RawPeer peer([](int fd) {
            readHead(fd);
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
        });
        auto client = rest.client(peer.port, "guest", "guest");
        client->vhosts(&handler);
        // A fixed run, since no report is expected to wait for.
        rest.rig.runFor(0.3);
        EXPECT_TRUE(handler.errors.empty());
    }
    RawPeer peer([](int fd) {
        readHead(fd);
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    auto client = rest.client(peer.port, "guest", "guest");
    client->vhosts(&handler);
    EXPECT_TRUE(rest.rig.runUntil([&] { return !handler.errors.empty(); }));
    // A 404 reaches onError once, as its head without the blank line.
    EXPECT_EQ(handler.errors, std::vector<std::string>{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"});
}

TEST(RestPeer, AbortedRequestReportsOnce)
{
    Rest rest;
    // The peer reads and never answers, so the request is still under way when it is aborted.
    RawPeer peer([](int fd) { readAll(fd); });
    auto client = rest.client(peer.port, "guest", "guest");
    Answers answers;
    // queues returns the operation of the request, which is aborted before the loop has run.
    Zorvane::Browse::Operation *operation = client->queues(&answers);
    operation->abort();
    rest.settle(answers);
    // An aborted request still reports once, with Receiver::aborted as its error.
    EXPECT_EQ(answers.errors, std::vector<std::string>{Receiver::aborted});
    client.reset();
}

TEST(RestPeer, ClientDestroyedFromItsOwnReports)
{
    struct Case
    {
        const char *name;
        const char *response;
    } cases[] = {{"listing", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"},
                 {"error", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n[]"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rest rest;
        RawPeer peer([&](int fd) {
            readHead(fd);
            sendAll(fd, c.response);
            // The peer keeps the connection open after its answer, so the client is destroyed
            // while its connection is still live.
            readAll(fd);
        });
        auto client = rest.client(peer.port, "guest", "guest");
        Answers answers;
        // The client is destroyed from inside its own report.
        answers.then = [&] { client.reset(); };
        client->vhosts(&answers);
        rest.settle(answers);
        // A null client shows the callback ran; settle has already checked it was the only report.
        EXPECT_EQ(client, nullptr);
    }
}

TEST(RestPeer, HttpsChecksTheBrokerCertificate)
{
    using Zorvane::Network::Buffer;
    using Zorvane::Network::TcpSocket;
    Rest rest;
    auto &certificates = Support::loopbackCertificates();
    // The server side presents the localhost certificate and key, so clients must ask for
    // "localhost" for the name to match.
    Zorvane::OpenSSL::SslContext server(certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str());
    Recorder listening, peers;
    std::vector<std::unique_ptr<TcpSocket>> accepted;
    std::string request;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]";
    listening.accepting = [&](TcpSocket *listener) {
        // Each accepted connection is kept in accepted for the whole test and starts its TLS
        // handshake with a 5 s limit.
        accepted.push_back(std::make_unique<TcpSocket>(rest.rig.loop(), listener, &peers));
        accepted.back()->startTls(server, 5., nullptr);
    };
    peers.received = [&](TcpSocket *socket, Buffer *buffer) {
        // Received bytes are moved out of the buffer and appended to request; once the blank line
        // ending the head has arrived, the response is written.
        std::string chunk(buffer->size(), '\0');
        buffer->copyto(chunk.data(), 0, 0);
        buffer->shrink(chunk.size());
        request += chunk;
        if (request.find("\r\n\r\n") != std::string::npos) socket->write(response.data(), response.size(), true);
    };
    TcpSocket listener(rest.rig.loop(), &listening);
    // Port 0 lets the system pick a free port, read back on the next line.
    ASSERT_TRUE(listener.listen(DNS::Ip("127.0.0.1"), 0, false));
    uint16_t port = Zorvane::Network::SocketAddress(&listener).port();

    // not trusted by default
    auto client = rest.client(port, "guest", "guest", true, "localhost");
    Answers refused;
    client->vhosts(&refused);
    rest.settle(refused);
    ASSERT_EQ(refused.errors.size(), 1u);
    // An empty request shows that the failed handshake stopped the client before any HTTP bytes
    // were sent.
    EXPECT_TRUE(request.empty()) << request;

    // trusted once the test CA is
    client = rest.client(port, "guest", "guest", true, "localhost");
    // The test CA file is loaded into the new client's TLS context before its request is made; the
    // call must return 1.
    ASSERT_EQ(client->context().tls().set_CAfile(certificates.ca.caFile().c_str()), 1);
    Answers answered;
    client->vhosts(&answered);
    rest.settle(answered);
    EXPECT_TRUE(answered.errors.empty()) << answered.errors[0];
    // request gathers the bytes of both connections, but the first sent none, so it starts with
    // the second one's GET.
    EXPECT_EQ(request.rfind("GET /api/vhosts HTTP/1.1\r\n", 0), 0u) << request;
}
