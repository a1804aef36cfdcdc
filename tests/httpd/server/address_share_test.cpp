// A server at its limit whose every place is held by one address's slow
// readers, each of a shape that keeps the minimum rate or stays within the
// quiet limit (files read at 1 KB/s, pipelined 404s read 64 KiB at a time,
// bodies trickled, WebSockets that ping): a scraper from another address is
// answered, not refused, since places are shared by address before they
// are judged by rate; a newcomer from the readers' own address is refused
// while they read. A reader between answers gives its place cleanly: its
// stream ends after whole answers. The server's limits are its defaults,
// as the services run it; every wait has a generous ceiling.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "network/proxy_header.h"
#include "resolver/ranges/ip_range.h"
#include "support/fixtures/files.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int places = 50;
constexpr char readers[] = "127.0.0.1";
constexpr char scraperAddress[] = "127.0.0.2";
constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char nope[] = "GET /nope HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char upgrade[] = "GET /chat HTTP/1.1\r\nhost: x\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                           "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n";

/** a masked ping with the key 0 */
const std::string ping("\x89\x80\0\0\0\0", 6);

/** the buffers of both ends, so that a file reader's answer stays under way */
constexpr int clientWindow = 4096;
constexpr int serverBuffer = 8192;

/** the scraper is answered within this, however loaded the machine (an idle one answers at once) */
constexpr double ceiling = 10.;

/** counts the WebSockets that end and why */
struct CountingEndpoint : Httpd::Endpoint
{
    std::vector<std::string> errors;

    void onError(Httpd::WebSocket *, const char *message, const char *, size_t) override
    {
        errors.emplace_back(message);
    }
    void onClosed(Httpd::WebSocket *) override {}
};

/** "hello" to /, a large file for /big, /hold held until the test answers it, 404 for anything else; bodies
 *  collected; upgrades /chat */
struct Site : Httpd::Handler
{
    std::string root;
    CountingEndpoint endpoint;
    std::vector<std::pair<Connection *, Features>> held;

    Collector *onFetch(Connection *connection, const Header &header) override
    {
        const std::string target(header.resource().str());
        if (target == "/") connection->response(Features(header), 200, "text/plain", "hello", 5);
        else if (target == "/hold") held.emplace_back(connection, Features(header));
        else if (target == "/big") {
            ::setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &serverBuffer, sizeof(serverBuffer));
            connection->filethread(Features(header), root, target);
        } else connection->response(Features(header), 404);
        return nullptr;
    }
    Collector *onSubmit(Connection *connection, const Header &header, const char *, size_t) override
    {
        connection->response(Features(header), 200, "text/plain", "taken", 5);
        return nullptr;
    }
    Httpd::Endpoint *onConnect(Connection *, const Header &) override { return &endpoint; }
};

/** a client from a given loopback address, reading without blocking */
struct Peer
{
    int fd = -1;
    std::string received, unsent;
    bool ended = false;
    Clock::time_point start = Clock::now(), last = start;

    Peer(const char *source, uint16_t port, int window = 0)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, source, &address.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) ended = true;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) ended = true;
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer() { ::close(fd); }

    /** sends what the kernel takes of what waits, then of `more` */
    void offer(const std::string &more = "")
    {
        unsent += more;
        const ssize_t sent = ended ? -1 : ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) unsent.erase(0, static_cast<size_t>(sent));
    }

    /** takes up to `most` bytes of what arrived; notes the end of the stream */
    void take(size_t most)
    {
        char chunk[16384];
        while (!ended && most > 0) {
            const ssize_t got = ::recv(fd, chunk, std::min(sizeof(chunk), most), MSG_DONTWAIT);
            if (got > 0) {
                received.append(chunk, static_cast<size_t>(got));
                most -= static_cast<size_t>(got);
            } else {
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
                return;
            }
        }
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    /** periods of `every` seconds since the last one that was counted */
    long periods(double every)
    {
        const long count = static_cast<long>(std::chrono::duration<double>(Clock::now() - last).count() / every);
        last += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(every * count));
        return count;
    }
};

/** one shape of slow reader: its window, what it sends first, what it does on every loop turn */
struct Shape
{
    const char *name;
    int window;
    std::string start;
    std::function<void(Peer &)> turn;
    /** a reader that gives its place between answers ends after whole answers */
    bool clean;
    /** its own address's newcomer is refused: none of the readers is slow, whatever the grace */
    bool ownRefused;
};

