/*
 * Exercises TcpSocket over loopback, driven by a LoopRig event loop. The tests cover connecting,
 * listening and accepting, queued output, plain and lingering closes, moves, time limits and
 * descriptor accounting. Each socket reports to a Recorder whose event names and received data the
 * tests inspect after running the loop until a predicate holds. Listener accepts every incoming
 * connection into a new socket reporting to one shared recorder. The tests check both which
 * reports arrive and that they come from the loop, not from the call that caused them.
 */
#include "network/tcp_socket.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/net_address.h"
#include "support/fixtures/refused_port.h"
#include "support/fixtures/thrown.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using Zorvane::Network::Buffer;
using Zorvane::Network::PeerAddress;
using Zorvane::Network::SocketAddress;
using Zorvane::Network::TcpSocket;

namespace {

const DNS::Ip loopback("127.0.0.1");

/** a listening TcpSocket on 127.0.0.1 that accepts every connection into its own socket */
struct Listener
{
    // Receives the listening socket's reports; its accepting callback creates the accepted
    // sockets.
    Recorder listenRecorder;
    // Shared by every accepted socket, so its data holds what all of them received.
    Recorder peers;
    TcpSocket socket;
    // Held by pointer so that growing the vector never moves a socket.
    std::vector<std::unique_ptr<TcpSocket>> accepted;
    uint16_t port = 0;

    explicit Listener(LoopRig &rig, const DNS::Ip &ip = loopback) : socket(rig.loop(), &listenRecorder)
    {
        listenRecorder.accepting = [this, &rig](TcpSocket *listening) {
            accepted.push_back(std::make_unique<TcpSocket>(rig.loop(), listening, &peers));
        };
        // Port 0 lets the system pick a free port, read back on the next line.
        if (!socket.listen(ip, 0, false)) throw std::runtime_error("listen failed");
        port = SocketAddress(&socket).port();
    }
};

std::string pattern(size_t size)
{
    std::string result(size, '\0');
    // Byte i is i·131 + i/977 kept modulo 256, e.g. i = 2 gives 262, stored as 6. The i/977 term
    // shifts the 256-byte cycle every 977 bytes, so a lost or misplaced block shows.
    for (size_t i = 0; i < size; ++i) result[i] = static_cast<char>(i * 131 + i / 977);
    return result;
}

/** a loop, a listener on it and one client socket with its recorder */
class TcpSocketTest : public testing::Test
{
protected:
    // Declared first: the listener and the client are built with rig.loop(), and members are built
    // in declaration order and destroyed in reverse.
    LoopRig rig;
    Listener listener{rig};
    Recorder recorder;
    TcpSocket socket{rig.loop(), &recorder};

    /** connects the client and runs until both ends are connected */
    void connectBoth()
    {
        ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
        // The client's connected report and the listener's accept may come in either order; both
        // are awaited.
        ASSERT_TRUE(rig.runUntil([&] { return recorder.has("connected") && listener.accepted.size() == 1; }));
    }
};

}

TEST_F(TcpSocketTest, ImmediateConnectIsReportedFromTheLoop)
{
    LoopRig rig;
    Listener listener(rig);
    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    // Even on loopback, connect only starts the attempt; no report is made inside the call.
    EXPECT_EQ(socket.state(), TcpSocket::stateConnecting);
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("connected"); }));
    EXPECT_EQ(socket.state(), TcpSocket::stateConnected);
    EXPECT_EQ(recorder.count("connected"), 1u);
    EXPECT_TRUE(socket.connected());

    PeerAddress peer(&socket);
    EXPECT_EQ(peer.ip(), loopback);
    EXPECT_EQ(peer.port(), listener.port);
    ASSERT_TRUE(rig.runUntil([&] { return listener.accepted.size() == 1; }));
    // The accepted end's peer port is the client's local port, tying the two ends together.
    EXPECT_EQ(PeerAddress(listener.accepted[0].get()).port(), SocketAddress(&socket).port());
}

