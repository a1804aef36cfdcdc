// A flood of requests for new extension-less files, more than the
// describing threads' queue holds, against a real server on loopback: no
// request is refused for the flood, each waits its turn within the wait
// limit, and a second client's new file, asked for after the flood, is
// answered 200 too. The threads' queue is cut short for the test (16), the
// flood 16 times that; the files are sparse, 64 KiB each: typing them
// keeps the threads busy while the flood comes in. Answers are counted; the wait limit is roomy so that a loaded
// machine decides nothing.
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "../file_handler.h"
#include "httpd/files/content_descriptions.h"
#include "httpd/files/describers.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "resolver/ranges/ip_address.h"
#include "support/fixtures/files.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;

namespace {

using HttpdTest::FileHandler;

/** a sparse file of the size, its first bytes its own */
void sparse(const std::string &path, const std::string &start, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

}

TEST(DescriberFlood, NewFileOfASecondClientIsAnsweredBesideAFlood)
{
    // a short queue for the test; many more requests than the threads and their queue take at once
    constexpr size_t queue = 16;
    constexpr size_t flood = 16 * queue;
    Httpd::Describers::instance().queueLimits(queue, 0);
    constexpr off_t size = 64 << 10;
    Support::TempDirectory directory;
    for (size_t i = 0; i < flood; ++i)
        sparse(directory.file("f" + std::to_string(i)), "flood " + std::to_string(i), size);
    sparse(directory.file("mine"), "mine", size);

    Httpd::ContentDescriptions &known = Httpd::ContentDescriptions::instance();
    const double waitLimit = known.waitLimit();
    known.waitLimit(300.);
    LoopRig rig;
    FileHandler handler;
    handler.root = directory.path;
    Httpd::Server server(rig.loop(), nullptr, &handler, 0);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    server.idleTimeout(300.);
    const uint16_t port = server.port(false);

    std::vector<std::unique_ptr<RawClient>> clients;
    // in batches that the listener's back-log holds: they come faster than the threads describe
    constexpr size_t batch = 64;
    for (size_t i = 0; i < flood; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("HEAD /f" + std::to_string(i) + " HTTP/1.1\r\nhost: x\r\n\r\n");
        if (clients.size() % batch == 0 || i + 1 == flood) {
            ASSERT_TRUE(rig.runUntil([&] { return server.connections() == clients.size(); }));
        }
    }
    RawClient mine(port);
    mine.send("HEAD /mine HTTP/1.1\r\nhost: x\r\n\r\n");

    // every one is answered, none refused
    size_t answered = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            // the clients are looked at now and then: the loop does the work
            rig.runFor(0.1);
            answered = 0;
            for (auto &client : clients) answered += (client->pump(), client->responses());
            return answered == flood && (mine.pump(), mine.responses() == 1);
        },
        240.));
    EXPECT_EQ(mine.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << mine.received;
    size_t refused = 0;
    for (auto &client : clients) refused += client->received.rfind("HTTP/1.1 200 OK\r\n", 0) != 0;
    EXPECT_EQ(refused, 0u);
    clients.clear();
    mine.hangup();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 30.));
    known.waitLimit(waitLimit);
    Httpd::Describers::instance().queueLimits(0, 0);
}
