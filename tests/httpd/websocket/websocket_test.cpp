/*
 * Tests the server's WebSocket support at two levels: the frame helpers (accept value, header
 * length forms, required input size, UTF-8 check) and whole connections on loopback. For the
 * connection tests, SetUp starts a listening server whose UpgradeHandler hands every upgrade the
 * fixture's RecordingEndpoint, and each test connects a RawClient, upgrades through upgrade(),
 * then sends hand-built masked frames. Server output is read back with frames(), which parses the
 * complete frames after the upgrade answer, while the endpoint's counters and lists show which
 * callbacks fired. Every wait goes through rig.runUntil or rig.runFor, and TearDown checks that
 * all connections and their descriptors are gone.
 */
#include "httpd/websocket/websocket.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "httpd/http/header.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/ws_frames.h"
#include "network/buffer.h"
#include "resolver/ranges/ip_address.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/heap_in_use.h"
#include "support/fixtures/open_descriptors.h"
#include "support/fixtures/stream_through.h"
#include "support/fixtures/unread_push.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/server_frames.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::WebSocket;

namespace {

// The handshake key sent by every upgrade here; sampleAccept is the answer the server must derive
// from it, as SampleKeyGivesTheAcceptValue checks.
constexpr char sampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char sampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

/** records what one WebSocket reports; echoes messages when asked */
struct RecordingEndpoint : Httpd::Endpoint
{
    // messages holds each whole message in arrival order (only while keep is set); errors holds
    // the message text of each onError call.
    std::vector<std::string> messages, errors;
    // Each counter counts one callback, so tests that expect exactly 1 also prove that a callback
    // never fires twice for one socket.
    int connected = 0, pongs = 0, closed = 0;
    bool echo = false;
    /** messages are kept in messages; a stream of them is only counted */
    bool keep = true;
    // Counts every message, kept or not, so streaming tests can check totals without holding
    // megabytes of payload.
    size_t count = 0;
    // Set on connect and cleared on close, so tests may call close or frame through it only
    // between those two callbacks.
    WebSocket *socket = nullptr;
    // The subprotocol answered from protocol(); null names none.
    const char *speaks = nullptr;

    // Returns speaks as it stands; TheEndpointChoosesTheSubprotocol shows that a name the client
    // did not offer is still left out of the answer.
    const char *protocol(const Httpd::Header &) override { return speaks; }