TEST(TcpSocket, RefusedPortGivesFailureReport)
{
    LoopRig rig;
    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    // connect still succeeds; the refusal only arrives later, through the loop.
    ASSERT_TRUE(socket.connect(loopback, Support::refusedPort(), 5.));
    ASSERT_TRUE(rig.runUntil([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"failure"});
    // After the failure report the socket is idle again and holds no descriptor.
    EXPECT_EQ(socket.state(), TcpSocket::stateIdle);
    EXPECT_EQ(socket.fd(), -1);
}

TEST_F(TcpSocketTest, ConnectOnABusySocketChangesNothing)
{
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    int fd = socket.fd();
    // While connecting, a second connect and a listen are both refused and leave descriptor and
    // state as they were.
    EXPECT_FALSE(socket.connect(loopback, listener.port, 5.));
    EXPECT_FALSE(socket.listen());
    EXPECT_EQ(socket.fd(), fd);
    EXPECT_EQ(socket.state(), TcpSocket::stateConnecting);

    // mixed families and a socket without a loop are refused too
    TcpSocket other(rig.loop(), &recorder);
    // Local ::1 with an IPv4 destination: the families differ.
    EXPECT_FALSE(other.connect(DNS::Ip("::1"), loopback, listener.port, 5.));
    // Built without a loop: both connect and close are refused.
    TcpSocket loopless(&recorder);
    EXPECT_FALSE(loopless.connect(loopback, listener.port, 5.));
    EXPECT_FALSE(loopless.close());
}

TEST_F(TcpSocketTest, SecondConnectAfterAReportWorks)
{
    ASSERT_TRUE(socket.connect(loopback, Support::refusedPort(), 5.));
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("failure"); }));
    // The failure report returned the socket to idle, so it accepts a new connect.
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("connected"); }));
}

TEST_F(TcpSocketTest, DataWrittenWhileConnectingIsSentAfterConnected)
{
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    // Both writes are taken whole before the connection exists and reach the peer in order as one
    // stream.
    EXPECT_EQ(socket.write("early ", 6, false), 6u);
    EXPECT_EQ(socket.write("bytes", 5, true), 5u);
    // A wait is refused at this point, while connecting with output pending.
    EXPECT_FALSE(socket.wait());
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.data == "early bytes"; }));
    EXPECT_TRUE(recorder.has("connected"));
}

TEST_F(TcpSocketTest, QueuedCountsTheOutputTheKernelHasNotTaken)
{
    EXPECT_EQ(socket.queued(), 0u);
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    EXPECT_EQ(socket.write("early ", 6, true), 6u);
    // Before the connection exists all six bytes stay queued in the socket.
    EXPECT_EQ(socket.queued(), 6u);
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.data == "early "; }));
    EXPECT_EQ(socket.queued(), 0u);
    // an idle connection's kernel takes a small write whole
    EXPECT_EQ(socket.write("bytes", 5, true), 5u);
    EXPECT_EQ(socket.queued(), 0u);
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.data == "early bytes"; }));
}

TEST(TcpSocket, EightMebibytesReachASlowReaderIntactAndCloseEndsWithOneReport)
{
    LoopRig rig;
    RawListener raw;
    // a small receive buffer (inherited by the accepted socket) keeps the
    // kernel's auto-tuning from taking the whole payload at once on a machine
    // with large buffers: the sender's buffer holds at most 4 MiB
    int small = 16384;
    ASSERT_EQ(setsockopt(raw.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
    // 8 << 20 is 8 388 608 bytes, written in 128 blocks of 65 536.
    std::string payload = pattern(8 << 20);
    std::string received;
    bool sawEnd = false;
    std::thread reader([&] {
        int fd = raw.accept();
        char block[4096];
        // slow at first, so that the sender's output queue fills up
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Twenty reads of at most 512 bytes, 10 ms apart, take at most 10 KiB in about 200 ms
            // while the sender writes everything.
            ssize_t n = read(fd, block, 512);
            if (n <= 0) break;
            received.append(block, size_t(n));
        }
        for (;;) {
            ssize_t n = read(fd, block, sizeof(block));
            if (n <= 0) {
                // Only a read of 0, an orderly end of stream, counts as the end; an error does
                // not.
                sawEnd = n == 0;
                break;
            }
            received.append(block, size_t(n));
        }
        ::close(fd);
    });

    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    recorder.connected = [&](TcpSocket *s) {
        size_t taken = 0;
        for (size_t offset = 0; offset < payload.size(); offset += 65536)
            taken += s->write(payload.data() + offset, std::min<size_t>(65536, payload.size() - offset), true);
        // Buffered writes take every byte even while the peer is slow.
        EXPECT_EQ(taken, payload.size());
        // with output pending an unbuffered write takes nothing
        EXPECT_EQ(s->write("x", 1, false), 0u);
        // Closing with output pending succeeds at once; the queued output is still delivered
        // before the closed report, and later writes take nothing.
        EXPECT_TRUE(s->close());
        EXPECT_EQ(s->write("x", 1, true), 0u);
    };
    ASSERT_TRUE(socket.connect(loopback, raw.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("closed") || recorder.has("lost"); }, 60.));
    reader.join();
    // A short extra run lets any stray report arrive before the exact event list is checked.
    rig.runFor(0.05);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected", "closed"}));
    EXPECT_TRUE(sawEnd);
    ASSERT_EQ(received.size(), payload.size());
    // Compared as a boolean so that a mismatch does not print both 8 MiB strings.
    EXPECT_TRUE(received == payload);
}