/** 1,000 bytes a second of a large file */
void fileAt1KBs(Peer &peer)
{
    const size_t allowed = static_cast<size_t>(peer.seconds() * 1000.);
    if (allowed > peer.received.size()) peer.take(allowed - peer.received.size());
}

/** 20,000 requests for a missing page sent ahead */
std::string missingPages()
{
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += nope;
    return requests;
}

/** the requests sent ahead as the kernel takes them; 64 KiB read every 10 s */
void pipelined404s(Peer &peer)
{
    peer.offer();
    if (peer.periods(10.) > 0 || peer.received.empty()) peer.take(64 * 1024);
}

/** a body byte a second */
void bodyTrickle(Peer &peer)
{
    if (peer.periods(1.) > 0) peer.offer("b");
}

/** a ping a second, far within the quiet limit; the pongs read */
void pinging(Peer &peer)
{
    if (peer.periods(1.) > 0) peer.offer(ping);
    peer.take(4096);
}

class AddressShare : public ::testing::Test
{
protected:
    LoopRig rig;
    Support::TempDirectory directory;
    Site site;
    Httpd::Server server{rig.loop(), nullptr, &site, places};
    uint16_t port = 0;

    void SetUp() override
    {
        directory.write("big", std::string(4 * 1024 * 1024, 'f'));
        site.root = directory.path;
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        port = server.port(false);
    }

    void TearDown() override
    {
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 60.));
    }

    /**
     *  A newcomer from `source` asks for / (after `before`) until it ends
     *  or is answered; it stays connected while `kept` lives.
     */
    std::string newcomer(const char *source, const std::function<void()> &turn, std::unique_ptr<Peer> *kept = nullptr,
                         const std::string &before = "")
    {
        auto held = std::make_unique<Peer>(source, port);
        Peer &peer = *held;
        peer.offer(before + get11);
        const bool ended = rig.runUntil(
            [&] {
                turn();
                peer.take(65536);
                return peer.ended || peer.received.find("hello") != std::string::npos;
            },
            ceiling);
        EXPECT_TRUE(ended) << source;
        if (kept) *kept = std::move(held);
        return peer.received;
    }
};

TEST_F(AddressShare, OneAddressSlowReadersLeaveAPlaceForAnother)
{
    const Shape shapes[] = {
        {"files read at 1 KB/s", clientWindow, "GET /big HTTP/1.1\r\nhost: x\r\n\r\n", fileAt1KBs, false, true},
        {"pipelined 404s read 64 KiB every 10 s", clientWindow, missingPages(), pipelined404s, true, true},
        // past the grace a trickled body is slow, and its own address's newcomer may take its place too
        {"bodies trickled", 0, "POST /upload HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n", bodyTrickle,
         false, false},
        {"WebSockets pinging within the quiet limit", 0, upgrade, pinging, false, true},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<std::unique_ptr<Peer>> slow;
        for (int i = 0; i < places; ++i) {
            slow.push_back(std::make_unique<Peer>(readers, port, shape.window));
            slow.back()->offer(shape.start);
        }
        auto turn = [&] {
            for (auto &peer : slow) shape.turn(*peer);
        };
        ASSERT_TRUE(rig.runUntil([&] { return turn(), server.connections() == places; }, 60.));
        // each at its pace for a while: answers under way, bodies begun, pongs come
        rig.runUntil([&] { return turn(), false; }, 1.);
        // the readers' own address holds every place: its newcomer is refused while they read
        if (shape.ownRefused) {
            const std::string own = newcomer(readers, turn);
            EXPECT_EQ(own.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << own;
        }
        // another address holds fewer: its scrapers take places of theirs, each one while the others stay
        std::vector<std::unique_ptr<Peer>> scrapers(3);
        for (auto &scraper : scrapers) {
            const std::string answer = newcomer(scraperAddress, turn, &scraper);
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
            EXPECT_NE(answer.find("hello"), std::string::npos);
        }
        EXPECT_LE(server.connections(), static_cast<uint64_t>(places));
        // the readers whose places were taken: their streams end, after whole answers when they were between them
        size_t gone = 0;
        rig.runUntil(
            [&] {
                // an ended stream shows once what came before it is read: all read fast now
                for (auto &peer : slow) peer->take(1 << 20);
                gone = 0;
                for (auto &peer : slow) gone += peer->ended;
                return gone >= 3;
            },
            ceiling);
        EXPECT_GE(gone, 3u);
        for (auto &peer : slow) {
            if (!peer->ended || !shape.clean) continue;
            ASSERT_TRUE(rig.runUntil([&] { return peer->take(1 << 20), peer->ended; }, ceiling));
            const std::string &text = peer->received;
            const size_t last = text.rfind("HTTP/1.1 404 Not Found\r\n");
            ASSERT_NE(last, std::string::npos);
            EXPECT_EQ(text.find("\r\n\r\n", last), text.size() - 4) << "a cut answer";
        }
        slow.clear();
        scrapers.clear();
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 60.));
    }
    // the WebSockets whose places were taken heard why
    ASSERT_FALSE(site.endpoint.errors.empty());
    EXPECT_EQ(site.endpoint.errors.front(), "Websocket gave its place to a new client");
}