    void onConnected(WebSocket *ws, const Httpd::Header &) override
    {
        ++connected;
        socket = ws;
    }
    void onPong(WebSocket *) override { ++pongs; }
    void onMessage(WebSocket *ws, const char *data, size_t size) override
    {
        ++count;
        if (keep) messages.emplace_back(data, size);
        // Answers with the opcode the socket reports, in one final frame; the Python test needs
        // text to come back as text and binary as binary.
        if (echo) ws->frame(ws->opcode(), data, size, true);
    }
    void onError(WebSocket *, const char *message, const char *, size_t) override { errors.emplace_back(message); }
    void onClosed(WebSocket *) override
    {
        ++closed;
        socket = nullptr;
    }
};

// Gives every upgrade the same endpoint; a null endpoint gets the upgrade refused with 404.
struct UpgradeHandler : Httpd::Handler
{
    RecordingEndpoint *endpoint = nullptr;
    Httpd::Endpoint *onConnect(Httpd::Connection *, const Httpd::Header &) override { return endpoint; }
};

/** a client frame, masked with a fixed key; the length field may be forced */
std::string frame(uint8_t first, const std::string &payload, bool masked = true)
{
    // The first byte goes out unchanged, so tests choose FIN, the RSV bits and the opcode freely.
    std::string out(1, static_cast<char>(first));
    const size_t size = payload.size();
    // Clients must set the mask bit; passing masked false builds the frame the server has to
    // refuse.
    const char mask = masked ? '\x80' : 0;
    // Up to 125 bytes fit in the seven-bit field: 5 bytes masked gives the second byte 0x85.
    if (size < 126) out += static_cast<char>(mask | static_cast<char>(size));
    else if (size <= 0xFFFF) {
        // Marker 126 and a 16-bit big-endian length: 126 bytes gives 0xFE 0x00 0x7E.
        out += static_cast<char>(mask | 126);
        out += static_cast<char>(size >> 8);
        out += static_cast<char>(size & 0xFF);
    } else {
        // Marker 127, then all eight length bytes, high byte first.
        out += static_cast<char>(mask | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xFF);
    }
    if (!masked) return out + payload;
    // A fixed key, so the frame bytes are the same on every run; each payload byte is XORed with
    // key[i % 4], e.g. 'H' (0x48) ^ 0x11 gives 'Y'.
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(key, 4);
    for (size_t i = 0; i < size; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
    return out;
}

/** one server frame as the client reads it */
using Seen = Support::ServerFrame;

/** the frames after the upgrade answer; incomplete ones are left out */
std::vector<Seen> frames(const std::string &received) { return Support::serverFrames(received); }

// The two-byte big-endian close code: 1000 gives 0x03 0xE8.
std::string status(uint16_t code) { return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

class WebSocketTest : public ::testing::Test
{
protected:
    LoopRig rig;
    RecordingEndpoint endpoint;
    UpgradeHandler handler;
    std::unique_ptr<Httpd::Server> server;
    uint16_t port = 0;
    // Descriptor count taken after the server listens, so the listening socket is in the baseline
    // TearDown compares against.
    size_t held = 0;

    void SetUp() override
    {
        handler.endpoint = &endpoint;
        server = std::make_unique<Httpd::Server>(rig.loop(), nullptr, &handler, 0);
        // Port 0 lets the kernel pick a free port, read back on the next line.
        ASSERT_TRUE(server->listen(Dns::IpAddress("127.0.0.1"), 0, false));
        port = server->port(false);
        held = Support::openDescriptors();
    }

    void TearDown() override
    {
        // Waits up to 10 seconds for the server to drop every connection before counting
        // descriptors, since sockets still closing would inflate the count.
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 10.));
        // every connection's descriptor is closed, a WebSocket's that was cut off included
        EXPECT_EQ(Support::openDescriptors(), held);
    }

    /** connects and upgrades; true once the answer and onConnected arrived */
    bool upgrade(RawClient &client, const std::string &extra = "")
    {
        // extra goes in as further header lines, ahead of the blank line that ends the head.
        client.send(std::string("GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: ") +
                    sampleKey + "\r\nSec-WebSocket-Version: 13\r\n" + extra + "\r\n");
        // Stops at the end of the answer head once onConnected has fired, or when the server ended
        // the stream; a refused upgrade thus returns false instead of waiting out the limit.
        return rig.runUntil([&] {
            client.pump();
            return (client.has("\r\n\r\n") && endpoint.connected == 1) || client.ended;
        }) && endpoint.connected == 1;
    }

    bool awaitFrames(RawClient &client, size_t count)
    {
        // Only complete frames count; false when the stream ended with fewer than count frames.
        return rig.runUntil([&] {
            client.pump();
            return frames(client.received).size() >= count || client.ended;
        }) && frames(client.received).size() >= count;
    }

    bool awaitEnd(RawClient &client)
    {
        // True once the client's pump returns false within runUntil's limit.
        return rig.runUntil([&] { return !client.pump(); });
    }
};

TEST(WebSocketFrames, SampleKeyGivesTheAcceptValue)
{
    EXPECT_EQ(Httpd::WS::Confirmation(sampleKey).value(), sampleAccept);
}

TEST(WebSocketFrames, OutgoingHeaderUsesTheShortestLength)
{
    struct Case
    {
        size_t size;
        size_t header;
        uint8_t second;
    };
    // 0 and 125 fit the seven-bit field (2-byte header); 126 and 65535 need marker 126 (4 bytes);
    // 65536 needs marker 127 (10 bytes).
    for (const Case &c :
         {Case{0, 2, 0}, Case{125, 2, 125}, Case{126, 4, 126}, Case{65535, 4, 126}, Case{65536, 10, 127}}) {
        SCOPED_TRACE(c.size);
        const Httpd::WS::Command command(Httpd::WS::text, true, c.size);
        ASSERT_EQ(command.size(), c.header);
        // 0x81 is FIN plus the text opcode.
        EXPECT_EQ(static_cast<uint8_t>(command.data()[0]), 0x81);
        EXPECT_EQ(static_cast<uint8_t>(command.data()[1]), c.second);
    }
    // A non-final continuation frame has neither bit set, so the first byte is 0.
    EXPECT_EQ(static_cast<uint8_t>(Httpd::WS::Command(Httpd::WS::continuation, false, 1).data()[0]), 0x00);
}

TEST(WebSocketFrames, RequiredSizeGrowsWithTheExtendedLength)
{
    struct Case
    {
        std::string bytes;
        size_t size;
        bool overflow;
    };
    // Traces: one byte needs 2 to see the length; 0x05 unmasked needs 2+5 = 7; 0x85 adds a 4-byte
    // key, 11; 0xFE needs 2+2+4 = 8 before the length is known, then 8+256; marker 127 with 65536
    // needs 2+8+4+65536; an all-ones 64-bit length overflows.
    const Case cases[] = {
        {"\x81", 2, false},
        {std::string("\x81\x05", 2), 7, false},
        {std::string("\x81\x85", 2), 11, false},
        {std::string("\x81\xfe", 2), 8, false},
        {std::string("\x81\xfe\x01\x00", 4), 8 + 256, false},
        {std::string("\x81\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10), 14 + 65536, false},
        {std::string("\x81\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10), 0, true},
    };
    for (const Case &c : cases) {
        Network::Buffer buffer;
        buffer.append(c.bytes.data(), c.bytes.size());
        const Httpd::WS::Required need(buffer);
        EXPECT_EQ(need.overflow(), c.overflow) << c.bytes.size();
        if (!c.overflow) {
            EXPECT_EQ(need.size(), c.size) << c.bytes.size();
        }
    }
}

TEST(WebSocketFrames, Utf8CheckRefusesMalformedText)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xef\xbf\xbf", true},
        {"\xc3", false},             // cut short
        {"\xc0\xaf", false},         // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // stray continuation byte
        {"\xff", false},
    };
    // On failure the raw bytes are printed with the case.
    for (const auto &[text, valid] : cases) EXPECT_EQ(Httpd::WS::utf8(text.data(), text.size()), valid) << text;
}

TEST_F(WebSocketTest, UpgradeIsAnsweredWithTheAcceptValue)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // The status line must open the answer, not merely appear in it.
    EXPECT_EQ(client.received.find("HTTP/1.1 101 Changing protocols\r\n"), 0u);
    EXPECT_TRUE(client.has("Upgrade: websocket\r\nConnection: upgrade\r\n"));
    EXPECT_TRUE(client.has(std::string("Sec-WebSocket-Accept: ") + sampleAccept + "\r\n"));
    EXPECT_EQ(server->connections(), 1u);
}

TEST_F(WebSocketTest, TheEndpointChoosesTheSubprotocol)
{
    struct Case
    {
        const char *name;
        const char *speaks;
        const char *answered; // null: no protocol line
    };
    const Case cases[] = {
        {"none unless the endpoint names one", nullptr, nullptr},
        {"the endpoint's choice, not the first offer", "superchat", "superchat"},
        {"a name the client did not offer", "other", nullptr},
        {"a part of an offered name is not offered", "chat2", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh endpoint per case so the counters start at zero; the handler still points at
        // this same object.
        endpoint = RecordingEndpoint();
        endpoint.speaks = c.speaks;
        RawClient client(port);
        // Offers two names with spaces around the comma, so the server has to split and trim the
        // list.
        ASSERT_TRUE(upgrade(client, "Sec-WebSocket-Protocol: chat , superchat\r\n"));
        // The head up to its last header's CRLF, so the search cannot match anything after it.
        const std::string head = client.received.substr(0, client.received.find("\r\n\r\n") + 2);
        if (c.answered)
            EXPECT_NE(head.find(std::string("\r\nSec-WebSocket-Protocol: ") + c.answered + "\r\n"), std::string::npos)
                << head;
        else EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos) << head;
        client.hangup();
        // Each case waits for its connection to go before the next starts, keeping connections()
        // at one per case.
        ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    }
}

TEST_F(WebSocketTest, HandshakeNeedsVersion13AKeyOf16BytesAndHttp11)
{
    struct Case
    {
        const char *name;
        std::string version, key, protocol;
        const char *status;
    };
    // Trailing white space and a later HTTP/1.x are accepted; a version other than exactly 13 gets
    // 426; a key that is missing, not 16 bytes or not base64 gets 400; HTTP/1.0 gets 400 in its
    // own version.
    const Case cases[] = {
        {"the sample", "13", sampleKey, "HTTP/1.1", "HTTP/1.1 101 "},
        {"white space after the values", "13 ", std::string(sampleKey) + " ", "HTTP/1.1", "HTTP/1.1 101 "},
        {"a later HTTP", "13", sampleKey, "HTTP/1.2", "HTTP/1.1 101 "},
        {"version 8", "8", sampleKey, "HTTP/1.1", "HTTP/1.1 426 "},
        {"version 013", "013", sampleKey, "HTTP/1.1", "HTTP/1.1 426 "},
        {"version 13 and more", "13abc", sampleKey, "HTTP/1.1", "HTTP/1.1 426 "},
        {"no version", "", sampleKey, "HTTP/1.1", "HTTP/1.1 426 "},
        {"a key of 15 bytes", "13", "dGhlIHNhbXBsZSBub25j", "HTTP/1.1", "HTTP/1.1 400 "},
        {"a key of 17 bytes", "13", "dGhlIHNhbXBsZSBub25jZXM=", "HTTP/1.1", "HTTP/1.1 400 "},
        {"a key that is not base64", "13", "dGhlIHNhbXBsZSBub25j*Q==", "HTTP/1.1", "HTTP/1.1 400 "},
        {"no key", "13", "", "HTTP/1.1", "HTTP/1.1 400 "},
        {"HTTP/1.0", "13", sampleKey, "HTTP/1.0", "HTTP/1.0 400 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        endpoint = RecordingEndpoint();
        RawClient client(port);
        std::string request =
            "GET /chat " + c.protocol + "\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
        // An empty key or version leaves that header out entirely.
        if (!c.key.empty()) request += "Sec-WebSocket-Key: " + c.key + "\r\n";
        if (!c.version.empty()) request += "Sec-WebSocket-Version: " + c.version + "\r\n";
        client.send(request + "\r\n");
        ASSERT_TRUE(rig.runUntil([&] {
            client.pump();
            return client.has("\r\n\r\n") || client.ended;
        }));
        EXPECT_EQ(client.received.find(c.status), 0u) << client.received;
        const bool upgraded = std::string(c.status).find(" 101 ") != std::string::npos;
        EXPECT_EQ(endpoint.connected, upgraded ? 1 : 0);
        // The server names the version it speaks exactly when it answers 426.
        EXPECT_EQ(client.has("\r\nSec-WebSocket-Version: 13\r\n"),
                  std::string(c.status).find("426") != std::string::npos);
        client.hangup();
        ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }));
    }
}

