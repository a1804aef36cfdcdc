/*
 * Runs Context downloads against scripted local HTTP peers and checks what reaches the Receiver.
 * The tests cover redirects and their limit, how a Location is resolved and encoded, interim
 * responses, size limits, aborts, and the cache's revalidated and fresh answers. BlockingFile,
 * which finishes its download before its constructor returns, is checked for its redirect limit,
 * address lists and POST bodies. Tests read the peer's recorded request heads to see what was
 * sent; settle waits until the receiver is answered and the context counts no download.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "../context_rig.h"
#include "../download_rig.h"
#include "browse/client/context.h"
#include "browse/connection/post_data.h"
#include "browse/download/blocking_file.h"
#include "browse/url/ip_addresses.h"
#include "browse/url/url.h"
#include "support/fixtures/refused_port.h"
#include "support/fixtures/thrown.h"
#include "support/rigs/loopback_tls.h"

using namespace ContextRig;
using namespace DownloadRig;
using Zorvane::Browse::BlockingFile;
using Zorvane::Browse::IpAddresses;
using Zorvane::Browse::Operation;
using Zorvane::Browse::PostData;
using Zorvane::Browse::Url;

namespace {

/** the time limit of a download's connections, where the test is not about it:
 *  far above what a TLS handshake takes on a loaded machine */
constexpr double patience = 60.;

/** the redirects a download may follow, where the test is not about them */
constexpr size_t redirects = 10;

// Each test uses the Fixture's loop and context, with the connection time limit set before any
// download starts.
class BrowseDownload : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (HasFatalFailure()) return;
        context->timelimit(patience);
    }

    /** runs until the receiver was answered and every download is over */
    bool settle(const Receiver &receiver, Context &client)
    {
        // Requiring downloads() to be zero as well lets the next step start with no download left
        // in the context.
        return until([&] { return receiver.answered() && client.downloads() == 0; });
    }
};

/** "/r/N" redirects to "/r/N+1" */
std::string chain(const std::string &head)
{
    // For "GET /r/3 HTTP/1.1", stoi stops at the space and the answer is a 302 to /r/4. A head
    // without "/r/" gets a 404.
    size_t at = head.find("/r/");
    if (at == std::string::npos) return response("404 Not Found", "", "");
    int next = std::stoi(head.substr(at + 3)) + 1;
    return response("302 Found", "Location: /r/" + std::to_string(next) + "\r\n", "");
}

// Case-insensitive, so a field name matches however the request wrote it.
bool contains(const std::string &head, const char *text) { return strcasestr(head.c_str(), text) != nullptr; }

// Formats a time as an HTTP date in UTC, for Date fields set relative to the real clock.
std::string httpDate(time_t time)
{
    char text[64];
    struct tm broken;
    gmtime_r(&time, &broken);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &broken);
    return text;
}

}