TEST_F(TcpSocketTest, CloseWhileConnectingReportsClosedNeverConnected)
{
    ASSERT_TRUE(socket.connect(loopback, listener.port, 5.));
    // A close during connecting succeeds but reports nothing inside the call.
    EXPECT_TRUE(socket.close());
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_TRUE(rig.runUntil([&] { return !recorder.events.empty(); }));
    rig.runFor(0.05);
    // Exactly one closed report follows, never a connected one.
    EXPECT_EQ(recorder.events, std::vector<std::string>{"closed"});
    EXPECT_EQ(socket.state(), TcpSocket::stateIdle);
}

TEST_F(TcpSocketTest, PeerEndingTheStreamIsLost)
{
    connectBoth();
    listener.accepted[0]->write("bye", 3, true);
    listener.accepted[0]->close();
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("lost"); }));
    EXPECT_EQ(recorder.data, "bye");
    // The peer ended the stream, so the client reports lost, not closed, after the data that came
    // first.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"connected", "data", "lost"}));
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.has("closed"); }));
    EXPECT_EQ(listener.accepted[0]->state(), TcpSocket::stateIdle);
}

// A lingering close shuts the sending side only: the peer reads the output
// and its end, what it sends after is still read (no reset that could take
// the output with it), and the close completes when the peer ends too.
TEST(TcpSocket, LingeringCloseReadsThePeerUntilItEndsItsStream)
{
    LoopRig rig;
    Listener listener(rig);
    RawClient client(listener.port);
    ASSERT_TRUE(rig.runUntil([&] { return listener.accepted.size() == 1; }));
    TcpSocket &server = *listener.accepted[0];
    server.write("bye", 3, true);
    ASSERT_TRUE(server.lingeringClose());
    // Runs until pump returns false, by which time the client has read the output.
    ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }));
    EXPECT_EQ(client.received, "bye");
    client.send("late");
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.data == "late"; }));
    // The peer has not ended its stream yet, so the close has not completed.
    EXPECT_FALSE(listener.peers.has("closed"));
    client.hangup();
    ASSERT_TRUE(rig.runUntil([&] { return listener.peers.has("closed"); }));
    // The close completes as closed, not lost.
    EXPECT_FALSE(listener.peers.has("lost"));
}

TEST_F(TcpSocketTest, WaitYieldsExactlyOneWritable)
{
    connectBoth();
    EXPECT_TRUE(socket.wait());
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("writable"); }));
    // A further run checks that one wait gives one writable report, not one per loop pass.
    rig.runFor(0.1);
    EXPECT_EQ(recorder.count("writable"), 1u);
}

TEST_F(TcpSocketTest, UnconsumedInputIsReportedAgain)
{
    // The recorder leaves received input in the buffer.
    recorder.consume = false;
    connectBoth();
    listener.accepted[0]->write("abc", 3, true);
    ASSERT_TRUE(rig.runUntil([&] { return recorder.data == "abc"; }));
    // report delivers the still-buffered input again inside the call, so the data is recorded
    // twice: abcabc.
    socket.report();
    EXPECT_EQ(recorder.data, "abcabc");
}

TEST(TcpSocket, ListenOnPortBindsAnyAddress)
{
    LoopRig rig;
    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    // Given only a port, listen binds every IPv4 address, and port 0 gets a system-chosen port.
    ASSERT_TRUE(socket.listen(0, false));
    SocketAddress address(&socket);
    EXPECT_EQ(address.ip(), DNS::Ip("0.0.0.0"));
    EXPECT_NE(address.port(), 0);
    EXPECT_EQ(socket.state(), TcpSocket::stateListening);
    EXPECT_TRUE(socket.close());
    EXPECT_EQ(socket.state(), TcpSocket::stateIdle);
    // Closing a listening socket makes no report.
    EXPECT_TRUE(recorder.events.empty());
    // Once closed, the socket has no address to read.
    EXPECT_THROW(SocketAddress{&socket}, std::runtime_error);
}