TEST_F(WebSocketTest, FrameThatCameWithTheUpgradeIsReadAtOnce)
{
    endpoint.echo = true;
    RawClient client(port);
    // The frame travels in the same send as the head, so the server must find it among the bytes
    // it already read with the request; the echo proves it did.
    client.send(std::string("GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: ") +
                sampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n" + frame(0x81, "early"));
    ASSERT_TRUE(awaitFrames(client, 1));
    EXPECT_EQ(endpoint.messages, std::vector<std::string>{"early"});
    EXPECT_EQ(frames(client.received)[0].payload, "early");
}

TEST_F(WebSocketTest, WithoutEndpointTheUpgradeIsRefused)
{
    // A null endpoint: upgrade() returns false because onConnected never fires, and the answer is
    // 404.
    handler.endpoint = nullptr;
    RawClient client(port);
    EXPECT_FALSE(upgrade(client));
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_EQ(client.received.find("HTTP/1.1 404 "), 0u);
}

TEST_F(WebSocketTest, FragmentsJoinAndAPingBetweenThemIsAnsweredAtOnce)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // A text message in fragments with a ping between them; the ping is answered before the
    // message completes.
    client.send(frame(0x01, "Hel") + frame(0x89, "are you there") + frame(0x00, "lo, ") + frame(0x03, "dropped"));
    ASSERT_TRUE(awaitFrames(client, 1));
    EXPECT_EQ(frames(client.received)[0].first, 0x8A);
    EXPECT_EQ(frames(client.received)[0].payload, "are you there");
    // Nothing reaches the endpoint until the final fragment.
    EXPECT_TRUE(endpoint.messages.empty());
    client.send(frame(0x80, "world"));
    ASSERT_TRUE(rig.runUntil([&] { return !endpoint.messages.empty(); }));
    // The fragments join in order, with the ping's payload kept out of the message.
    EXPECT_EQ(endpoint.messages, std::vector<std::string>{"Hello, world"});
    EXPECT_TRUE(endpoint.errors.empty());
    // An unsolicited pong reaches the endpoint through onPong.
    client.send(frame(0x8A, ""));
    ASSERT_TRUE(rig.runUntil([&] { return endpoint.pongs == 1; }));
}