// The third argument of download bounds the redirects. With 1, the 301 is followed once and the
// file is named after the last path segment, b. With 0, the 301 itself ends the download as a
// failure carrying its code.
TEST_F(BrowseDownload, RelativeRedirectIsFollowedAndNotBeyondTheLimit)
{
    ScriptedPeer peer([](const std::string &head) {
        if (line(head) == "GET /a/x HTTP/1.1") return response("301 Moved Permanently", "Location: /b\r\n", "gone");
        return response("200 OK", "Content-Type: text/plain\r\n", "bee");
    });
    Receiver followed;
    context->download(Url(peer.url("/a/x")), &followed, 1);
    ASSERT_TRUE(settle(followed, *context));
    ASSERT_EQ(followed.events, std::vector<std::string>{"downloaded"});
    EXPECT_EQ(followed.file.body(), "bee");
    EXPECT_EQ(followed.file.type(), "text/plain");
    EXPECT_EQ(followed.file.name(), "b");
    EXPECT_EQ(followed.file.head().code(), 200u);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(line(requests[0]), "GET /a/x HTTP/1.1");
    EXPECT_EQ(line(requests[1]), "GET /b HTTP/1.1");

    Receiver stopped;
    context->download(Url(peer.url("/a/x")), &stopped, 0);
    ASSERT_TRUE(settle(stopped, *context));
    EXPECT_EQ(stopped.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(stopped.code, 301);
    EXPECT_EQ(stopped.message, "download failed");
}

// The peer answers /dir/start with the Location under test and returns any other request line as
// the body, so the body shows where the reference led. A scheme needs a letter first, and
// characters that a URL cannot hold are percent-encoded.
TEST_F(BrowseDownload, LocationIsAbsoluteOnlyWhenItBeginsWithAScheme)
{
    struct Case
    {
        const char *location; // "{origin}" stands for http://127.0.0.1:port
        const char *target;   // the request line of the second hop
    };
    const Case cases[] = {
        {"/login?next=https://a/b", "GET /login?next=https://a/b HTTP/1.1"},
        {"other?u=http://x/y", "GET /dir/other?u=http://x/y HTTP/1.1"},
        {"?back=ftp://z", "GET /dir/start?back=ftp://z HTTP/1.1"},
        {"../up?to=http://x", "GET /up?to=http://x HTTP/1.1"},
        {"/p://q", "GET /p://q HTTP/1.1"},
        // a digit or another sign before the colon makes no scheme
        {"1http://x/y", "GET /dir/1http://x/y HTTP/1.1"},
        {"{origin}/abs?x=http://y", "GET /abs?x=http://y HTTP/1.1"},
        {"HTTP://127.0.0.1:{port}/upper", "GET /upper HTTP/1.1"},
        {"//127.0.0.1:{port}/net", "GET /net HTTP/1.1"},
        // what may stand nowhere in a URL is encoded, as browsers do
        {"/a file/x y", "GET /a%20file/x%20y HTTP/1.1"},
        {"{origin}/q?w=a b&x=<y>", "GET /q?w=a%20b&x=%3Cy%3E HTTP/1.1"},
        {"sp ace", "GET /dir/sp%20ace HTTP/1.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        std::string location;
        // location is captured by reference and filled in after the peer exists, because the
        // peer's URL and port are known only then.
        ScriptedPeer peer([&location](const std::string &head) {
            if (line(head) == "GET /dir/start HTTP/1.1")
                return response("302 Found", "Location: " + location + "\r\n", "");
            return response("200 OK", "", line(head));
        });
        location = c.location;
        auto replace = [&](const std::string &mark, const std::string &text) {
            size_t at = location.find(mark);
            if (at != std::string::npos) location.replace(at, mark.size(), text);
        };
        replace("{origin}", peer.url(""));
        replace("{port}", std::to_string(peer.port()));
        Receiver receiver;
        context->download(Url(peer.url("/dir/start")), &receiver, 1);
        ASSERT_TRUE(settle(receiver, *context));
        ASSERT_EQ(receiver.events, std::vector<std::string>{"downloaded"}) << receiver.message;
        EXPECT_EQ(receiver.file.body(), c.target);
    }
}

// 1xx heads other than 101 are skipped, and the next head decides. A 101 ends the download as a
// failure with that code.
TEST_F(BrowseDownload, InterimHeadsArePassedOverAndTheFinalHeadDecides)
{
    const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
    const std::string proceed = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string switching =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    struct Case
    {
        const char *name;
        std::string answer;
        const char *event;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"103 then 200", early + response("200 OK", "", "final"), "downloaded", 200, ""},
        {"an unsolicited 100 then 200", proceed + response("200 OK", "", "final"), "downloaded", 200, ""},
        {"100 and 103 then 200", proceed + early + response("200 OK", "", "final"), "downloaded", 200, ""},
        {"103 then 404", early + response("404 Not Found", "", "none"), "failed", 404, "download failed"},
        // after a 101 the peer no longer speaks HTTP: no document comes
        {"101", switching + "\x81\x05hello", "failed", 101, "download failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](const std::string &) { return c.answer; });
        Receiver receiver;
        context->download(Url(peer.url("/doc")), &receiver, redirects);
        ASSERT_TRUE(settle(receiver, *context));
        ASSERT_EQ(receiver.events, std::vector<std::string>{c.event});
        if (receiver.events[0] == "failed") {
            EXPECT_EQ(receiver.code, c.code);
            EXPECT_EQ(receiver.message, c.message);
            continue;
        }
        EXPECT_EQ(receiver.file.head().code(), unsigned(c.code));
        EXPECT_EQ(receiver.file.body(), "final");
        // the file's text is the final response alone
        EXPECT_EQ(receiver.file.text().compare(0, 15, "HTTP/1.1 200 OK"), 0);
    }
}

// chain redirects without end from /r/0. BlockingFile stops at its own redirect limit and throws
// the failure's message.
TEST_F(BrowseDownload, BlockingFileEndsElevenRedirectsInFailure)
{
    ScriptedPeer peer(chain);
    EXPECT_EQ(Support::thrownText([&] { BlockingFile(Url(peer.url("/r/0")), IpAddresses(), IpAddresses()); }),
              "download failed");
    // ten followed, the eleventh refused
    EXPECT_EQ(peer.requests().size(), 11u);
}

TEST_F(BrowseDownload, BlockingFileChecksEveryHopAgainstTheCallersLists)
{
    ScriptedPeer peer([](const std::string &head) {
        if (line(head) == "GET /start HTTP/1.1")
            return response("302 Found", "Location: http://127.0.0.2:1/inside\r\n", "");
        return response("200 OK", "", "fine");
    });
    IpAddresses blacklist("127.0.0.2/32", 12), none;
    EXPECT_EQ(Support::thrownText([&] { BlockingFile(Url(peer.url("/start")), blacklist, none); }), "IP blacklisted");
    EXPECT_EQ(peer.requests().size(), 1u);
    // the first hop is checked too, and the whitelist lets an address through
    IpAddresses loopback("127.0.0.0/8", 11), exception("127.0.0.1/32", 12);
    EXPECT_EQ(Support::thrownText([&] { BlockingFile(Url(peer.url("/x")), loopback, none); }), "IP blacklisted");
    EXPECT_EQ(BlockingFile(Url(peer.url("/x")), loopback, exception).body(), "fine");
}

// After the 303, the relative Location done resolves against /form to /done and is fetched with
// GET. The POST carried its type and length, and Content-Disposition names the file.
TEST_F(BrowseDownload, PostSendsItsBodyAndContinuesWithGetAfterARedirect)
{
    ScriptedPeer peer([](const std::string &head) {
        if (line(head) == "POST /form HTTP/1.1") return response("303 See Other", "Location: done\r\n", "");
        return response("200 OK", "Content-Disposition: attachment; filename=a.txt\r\n", "thanks");
    });
    BlockingFile file(Url(peer.url("/form")), PostData("text/plain", "hello"), IpAddresses(), IpAddresses());
    EXPECT_EQ(file.body(), "thanks");
    EXPECT_EQ(file.name(), "a.txt");
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(contains(requests[0], "\r\ncontent-type: text/plain\r\n"));
    EXPECT_TRUE(contains(requests[0], "\r\ncontent-length: 5\r\n"));
    EXPECT_EQ(line(requests[1]), "GET /done HTTP/1.1");
}

// The TLS site answers with a 301 to a plain http URL, so the download fails with that code and
// the plain peer gets no request.
TEST_F(BrowseDownload, RedirectFromHttpsToHttpIsRefused)
{
    auto &certificates = Support::loopbackCertificates();
    ScriptedPeer plain([](const std::string &) { return response("200 OK", "", "plain"); });
    Site secure(*rig);
    secure.tls = std::make_unique<Zorvane::OpenSSL::SslContext>(certificates.localhost.certificate.c_str(),
                                                                certificates.localhost.key.c_str());
    // Makes the client trust the CA behind the loopback certificate.
    ASSERT_EQ(context->tls().set_CAfile(certificates.ca.caFile().c_str()), 1);
    secure.response = response("301 Moved Permanently", "Location: " + plain.url("/x") + "\r\n", "");
    Receiver receiver;
    context->download(Url(url("127.0.0.1", secure.port, "https")), &receiver, redirects);
    ASSERT_TRUE(settle(receiver, *context));
    EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(receiver.code, 301);
    EXPECT_EQ(receiver.message, "download failed");
    EXPECT_EQ(secure.requests.size(), 1u);
    EXPECT_TRUE(plain.requests().empty());
}

// The first response is already stale, 90 seconds old with max-age 60, but it has an ETag, so it
// is stored with lifetime 31536000. The second download revalidates it with If-None-Match, and the
// 304 yields the stored body. The cache is consulted once per download.
TEST_F(BrowseDownload, StaleCopyIsRevalidatedWithItsEntityTag)
{
    ScriptedPeer peer([](const std::string &head) {
        // a Location on a 304 leads nowhere
        if (contains(head, "\r\nif-none-match: \"v1\"\r\n"))
            return std::string("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nLocation: /elsewhere\r\n\r\n");
        // a copy 90 seconds old that was good for 60
        std::string date = httpDate(time(nullptr) - 90);
        return response("200 OK", "ETag: \"v1\"\r\nCache-Control: max-age=60\r\nDate: " + date + "\r\n", "cached");
    });
    MemoryCache cache;
    Context client(rig->loop(), DNS::Ip("0.0.0.0"), *resolver, &cache);
    client.timelimit(patience);
    std::string address = peer.url("/doc");

    Receiver first;
    client.download(Url(address), &first, redirects);
    ASSERT_TRUE(settle(first, client));
    ASSERT_EQ(first.events, std::vector<std::string>{"downloaded"});
    ASSERT_EQ(cache.entries.count(address), 1u);
    EXPECT_EQ(cache.lifetimes[address], 31536000);
    EXPECT_EQ(cache.entries[address], first.file.text());

    Receiver second;
    client.download(Url(address), &second, redirects);
    ASSERT_TRUE(settle(second, client));
    ASSERT_EQ(second.events, std::vector<std::string>{"downloaded"});
    EXPECT_EQ(second.file.body(), "cached");
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(contains(requests[0], "if-none-match"));
    EXPECT_TRUE(contains(requests[1], "\r\nif-none-match: \"v1\"\r\n"));
    EXPECT_EQ(cache.fetches, 2u);
}

// The stored copy is 30 seconds old with max-age 60, so it is fresh and no connection is made
// (live() stays 0). The answer comes later from the loop, not inside download().
TEST_F(BrowseDownload, FreshCopyIsAnsweredFromTheLoopWithoutARequest)
{
    MemoryCache cache;
    std::string address = "http://127.0.0.1:1/doc";
    cache.entries[address] = response(
        "200 OK", "ETag: \"v1\"\r\nCache-Control: max-age=60\r\nDate: " + httpDate(time(nullptr) - 30) + "\r\n",
        "fresh");
    Context client(rig->loop(), DNS::Ip("0.0.0.0"), *resolver, &cache);
    client.timelimit(patience);
    Receiver receiver;
    client.download(Url(address), &receiver, redirects);
    // the caller has its handle before it hears anything
    EXPECT_FALSE(receiver.answered());
    ASSERT_TRUE(settle(receiver, client));
    ASSERT_EQ(receiver.events, std::vector<std::string>{"downloaded"});
    EXPECT_EQ(receiver.file.body(), "fresh");
    EXPECT_EQ(client.live(), 0u);
}

// For each hop from 1 to 3, the peer leaves that hop unanswered. abort removes the download at
// once and the peer sees its connection end. The short run afterwards gives any late report time
// to show up.
TEST_F(BrowseDownload, AbortWorksAtEveryHopAndNothingIsReported)
{
    for (int hold = 1; hold <= 3; ++hold) {
        SCOPED_TRACE("held at hop " + std::to_string(hold));
        ScriptedPeer peer([hold](const std::string &head) {
            size_t at = head.find("/r/");
            int hop = std::stoi(head.substr(at + 3));
            // An empty answer leaves the download waiting at this hop.
            if (hop == hold) return std::string();
            return response("302 Found", "Location: /r/" + std::to_string(hop + 1) + "\r\n", "");
        });
        Receiver receiver;
        Operation *operation = context->download(Url(peer.url("/r/1")), &receiver, redirects);
        ASSERT_TRUE(until([&] { return peer.requests().size() == size_t(hold); }));
        operation->abort();
        EXPECT_EQ(context->downloads(), 0u);
        ASSERT_TRUE(until([&] { return peer.ended() == 1; }));
        rig->runFor(0.05);
        EXPECT_TRUE(receiver.events.empty());
    }
}

// hook runs while the receiver handles its report. Aborting from there still leaves exactly the
// one failure.
TEST_F(BrowseDownload, DownloaderMayAbortFromItsReport)
{
    ScriptedPeer peer([](const std::string &) { return response("404 Not Found", "", "a body that follows"); });
    Receiver receiver;
    Operation *operation = context->download(Url(peer.url("/x")), &receiver, redirects);
    receiver.hook = [&] { operation->abort(); };
    ASSERT_TRUE(settle(receiver, *context));
    EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"});
    EXPECT_EQ(receiver.code, 404);
}

// downloadLimit(10) holds for every framing: a declared length, 16 bytes in two chunks of 8, and a
// body read to the close. A body of exactly 10 bytes still fits.
TEST_F(BrowseDownload, BodyOverTheLimitFails)
{
    struct Case
    {
        const char *name;
        std::string answer;
    };
    const Case cases[] = {
        {"announced", response("200 OK", "", std::string(100, 'x'))},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n"},
        {"until the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100, 'y')},
    };
    context->downloadLimit(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](const std::string &) { return c.answer; });
        Receiver receiver;
        context->download(Url(peer.url("/big")), &receiver, redirects);
        ASSERT_TRUE(settle(receiver, *context));
        EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"});
        EXPECT_EQ(receiver.code, 200);
        EXPECT_EQ(receiver.message, "download too large");
    }
    ScriptedPeer exact([](const std::string &) { return response("200 OK", "", "0123456789"); });
    Receiver receiver;
    context->download(Url(exact.url("/fits")), &receiver, redirects);
    ASSERT_TRUE(settle(receiver, *context));
    EXPECT_EQ(receiver.file.body(), "0123456789");
}

TEST_F(BrowseDownload, ConnectionFailureReachesTheDownloader)
{
    Support::RefusingPort refusing;
    Receiver receiver;
    context->download(Url("http://127.0.0.1:" + std::to_string(refusing.port()) + "/"), &receiver, redirects);
    ASSERT_TRUE(settle(receiver, *context));
    EXPECT_EQ(receiver.events, std::vector<std::string>{"failed"});
    // Code 0 means no response head arrived.
    EXPECT_EQ(receiver.code, 0);
}

// LaterCache keeps each lookup pending until the test answers it. Aborting during the first lookup
// marks it aborted and removes the download. The second download waits on the cache until
// onNotFound, then fetches over the network and stores the result.
TEST_F(BrowseDownload, CacheThatAnswersLaterIsAbortedOrAnswered)
{
    ScriptedPeer peer([](const std::string &) { return response("200 OK", "ETag: \"e\"\r\n", "new"); });
    LaterCache cache;
    Context client(rig->loop(), DNS::Ip("0.0.0.0"), *resolver, &cache);
    client.timelimit(patience);

    Receiver aborted;
    Operation *operation = client.download(Url(peer.url("/x")), &aborted, redirects);
    ASSERT_EQ(cache.lookups.size(), 1u);
    operation->abort();
    EXPECT_TRUE(cache.lookups[0]->aborted);
    EXPECT_EQ(client.downloads(), 0u);

    Receiver answered;
    client.download(Url(peer.url("/x")), &answered, redirects);
    ASSERT_EQ(cache.lookups.size(), 2u);
    rig->runFor(0.05);
    EXPECT_FALSE(answered.answered());
    cache.lookups[1]->fetcher->onNotFound(peer.url("/x"));
    ASSERT_TRUE(settle(answered, client));
    EXPECT_EQ(answered.file.body(), "new");
    EXPECT_EQ(cache.stored, 1u);
    EXPECT_TRUE(aborted.events.empty());
    // Only the answered download reached the peer.
    EXPECT_EQ(peer.requests().size(), 1u);
}