TEST(TcpSocket, Ipv6LoopbackConnects)
{
    LoopRig rig;
    Listener listener(rig, DNS::Ip("::1"));
    Recorder recorder;
    TcpSocket socket(rig.loop(), &recorder);
    ASSERT_TRUE(socket.connect(DNS::Ip("::1"), listener.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("connected") && !listener.accepted.empty(); }));
    EXPECT_EQ(PeerAddress(&socket).ip(), DNS::Ip("::1"));
    EXPECT_EQ(SocketAddress(listener.accepted[0].get()).ip(), DNS::Ip("::1"));
}

TEST_F(TcpSocketTest, ConnectFromAGivenLocalAddress)
{
    ASSERT_TRUE(socket.connect(DNS::Ip("127.0.0.2"), loopback, listener.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return !listener.accepted.empty(); }));
    // The accepted end sees the chosen local address as its peer.
    EXPECT_EQ(PeerAddress(listener.accepted[0].get()).ip(), DNS::Ip("127.0.0.2"));
}

TEST_F(TcpSocketTest, MoveTellsTheHandlerAndLeavesTheOldObjectIdle)
{
    connectBoth();
    int fd = socket.fd();
    auto moved = std::make_unique<TcpSocket>(std::move(socket));
    // Move construction reports the move to the handler.
    EXPECT_TRUE(recorder.has("moved"));
    EXPECT_EQ(socket.fd(), -1);
    EXPECT_EQ(socket.state(), TcpSocket::stateIdle);
    // The moved-from socket is idle with no descriptor, so disconnecting it here is harmless.
    socket.disconnect();
    EXPECT_EQ(moved->fd(), fd);
    // The descriptor keeps close-on-exec as its only descriptor flag across the move.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);

    // the moved socket still works: its watcher reports to the new object
    listener.accepted[0]->write("hi", 2, true);
    // Data for the moved connection reaches the handler through the new object.
    ASSERT_TRUE(rig.runUntil([&] { return recorder.data == "hi"; }));
}

TEST_F(TcpSocketTest, MoveAssignReleasesWhatTheTargetHeld)
{
    size_t before = openDescriptors();
    {
        TcpSocket first(rig.loop(), &recorder), second(rig.loop(), &recorder);
        ASSERT_TRUE(first.connect(loopback, listener.port, 5.));
        ASSERT_TRUE(second.connect(loopback, listener.port, 5.));
        int kept = second.fd();
        // The target's own pending connection is released; unlike move construction, move
        // assignment makes no moved report.
        first = std::move(second);
        EXPECT_EQ(first.fd(), kept);
        EXPECT_EQ(second.fd(), -1);
        EXPECT_FALSE(recorder.has("moved"));
        ASSERT_TRUE(rig.runUntil([&] { return recorder.count("connected") == 1; }));
        rig.runFor(0.05);
        // Only the connection now held by first completes; the released one never reports.
        EXPECT_EQ(recorder.count("connected"), 1u);
    }
    // Accepted sockets hold descriptors too, so they are dropped before the count.
    listener.accepted.clear();
    EXPECT_EQ(openDescriptors(), before);
}

TEST(TcpSocket, HandlerMayDestroyTheSocketInsideItsReports)
{
    LoopRig rig;
    Listener listener(rig);
    struct Case
    {
        const char *report;
    };
    // For each report, the handler deletes the socket inside it. The test passes when the loop
    // survives the deletion and the short run afterwards.
    for (Case c : {Case{"connected"}, Case{"data"}, Case{"lost"}, Case{"failure"}, Case{"closed"}, Case{"writable"}}) {
        SCOPED_TRACE(c.report);
        std::string report = c.report;
        Recorder recorder;
        auto *socket = new TcpSocket(rig.loop(), &recorder);
        bool gone = false;
        auto destroy = [&](TcpSocket *s) {
            delete s;
            gone = true;
        };
        if (report == "connected") recorder.connected = destroy;
        if (report == "lost") recorder.lost = destroy;
        if (report == "failure") recorder.failure = destroy;
        if (report == "closed") recorder.closed = destroy;
        if (report == "writable") recorder.writable = destroy;
        if (report == "data") recorder.received = [&](TcpSocket *s, Buffer *) { destroy(s); };
        // For closed and writable, the connected report starts the step that yields them. For data
        // and lost, the peer writes and closes below.
        if (report != "connected" && report != "failure")
            recorder.connected = [&](TcpSocket *s) {
                if (report == "closed") s->close();
                if (report == "writable") s->wait();
            };
        size_t accepted = listener.accepted.size();
        ASSERT_TRUE(socket->connect(loopback, report == "failure" ? Support::refusedPort() : listener.port, 5.));
        if (report == "data" || report == "lost") {
            ASSERT_TRUE(rig.runUntil([&] { return listener.accepted.size() > accepted && recorder.has("connected"); }));
            // read and write reported together: the data report destroys the socket first
            listener.accepted.back()->write("x", 1, true);
            listener.accepted.back()->close();
        }
        ASSERT_TRUE(rig.runUntil([&] { return gone; }));
        rig.runFor(0.02);
    }
}