TEST_F(WebSocketTest, ClientCloseIsAnsweredWithItsCodeAndEndsTheSocket)
{
    struct Case
    {
        const char *name;
        std::string payload;
        std::string answer;
    };
    // Valid codes (1000 to 1011 in use, 3000 to 4999) come back as they came, without the reason;
    // a one-byte payload, a reserved or out-of-range code gets 1002; a reason that is not UTF-8
    // gets 1007; an empty close gets an empty answer.
    const Case cases[] = {
        {"no payload", "", ""},
        {"1000 with a reason", status(1000) + "bye", status(1000)},
        {"1001", status(1001), status(1001)},
        {"1003", status(1003), status(1003)},
        {"1007", status(1007), status(1007)},
        {"1011", status(1011), status(1011)},
        {"3000", status(3000), status(3000)},
        {"4999", status(4999), status(4999)},
        {"a single byte", std::string(1, '\x03'), status(1002)},
        {"999", status(999), status(1002)},
        {"1004", status(1004), status(1002)},
        {"1005 never travels", status(1005), status(1002)},
        {"1006 never travels", status(1006), status(1002)},
        {"1015 never travels", status(1015), status(1002)},
        {"1016", status(1016), status(1002)},
        {"2999", status(2999), status(1002)},
        {"5000", status(5000), status(1002)},
        {"a reason that is not UTF-8", status(1000) + "\xc0\xaf", status(1007)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        endpoint = RecordingEndpoint();
        RawClient client(port);
        ASSERT_TRUE(upgrade(client));
        client.send(frame(0x88, c.payload));
        ASSERT_TRUE(awaitEnd(client));
        const auto seen = frames(client.received);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, 0x88);
        EXPECT_EQ(seen[0].payload, c.answer);
        EXPECT_EQ(endpoint.closed, 1);
        // A refused close code is answered with a status, yet never reported through onError.
        EXPECT_TRUE(endpoint.errors.empty());
    }
}

