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
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "resolver/ranges/ip_range.h"
#include "support/fixtures/files.h"
#include "support/rigs/loopback_tls.h"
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
    /** the clients (IPv4 address and port) of the requests held, until the test has seen them end */
    std::set<uint64_t> heldClients;

    Collector *onFetch(Connection *connection, const Header &header) override
    {
        const std::string target(header.resource().str());
        if (target == "/") connection->response(Features(header), 200, "text/plain", "hello", 5);
        else if (target == "/hold") {
            held.emplace_back(connection, Features(header));
            uint32_t address = 0;
            memcpy(&address, connection->peer().ip().data(), sizeof(address));
            heldClients.insert(uint64_t{address} << 16 | connection->peer().port());
        } else if (target == "/big") {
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

/** a client from a given loopback address, reading without blocking; over TLS once secure() was called */
struct Peer
{
    int fd = -1;
    std::string received, unsent;
    bool ended = false;
    Clock::time_point start = Clock::now(), last = start;
    SSL *tls = nullptr;
    bool secured = false;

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
    ~Peer()
    {
        if (tls) OpenSSL::SSL_free(tls);
        ::close(fd);
    }

    /** the rest goes over TLS, the handshake stepped by offer() and take() */
    void secure()
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        tls = OpenSSL::SSL_new(Support::trustingContext().context());
        OpenSSL::SSL_set_fd(tls, fd);
        OpenSSL::SSL_set_connect_state(tls);
    }

    /** the server ended the stream or reset it, though what came before the end is not all read yet */
    bool hungUp() const
    {
        pollfd end{fd, POLLRDHUP, 0};
        return ::poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    /** the local address and port, which the server sees as the client's, as the site keeps them */
    uint64_t client() const
    {
        sockaddr_in local{};
        socklen_t size = sizeof(local);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size);
        return uint64_t{local.sin_addr.s_addr} << 16 | ntohs(local.sin_port);
    }

    /** a TLS call that did not complete: waiting for the peer, or the end */
    void failed(int result)
    {
        const int error = OpenSSL::SSL_get_error(tls, result);
        // SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE
        if (error != 2 && error != 3) ended = true;
    }

    /** the TLS handshake goes on: true once done */
    bool handshake()
    {
        if (secured || ended) return secured;
        OpenSSL::ERR_clear_error();
        const int result = OpenSSL::SSL_do_handshake(tls);
        if (result == 1) return secured = true;
        failed(result);
        return false;
    }

    /** what can be sent of `data` now */
    ssize_t put(const std::string &data)
    {
        if (!tls) return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (!handshake() || data.empty()) return 0;
        OpenSSL::ERR_clear_error();
        const int result = OpenSSL::SSL_write(tls, data.data(), static_cast<int>(data.size()));
        if (result <= 0) failed(result);
        return result;
    }

    /** what came, into the chunk: its size, 0 for nothing yet, -1 at the end (errno tells) */
    ssize_t get(char *chunk, size_t room)
    {
        if (!tls) return ::recv(fd, chunk, room, MSG_DONTWAIT);
        if (!handshake()) return ended ? 0 : (errno = EAGAIN, -1);
        OpenSSL::ERR_clear_error();
        const int result = OpenSSL::SSL_read(tls, chunk, static_cast<int>(room));
        if (result > 0) return result;
        failed(result);
        return ended ? 0 : (errno = EAGAIN, -1);
    }

    /** sends what the kernel takes of what waits, then of `more` */
    void offer(const std::string &more = "")
    {
        unsent += more;
        const ssize_t sent = ended ? -1 : put(unsent);
        if (sent > 0) unsent.erase(0, static_cast<size_t>(sent));
    }

    /** takes up to `most` bytes of what arrived; notes the end of the stream */
    void take(size_t most)
    {
        char chunk[16384];
        while (!ended && most > 0) {
            const ssize_t got = get(chunk, std::min(sizeof(chunk), most));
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

    /** the clients gone, the requests held are answered, those that come late too, until the server has none */
    void drain(Httpd::Server &drained)
    {
        ASSERT_TRUE(rig.runUntil(
            [&] {
                for (auto &[connection, features] : site.held)
                    connection->response(features, 200, "text/plain", "late", 4);
                site.held.clear();
                site.heldClients.clear();
                return drained.connections() == 0;
            },
            60.));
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
    auto scrape = [&](const char *source) {
        scrapers.push_back(std::make_unique<Peer>(source, smallPort));
        scrapers.back()->offer(get11);
        return rig.runUntil(
            [&] { return scrapers.back()->take(4096), scrapers.back()->received.find("hello") != std::string::npos; },
            ceiling);
    };
    // the silent one first: both requests stay with the handler
    ASSERT_TRUE(scrape(scraperAddress));
    ASSERT_TRUE(rig.runUntil([&] { return silent.take(4096), silent.ended; }, ceiling));
    for (auto &holder : holders) EXPECT_FALSE((holder->take(4096), holder->ended));
    // then one of them, for a third address (the scraper's holds one place fewer now, no excess): its client is
    // cut off
    ASSERT_TRUE(scrape("127.0.0.3"));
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

/** a client that holds a place its own way, and asks again at once whenever it ends */
struct Reopening
{
    const char *source;
    bool secure;
    std::string request;
    std::unique_ptr<Peer> peer;
    /** the ones that had a place and lost it: a download under way, a request the handler held */
    int cut = 0;

    Reopening(const char *from, bool tls, std::string asked) : source(from), secure(tls), request(std::move(asked)) {}

    /** a client again, over TLS when secure */
    void open(uint16_t port, int window)
    {
        peer = std::make_unique<Peer>(source, port, window);
        if (secure) peer->secure();
        peer->offer(request);
    }

    /** one turn: what it reads at its pace, and a new client when it ended */
    void turn(Site &site, uint16_t port, int window, size_t most)
    {
        peer->offer();
        peer->take(most);
        // a slow reader learns of its end long after it: the kernel tells at once
        if (!peer->ended && !peer->hungUp()) return;
        const bool answering = peer->received.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
        cut += answering || site.heldClients.erase(peer->client()) > 0;
        open(port, window);
    }
};

// A new client keeps its place for the head's grace, and through its TLS
// handshake: 50 requests from one address held by the handler, whose
// clients ask again at once whenever one is cut, do not take back the
// place of a scraper from another address before its request comes, be
// it 20 ms after its connect, at once, or over TLS.
TEST_F(AddressShare, NewcomerKeepsItsPlaceUntilItsRequestComes)
{
    struct Row
    {
        const char *name;
        bool secure;
        double delay;
    };
    const Row rows[] = {
        {"a scraper that sends 20 ms after its connect", false, 0.02},
        {"a scraper that sends at once", false, 0.},
        {"a TLS scraper", true, 0.},
        {"a TLS scraper that sends 20 ms after its connect", true, 0.02},
    };
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context(certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str());
    // made before any connection: the first one sets OpenSSL up, which takes a while on a loaded machine
    (void)Support::trustingContext();
    constexpr int scrapers = 5;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Httpd::Server held{rig.loop(), row.secure ? &context : nullptr, &site, places};
        ASSERT_TRUE(held.listen(Dns::IpAddress("127.0.0.1"), 0, row.secure));
        const uint16_t heldPort = held.port(row.secure);
        std::vector<Reopening> holders;
        for (int i = 0; i < places; ++i) {
            holders.emplace_back(readers, row.secure, "GET /hold HTTP/1.1\r\nhost: x\r\n\r\n");
            holders.back().open(heldPort, 0);
        }
        auto turn = [&] {
            for (Reopening &holder : holders) holder.turn(site, heldPort, 0, 4096);
        };
        ASSERT_TRUE(rig.runUntil([&] { return turn(), site.heldClients.size() == places; }, 60.));
        int answered = 0;
        // each stays, so that the next one needs a place again
        std::vector<std::unique_ptr<Peer>> kept;
        for (int i = 0; i < scrapers; ++i) {
            kept.push_back(std::make_unique<Peer>(scraperAddress, heldPort));
            Peer &scraper = *kept.back();
            if (row.secure) scraper.secure();
            rig.runUntil([&] { return turn(), scraper.offer(), scraper.seconds() >= row.delay; }, ceiling);
            scraper.offer(get11);
            rig.runUntil(
                [&] {
                    turn();
                    scraper.offer();
                    scraper.take(4096);
                    return scraper.ended || scraper.received.find("hello") != std::string::npos;
                },
                ceiling);
            answered += scraper.received.find("hello") != std::string::npos;
        }
        EXPECT_EQ(answered, scrapers);
        holders.clear();
        kept.clear();
        drain(held);
    }
}

// Addresses that hold a place each, some of them a download read at a
// good rate, some a kept-alive connection that waits for nothing: a
// newcomer from yet another address takes a silent one's place, never a
// download's; with no silent one it is refused, and no download is cut.
TEST_F(AddressShare, TiedAddressesGiveSilentPlacesBeforeDownloads)
{
    struct Row
    {
        const char *name;
        int downloads;
        int silent;
        int newcomers;
        int served;
    };
    const Row rows[] = {
        {"five downloads, five silent, five newcomers", 5, 5, 5, 5},
        // each newcomer answered waits for nothing in turn
        {"nine downloads, one silent, three newcomers", 9, 1, 3, 3},
        {"ten downloads, no silent one", 10, 0, 3, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Httpd::Server small{rig.loop(), nullptr, &site, row.downloads + row.silent};
        // the silent ones wait for nothing through the test
        small.idleTimeout(60.);
        ASSERT_TRUE(small.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        const uint16_t smallPort = small.port(false);
        int next = 3;
        const auto address = [&next] { return std::string("127.0.0.") + std::to_string(next++); };
        std::vector<std::string> sources;
        std::vector<std::unique_ptr<Peer>> downloads, silent, newcomers;
        for (int i = 0; i < row.downloads; ++i) {
            sources.push_back(address());
            downloads.push_back(std::make_unique<Peer>(sources.back().c_str(), smallPort, clientWindow));
            downloads.back()->offer("GET /big HTTP/1.1\r\nhost: x\r\n\r\n");
        }
        for (int i = 0; i < row.silent; ++i) {
            sources.push_back(address());
            silent.push_back(std::make_unique<Peer>(sources.back().c_str(), smallPort));
            silent.back()->offer(get11);
        }
        auto turn = [&] {
            for (auto &peer : downloads) fileAt1KBs(*peer);
            for (auto &peer : silent) peer->take(4096);
        };
        ASSERT_TRUE(rig.runUntil(
            [&] {
                turn();
                size_t answered = 0;
                for (auto &peer : silent) answered += peer->received.find("hello") != std::string::npos;
                return answered == silent.size() && small.connections() == downloads.size() + silent.size();
            },
            60.));
        rig.runUntil([&] { return turn(), false; }, 1.);
        int served = 0;
        for (int i = 0; i < row.newcomers; ++i) {
            sources.push_back(address());
            newcomers.push_back(std::make_unique<Peer>(sources.back().c_str(), smallPort));
            Peer &newcomer = *newcomers.back();
            newcomer.offer(get11);
            EXPECT_TRUE(rig.runUntil(
                [&] {
                    turn();
                    newcomer.take(4096);
                    return newcomer.ended || newcomer.received.find("hello") != std::string::npos;
                },
                ceiling));
            served += newcomer.received.find("hello") != std::string::npos;
        }
        EXPECT_EQ(served, row.served);
        size_t cut = 0;
        for (auto &peer : downloads) cut += (fileAt1KBs(*peer), peer->ended);
        EXPECT_EQ(cut, 0u) << "downloads cut";
        downloads.clear();
        silent.clear();
        newcomers.clear();
        ASSERT_TRUE(rig.runUntil([&] { return small.connections() == 0; }, 60.));
    }
}

// Addresses whose counts differ by one, a side that asks again at once
// whenever a client of it ends, for longer than the head's grace: the
// answers cut are at most what one fair share of the places cuts, and
// places do not bounce between the addresses.
TEST_F(AddressShare, PlacesDoNotBounceBetweenAddresses)
{
    const std::string download = "GET /big HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string hold = "GET /hold HTTP/1.1\r\nhost: x\r\n\r\n";
    struct Group
    {
        std::string source;
        int count;
        std::string request;
        bool counted;
    };
    struct Row
    {
        const char *name;
        int places;
        std::vector<Group> groups;
        int bound;
    };
    std::vector<Group> held19;
    for (int i = 1; i <= 19; ++i) held19.push_back({"127.0.0." + std::to_string(i), 1, hold, true});
    const Row rows[] = {
        {"a NAT's 45 downloads against an address reopening 30 silent connections",
         50,
         {{readers, 45, download, true}, {scraperAddress, 30, "", false}},
         20},
        {"six downloads against six silent connections at 11 places",
         11,
         {{readers, 6, download, true}, {scraperAddress, 6, "", false}},
         0},
        {"held requests of 19 addresses at 18 places", 18, held19, 0},
    };
    // past the grace, and no silent client is timed out meanwhile
    constexpr double observed = Httpd::Progress::defaultGrace + 2.;
    // a good rate, at which a download that is cut sees its end soon
    constexpr double downloadPace = 256 * 1024.;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Httpd::Server limited{rig.loop(), nullptr, &site, row.places};
        limited.idleTimeout(60.);
        ASSERT_TRUE(limited.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        const uint16_t limitedPort = limited.port(false);
        std::vector<std::pair<Reopening, const Group *>> clients;
        for (const Group &group : row.groups)
            for (int i = 0; i < group.count; ++i)
                clients.emplace_back(Reopening(group.source.c_str(), false, group.request), &group);
        for (auto &[client, group] : clients) {
            client.open(limitedPort, clientWindow);
            // the first in take their places in order: the counted ones hold theirs first
            rig.runUntil([&] { return false; }, 0.002);
        }
        const auto start = Clock::now();
        rig.runUntil(
            [&] {
                for (auto &[client, group] : clients) {
                    const size_t allowed = static_cast<size_t>(client.peer->seconds() * downloadPace);
                    const size_t taken = client.peer->received.size();
                    client.turn(site, limitedPort, clientWindow, allowed > taken ? allowed - taken : 0);
                }
                return false;
            },
            observed);
        EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), observed);
        int cut = 0;
        for (auto &[client, group] : clients) cut += group->counted ? client.cut : 0;
        EXPECT_LE(cut, row.bound) << "answers cut";
        EXPECT_LE(limited.connections(), static_cast<uint64_t>(row.places));
        clients.clear();
        drain(limited);
    }
}

}

// At the limit, an idle kept-alive connection gives its place before a
// newcomer is refused, whatever its address holds, the one idle longest
// first: of ten places, nine are held by idle kept-alive connections of
// nine addresses and one by a download; the download's address asks again
// on a second connection and is answered, plain and through TLS (where a
// refusal would close it in its handshake), and the download goes on.
TEST_F(AddressShare, IdleKeptAliveGivesItsPlaceBeforeANewcomerIsRefused)
{
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context(certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str());
    // made before any connection: the first one sets OpenSSL up, which takes a while on a loaded machine
    (void)Support::trustingContext();
    const std::string download = "GET /big HTTP/1.1\r\nhost: x\r\n\r\n";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Httpd::Server ten{rig.loop(), tls ? &context : nullptr, &site, 10};
        // no idle limit strikes meanwhile
        ten.idleTimeout(60.);
        ASSERT_TRUE(ten.listen(Dns::IpAddress("127.0.0.1"), 0, tls));
        const uint16_t tenPort = ten.port(tls);
        auto open = [&](const char *source, const std::string &request, int window) {
            auto peer = std::make_unique<Peer>(source, tenPort, window);
            if (tls) peer->secure();
            peer->offer(request);
            return peer;
        };
        std::vector<std::string> sources;
        for (int i = 2; i <= 10; ++i) sources.push_back("127.0.0." + std::to_string(i));
        std::vector<std::unique_ptr<Peer>> idle;
        for (const std::string &source : sources) {
            // answered, then idle and kept alive: the first is idle longest
            idle.push_back(open(source.c_str(), get11, 0));
            Peer &peer = *idle.back();
            ASSERT_TRUE(rig.runUntil(
                [&] { return peer.offer(), peer.take(4096), peer.received.find("hello") != std::string::npos; },
                ceiling));
        }
        std::unique_ptr<Peer> busy = open(readers, download, clientWindow);
        ASSERT_TRUE(rig.runUntil([&] { return busy->offer(), fileAt1KBs(*busy), !busy->received.empty(); }, ceiling));
        ASSERT_EQ(ten.connections(), 10u);
        std::unique_ptr<Peer> second = open(readers, get11, 0);
        EXPECT_TRUE(rig.runUntil(
            [&] {
                fileAt1KBs(*busy);
                for (auto &peer : idle) peer->take(4096);
                second->offer();
                second->take(4096);
                return second->ended || second->received.find("hello") != std::string::npos;
            },
            ceiling));
        EXPECT_NE(second->received.find("200 OK"), std::string::npos) << second->received;
        // the longest idle gave its place, cleanly; the download goes on
        EXPECT_TRUE(rig.runUntil([&] { return idle.front()->take(4096), idle.front()->ended; }, ceiling));
        for (size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->ended) << sources[i];
        fileAt1KBs(*busy);
        EXPECT_FALSE(busy->ended);
        idle.clear();
        busy.reset();
        second.reset();
        ASSERT_TRUE(rig.runUntil([&] { return ten.connections() == 0; }, 60.));
    }
}