TEST(TcpSocket, TenThousandConnectionsLeaveNoDescriptorBehind)
{
    LoopRig rig;
    size_t before = openDescriptors();
    {
        Listener listener(rig);
        // accepted peers close at once; the clients close in their onLost
        listener.listenRecorder.accepting = [&](TcpSocket *listening) {
            // A local socket: it accepts and is destroyed at once, closing the accepted
            // connection.
            TcpSocket peer(rig.loop(), listening, &listener.peers);
        };
        // below the listener's back-log of 5, so that no attempt waits for a SYN retransmission
        constexpr int total = 10000, parallel = 4;
        int started = 0, finished = 0, failed = 0;
        // Each client is its own handler, so socket and callbacks live and die together.
        struct Client : Recorder
        {
            TcpSocket socket;
            explicit Client(LoopRig &rig) : socket(rig.loop(), this) {}
        };
        std::vector<std::unique_ptr<Client>> clients;
        std::function<void()> next = [&] {
            auto client = std::make_unique<Client>(rig);
            client->connected = [&](TcpSocket *s) { s->close(); };
            // Closed and lost both end an attempt; failure and timeout also count as failed.
            client->closed = client->lost = [&](TcpSocket *) { ++finished; };
            client->failure = client->timeout = [&](TcpSocket *) { ++finished, ++failed; };
            // a handshake whose SYN a loaded machine dropped is retried after
            // 1, 3 and 7 s: the limit leaves room for that, a failure is a fault
            ASSERT_TRUE(client->socket.connect(loopback, listener.port, 20.));
            clients.push_back(std::move(client));
            ++started;
        };
        for (int i = 0; i < parallel; ++i) next();
        ASSERT_TRUE(rig.runUntil(
            [&] {
                while (started < total && started - finished < parallel) next();
                // Idle sockets are pruned only past 500 clients, keeping the vector small without
                // sweeping it on every pass.
                if (clients.size() > 500)
                    std::erase_if(clients, [](auto &c) { return c->socket.state() == TcpSocket::stateIdle; });
                return finished == total;
            },
            120.));
        EXPECT_EQ(failed, 0);
    }
    // Every connection, on both ends, has given its descriptor back.
    EXPECT_EQ(openDescriptors(), before);
}

TEST(TcpSocket, ConnectThatDoesNotCompleteInTimeIsTimedOut)
{
    LoopRig rig;
    // a listener that never accepts: once its queue is full, further
    // connection attempts stay unanswered
    RawListener raw(0);
    std::vector<std::unique_ptr<TcpSocket>> sockets;
    Recorder recorder;
    // Eight attempts overfill the never-accepting queue, so some time out after 0.3 s.
    for (int i = 0; i < 8; ++i) {
        sockets.push_back(std::make_unique<TcpSocket>(rig.loop(), &recorder));
        ASSERT_TRUE(sockets.back()->connect(loopback, raw.port, 0.3));
    }
    ASSERT_TRUE(rig.runUntil([&] { return recorder.events.size() == sockets.size(); }));
    EXPECT_GT(recorder.count("timeout"), 0u);
    // Each socket reports exactly once: either it connected or it timed out.
    EXPECT_EQ(recorder.count("timeout") + recorder.count("connected"), sockets.size());
}