TEST_F(WebSocketTest, CodesThatMayNotTravelAreNeverSent)
{
    struct Case
    {
        uint16_t code;
        std::string payload;
    };
    const Case cases[] = {
        {1000, status(1000)}, {4000, status(4000)}, {0, ""}, {1005, ""}, {1006, ""}, {1015, ""}, {999, ""}, {5000, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        endpoint = RecordingEndpoint();
        RawClient client(port);
        ASSERT_TRUE(upgrade(client));
        EXPECT_TRUE(endpoint.socket->close(c.code));
        ASSERT_TRUE(awaitFrames(client, 1));
        EXPECT_EQ(frames(client.received)[0].first, 0x88);
        EXPECT_EQ(frames(client.received)[0].payload, c.payload);
        // The client answers the close so the socket can end cleanly.
        client.send(frame(0x88, c.payload));
        ASSERT_TRUE(awaitEnd(client));
        EXPECT_EQ(endpoint.closed, 1);
    }
}

TEST_F(WebSocketTest, ServerCloseSendsTheCodeOnceAndTheClientsAnswerEndsIt)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    WebSocket *socket = endpoint.socket;
    EXPECT_TRUE(socket->close(1000));
    // A second close still returns true, yet only one close frame goes out, and a frame after it
    // is refused with 0 bytes.
    EXPECT_TRUE(socket->close(1000));
    EXPECT_EQ(socket->frame(Httpd::WS::text, "late", 4, true), 0u);
    ASSERT_TRUE(awaitFrames(client, 1));
    client.send(frame(0x88, status(1000)));
    ASSERT_TRUE(awaitEnd(client));
    const auto seen = frames(client.received);
    ASSERT_EQ(seen.size(), 1u);
    // 1000 as two big-endian bytes.
    EXPECT_EQ(seen[0].payload, std::string("\x03\xe8", 2));
    EXPECT_EQ(endpoint.closed, 1);
}