// Within the address that holds the most, a connection that took nothing
// goes before one whose request the handler works on; that one goes last,
// cut off, and the handler's late answer goes nowhere.
TEST_F(AddressShare, RequestWithTheHandlerIsTheLastOfItsAddressToGo)
{
    Httpd::Server small{rig.loop(), nullptr, &site, 3};
    ASSERT_TRUE(small.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    const uint16_t smallPort = small.port(false);
    std::vector<std::unique_ptr<Peer>> holders;
    for (int i = 0; i < 2; ++i) {
        holders.push_back(std::make_unique<Peer>(readers, smallPort));
        holders.back()->offer("GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    ASSERT_TRUE(rig.runUntil([&] { return site.held.size() == 2; }, ceiling));
    Peer silent(readers, smallPort);
    ASSERT_TRUE(rig.runUntil([&] { return small.connections() == 3; }, ceiling));
    std::vector<std::unique_ptr<Peer>> scrapers;
    auto scrape = [&] {
        scrapers.push_back(std::make_unique<Peer>(scraperAddress, smallPort));
        scrapers.back()->offer(get11);
        return rig.runUntil(
            [&] { return scrapers.back()->take(4096), scrapers.back()->received.find("hello") != std::string::npos; },
            ceiling);
    };
    // the silent one first: both requests stay with the handler
    ASSERT_TRUE(scrape());
    ASSERT_TRUE(rig.runUntil([&] { return silent.take(4096), silent.ended; }, ceiling));
    for (auto &holder : holders) EXPECT_FALSE((holder->take(4096), holder->ended));
    // then one of them: its client is cut off
    ASSERT_TRUE(scrape());
    ASSERT_TRUE(rig.runUntil(
        [&] {
            size_t ended = 0;
            for (auto &holder : holders) ended += (holder->take(4096), holder->ended);
            return ended == 1;
        },
        ceiling));
    EXPECT_LE(small.connections(), 3u);
    // the handler answers both: the one cut off takes it nowhere, and ends
    for (auto &[connection, features] : site.held) connection->response(features, 200, "text/plain", "late", 4);
    site.held.clear();
    holders.clear();
    scrapers.clear();
    ASSERT_TRUE(rig.runUntil([&] { return small.connections() == 0; }, ceiling));
}

// A bound on the places of one address refuses its next client at once,
// below the connection limit, while another address is served.
TEST_F(AddressShare, PlacesPerAddressBoundRefusesTheAddressBeyondIt)
{
    server.placesPerAddress(2);
    std::vector<std::unique_ptr<Peer>> held;
    for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<Peer>(readers, port));
    ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 2; }, ceiling));
    const auto nothing = [] {};
    const std::string refused = newcomer(readers, nothing);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    const std::string served = newcomer(scraperAddress, nothing);
    EXPECT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served;
    held.clear();
}

// Behind a trusted proxy the address its PROXY header names is the one
// that counts: a second client of that address is refused, a client of
// another is served, though all come from the proxy's own address.
TEST_F(AddressShare, BoundCountsTheAddressAProxyNames)
{
    server.trust(Dns::IpRange("127.0.0.0/8", 11));
    server.placesPerAddress(1);
    const auto through = [](const char *client) {
        const Network::ProxyHeader header(DNS::Ip(client), 4444, DNS::Ip("10.0.0.1"), 80);
        return std::string(header.data(), header.size());
    };
    const auto nothing = [] {};
    std::unique_ptr<Peer> first;
    const std::string kept = newcomer(readers, nothing, &first, through("10.1.2.3"));
    EXPECT_EQ(kept.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << kept;
    const std::string refused = newcomer(readers, nothing, nullptr, through("10.1.2.3"));
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    const std::string other = newcomer(readers, nothing, nullptr, through("10.9.9.9"));
    EXPECT_EQ(other.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << other;
}

}