TEST(TcpSocket, ConnectTimeLimitRunsFromTheCallAfterAStepThatHeldTheLoop)
{
    constexpr double limit = 1.;
    LoopRig rig;
    RawListener raw(0);
    rig.runFor(0.05);
    // the loop's time stays that of its last pass while the test holds it
    std::this_thread::sleep_for(std::chrono::duration<double>(limit * 2));
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> timedOut;
    std::vector<std::unique_ptr<TcpSocket>> sockets;
    Recorder recorder;
    recorder.timeout = [&](TcpSocket *) {
        timedOut.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    // a listener that never accepts: once its queue is full, further attempts stay unanswered
    for (int i = 0; i < 8; ++i) {
        sockets.push_back(std::make_unique<TcpSocket>(rig.loop(), &recorder));
        ASSERT_TRUE(sockets.back()->connect(loopback, raw.port, limit));
    }
    ASSERT_TRUE(rig.runUntil([&] { return recorder.events.size() == sockets.size(); }, 60.));
    ASSERT_FALSE(timedOut.empty());
    // Each timeout comes at least 0.9 s after the connect calls, allowing some tolerance below the
    // one-second limit.
    for (double seconds : timedOut) EXPECT_GE(seconds, limit * 0.9);
}

TEST(TcpSocket, AcceptIntoIdleSocketsWithAndWithoutALoop)
{
    LoopRig rig;
    Recorder listenRecorder, peer, loopless;
    TcpSocket listening(rig.loop(), &listenRecorder);
    ASSERT_TRUE(listening.listen(loopback, 0, false));
    TcpSocket first(rig.loop(), &peer);
    std::unique_ptr<TcpSocket> second;
    listenRecorder.accepting = [&](TcpSocket *l) {
        // The first connection goes into the existing idle socket, the second into a socket built
        // without a loop.
        if (first.state() == TcpSocket::stateIdle) EXPECT_TRUE(first.accept(*l));
        else if (!second) second = std::make_unique<TcpSocket>(l, &loopless);
    };
    // Nothing is waiting to be accepted yet, so accept fails.
    EXPECT_FALSE(first.accept(listening));

    Recorder clients;
    TcpSocket a(rig.loop(), &clients), b(rig.loop(), &clients);
    uint16_t port = SocketAddress(&listening).port();
    ASSERT_TRUE(a.connect(loopback, port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return first.state() == TcpSocket::stateConnected; }));
    ASSERT_TRUE(b.connect(loopback, port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return second != nullptr; }));
    // first is now connected and no longer idle, so it cannot accept.
    EXPECT_FALSE(first.accept(listening));

    // the socket accepted without a loop reports nothing until it is attached
    a.write("to first", 8, true);
    b.write("to second", 9, true);
    ASSERT_TRUE(rig.runUntil([&] { return peer.data == "to first"; }));
    rig.runFor(0.05);
    EXPECT_EQ(loopless.data, "");
    // Attaching to the loop delivers the data that waited.
    EXPECT_TRUE(second->attach(rig.loop()));
    ASSERT_TRUE(rig.runUntil([&] { return loopless.data == "to second"; }));

    // detached, nothing is reported; resumed, what waited arrives
    EXPECT_TRUE(second->detach());
    b.write(" again", 6, true);
    rig.runFor(0.05);
    // While detached the new bytes are not reported; resume delivers them.
    EXPECT_EQ(loopless.data, "to second");
    EXPECT_TRUE(second->resume());
    ASSERT_TRUE(rig.runUntil([&] { return loopless.data == "to second again"; }));
}

TEST_F(TcpSocketTest, ConnectWhoseAddressStaysTakenGivesUpAfterBoundedAttempts)
{
    // a first connection from a fixed local port to the listener
    TcpSocket first(rig.loop(), &recorder);
    // Local port 0 lets the system choose one, read back as taken.
    ASSERT_TRUE(first.connect(loopback, 0, loopback, listener.port, 5.));
    ASSERT_TRUE(rig.runUntil([&] { return recorder.has("connected"); }));
    uint16_t taken = SocketAddress(&first).port();

    // the same four-tuple again: the connect keeps failing for the address, and gives up
    size_t before = openDescriptors();
    Recorder second;
    TcpSocket again(rig.loop(), &second);
    // The same local and remote address pair is still in use. The connect gives up within the call
    // rather than later through the loop.
    EXPECT_FALSE(again.connect(loopback, taken, loopback, listener.port, 5.));
    EXPECT_EQ(again.state(), TcpSocket::stateIdle);
    EXPECT_EQ(again.fd(), -1);
    // The failed attempts leave no descriptor and no report behind.
    EXPECT_EQ(openDescriptors(), before);
    rig.runFor(0.05);
    EXPECT_TRUE(second.events.empty());
}