TEST_F(WebSocketTest, SilentClientIsClosedWith1001AndCutOffWhenItDoesNotAnswer)
{
    // Idle after 1 second of silence, and 0.3 seconds for the client to answer the close.
    server->websocketLimits().idle = 1.0;
    server->websocketLimits().closeAnswer = 0.3;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // traffic keeps it open past the idle limit: the limit counts from the client's last frame
    for (int i = 0; i < 4; ++i) {
        client.send(frame(0x89, "alive"));
        rig.runFor(0.1);
    }
    ASSERT_TRUE(awaitFrames(client, 4));
    for (const auto &seen : frames(client.received)) EXPECT_EQ(seen.first, 0x8A);
    // then silence: a close with 1001, and no answer to it ends the connection
    ASSERT_TRUE(awaitFrames(client, 5));
    ASSERT_TRUE(awaitEnd(client));
    const auto seen = frames(client.received);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].first, 0x88);
    EXPECT_EQ(seen[4].payload, status(1001));
    EXPECT_EQ(endpoint.closed, 1);
    // Exactly one error: the missing close answer, not the idle close itself.
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{"Websocket close was not answered"});
}

TEST_F(WebSocketTest, ClosedByTheApplicationTheClientHasTheCloseAnswerLimit)
{
    server->websocketLimits().idle = 0;
    server->websocketLimits().closeAnswer = 0.3;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // The client never answers, so the close-answer limit ends the connection and reports one
    // error.
    EXPECT_TRUE(endpoint.socket->close(1000));
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_EQ(endpoint.closed, 1);
    EXPECT_EQ(endpoint.errors.size(), 1u);
}

TEST_F(WebSocketTest, PingFloodFromAClientThatDoesNotReadHoldsNoMemory)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // 2 + 4 + 125 = 131 bytes a ping; 2^17 of them come to about 17 million bytes.
    const std::string ping = frame(0x89, std::string(125, 'p'));
    // 16 MiB of pings: each pong kept would hold as much again
    std::string flood;
    flood.reserve(ping.size() << 17);
    for (size_t i = 0; i < (size_t(1) << 17); ++i) flood += ping;
    const size_t before = Support::heapInUse();
    // Pushes the flood without reading for up to 5 seconds; returns how many bytes got in.
    const size_t sent = Support::pushUnread(rig, client, flood, 5.);
    rig.runFor(0.2);
    // a heap that shrank meanwhile grew by nothing, not by nearly 2^64 bytes
    const size_t after = Support::heapInUse();
    const size_t grown = after > before ? after - before : 0;
    // More than 8 MiB got in, so the server kept reading while its pongs could not go out.
    EXPECT_GT(sent, 8u << 20);
    // Under 4 MiB of growth means the server did not queue one pong per ping.
    EXPECT_LT(grown, 4u << 20) << "heap grew by " << grown;
    // the client that reads at last gets a pong, the last one answered
    ASSERT_TRUE(awaitFrames(client, 1));
    EXPECT_EQ(frames(client.received).back().first, 0x8A);
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{});
}

// A client streaming frames of 20,000 bytes that reads every echo: the
// frames that straddle the server's reads are joined without keeping what
// came before them, so the server's memory stays flat.
TEST_F(WebSocketTest, ClientStreamingFramesThatReadsEveryEchoHoldsNoMemory)
{
    // keep false spares the test from holding 20 MB of messages itself.
    endpoint.echo = true;
    endpoint.keep = false;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // Cleared so the upgrade answer is not counted with the echoes.
    client.received.clear();
    constexpr size_t size = 20000, count = 1000;
    // Each masked frame is 2 + 2 + 4 + 20000 = 20008 bytes.
    const std::string message = frame(0x82, std::string(size, 's'));
    // the echo: no mask, a 16-bit length
    const size_t echo = 4 + size;
    // Sends 1000 frames while reading, expecting 1000 × 20004 bytes back within 120 seconds.
    const Support::Streamed streamed = Support::streamThrough(rig, client, message, count, count * echo, 120.);
    EXPECT_EQ(streamed.sent, count * message.size());
    EXPECT_EQ(streamed.received, count * echo);
    EXPECT_EQ(endpoint.count, count);
    // 20 MB of frames: each join that kept what came before would hold it all
    EXPECT_LT(streamed.heapGrowth, 4u << 20) << "heap grew by " << streamed.heapGrowth;
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{});
}

// The application sends to a client that takes nothing: the endpoint sees
// the backlog, and once the queued output has not moved for the stall
// limit the client is cut off and the output freed.
TEST_F(WebSocketTest, ClientThatTakesNoOutputIsCutOffAtTheStallLimit)
{
    // 0.3 seconds without output moving ends the connection.
    server->stallTimeout(0.3);
    server->websocketLimits().idle = 0;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    const std::string message(1 << 20, 'o');
    const size_t before = Support::heapInUse();
    // frame accepts each full megabyte even though the client reads nothing: 32 MiB queued.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(endpoint.socket->frame(Httpd::WS::binary, message.data(), message.size(), true), message.size());
    // More than 8 MiB still waits in the server, past what the kernel buffers took.
    EXPECT_GT(endpoint.socket->queued(), 8u << 20);
    ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 10.));
    EXPECT_EQ(endpoint.closed, 1);
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{"Websocket client takes no output"});
    const size_t now = Support::heapInUse();
    // The queued output was freed with the connection.
    EXPECT_LT(now > before ? now - before : 0, 4u << 20);
}

TEST_F(WebSocketTest, CloseNotAnsweredByAClientThatDoesNotReadFreesItsPlace)
{
    server->websocketLimits().idle = 0;
    server->websocketLimits().closeAnswer = 0.3;
    endpoint.echo = true;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // echoes pile up until the server stops reading: its output is full
    const std::string message = frame(0x82, std::string(60000, 'm'));
    std::string many;
    for (int i = 0; i < 400; ++i) many += message;
    const size_t sent = Support::pushUnread(rig, client, many);
    // Not all went in: the server stopped reading once its echoes could not go out.
    EXPECT_LT(sent, many.size());
    // The close sits behind echoes the client never reads, so it cannot be answered and the limit
    // cuts the connection off.
    EXPECT_TRUE(endpoint.socket->close(1000));
    ASSERT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 10.));
    EXPECT_EQ(endpoint.closed, 1);
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{"Websocket close was not answered"});
}

TEST_F(WebSocketTest, LargePayloadsUseTheLongerLengthForms)
{
    endpoint.echo = true;
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // 126 bytes need the 16-bit form, 65536 the 64-bit form, in the echoes too.
    client.send(frame(0x82, std::string(126, 'a')));
    client.send(frame(0x82, std::string(65536, 'b')));
    ASSERT_TRUE(awaitFrames(client, 2));
    const size_t head = client.received.find("\r\n\r\n") + 4;
    // The first echo's second byte: no mask bit, marker 126.
    EXPECT_EQ(static_cast<uint8_t>(client.received[head + 1]), 126);
    // The next frame starts after 4 header bytes and 126 payload bytes; its second byte is marker
    // 127.
    EXPECT_EQ(static_cast<uint8_t>(client.received[head + 4 + 126 + 1]), 127);
    EXPECT_EQ(frames(client.received)[1].payload, std::string(65536, 'b'));
}

TEST_F(WebSocketTest, RefusedInputClosesWithItsStatus)
{
    struct Case
    {
        const char *name;
        std::string input;
        uint16_t code;
    };
    // An all-ones 64-bit length, beyond the size type.
    std::string huge("\x82\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10);
    // 65537 bytes, one over the frame limit set below.
    std::string beyond("\x82\xff\x00\x00\x00\x00\x00\x01\x00\x01", 10);
    const Case cases[] = {
        {"length beyond the size type", huge, 1009},
        {"frame over the limit", beyond, 1009},
        {"message over the limit", frame(0x02, std::string(40000, 'x')) + frame(0x00, std::string(40000, 'y')), 1009},
        {"long control frame", frame(0x89, std::string(126, 'p')), 1002},
        {"fragmented control frame", frame(0x09, "p"), 1002},
        {"text that is not UTF-8", frame(0x81, "\xc0\xaf"), 1007},
        {"fragmented text that is not UTF-8", frame(0x01, "\xe2\x82") + frame(0x80, "x"), 1007},
        {"continuation with no message open", frame(0x80, "x"), 1002},
        {"unfinished continuation with no message open", frame(0x00, "x"), 1002},
        {"text inside a fragmented binary message", frame(0x02, "ab") + frame(0x81, "\xc0\xaf"), 1002},
        {"binary inside a fragmented text message", frame(0x01, "ab") + frame(0x82, "cd"), 1002},
        {"RSV1", frame(0xC1, "x"), 1002},
        {"RSV2", frame(0xA1, "x"), 1002},
        {"RSV3", frame(0x91, "x"), 1002},
        {"RSV1 on a ping", frame(0xC9, "x"), 1002},
    };
    // Set once, for every case.
    server->websocketLimits().frame = 65536;
    server->websocketLimits().message = 65536;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        endpoint = RecordingEndpoint();
        RawClient client(port);
        ASSERT_TRUE(upgrade(client));
        client.send(c.input);
        ASSERT_TRUE(awaitEnd(client));
        const auto seen = frames(client.received);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, 0x88);
        EXPECT_EQ(seen[0].payload, status(c.code));
        EXPECT_EQ(endpoint.errors.size(), 1u);
        EXPECT_EQ(endpoint.closed, 1);
        // A refused message never reaches the endpoint, not even in part.
        EXPECT_TRUE(endpoint.messages.empty());
    }
}

TEST_F(WebSocketTest, UnmaskedFrameEndsTheSocketWithOneErrorAndOneClose)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // An unmasked frame gets no close frame at all: the connection just ends, with one error and
    // one onClosed.
    client.send(frame(0x81, "open", false));
    ASSERT_TRUE(awaitEnd(client));
    EXPECT_TRUE(frames(client.received).empty());
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{"Websocket received invalid data"});
    EXPECT_EQ(endpoint.closed, 1);
}

TEST_F(WebSocketTest, ClientThatGoesAwayIsReportedPremature)
{
    RawClient client(port);
    ASSERT_TRUE(upgrade(client));
    // The client ends the stream with no close frame.
    client.hangup();
    ASSERT_TRUE(rig.runUntil([&] { return endpoint.closed == 1; }));
    EXPECT_EQ(endpoint.errors, std::vector<std::string>{"Websocket is prematurely closed"});
}

constexpr char echoScript[] = R"(
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], max_size=None) as ws:
        for size in (0, 125, 65536, 1048576):
            text = ''.join(chr(ord('a') + i % 26) for i in range(size))
            await ws.send(text)
            assert await ws.recv() == text, 'text %d' % size
            data = bytes(i % 251 for i in range(size))
            await ws.send(data)
            assert await ws.recv() == data, 'binary %d' % size
        await ws.close()
    print('done')
asyncio.run(main())
)";

TEST_F(WebSocketTest, PythonClientExchangesTextAndBinaryMessages)
{
    endpoint.echo = true;
    // The server answers the upgrade whatever the path, so /echo reaches the same endpoint.
    Support::ChildProcess python("/usr/bin/python3",
                                 {"-c", echoScript, "ws://127.0.0.1:" + std::to_string(port) + "/echo"});
    // Allows 60 seconds, then reports what the script wrote to its error output.
    ASSERT_TRUE(rig.runUntil([&] { return !python.running(); }, 60.)) << python.errors();
    EXPECT_EQ(python.wait(), 0) << python.errors();
    EXPECT_EQ(python.output(), "done\n");
    // Four sizes, each sent as text and as binary.
    EXPECT_EQ(endpoint.messages.size(), 8u);
    EXPECT_EQ(endpoint.closed, 1);
    EXPECT_TRUE(endpoint.errors.empty());
}

}
