/*
 * Serves a temporary root directory through a real server on loopback and fetches from it with raw
 * clients, one connection per request marked connection: close. The handler passes every GET to
 * the connection's filethread with the request's features, the root and the resource. The tests
 * check a served file's validators and type, and a 304 for a current copy. They check a 404 that
 * leaks no content for anything outside the root or not a regular file. They also check that a
 * sparse gigabyte file streams without resident memory growing to match.
 */
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "resolver/ip_address.h"
#include "support/files.h"
#include "support/raw_client.h"
#include "support/resident_memory.h"
#include "support/socket_rig.h"
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Zorvane;

namespace {

/** serves every GET from the root */
struct FileHandler : Httpd::Handler
{
    std::string root;
    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        connection->filethread(Httpd::Features(header), root, std::string(header.resource().str()));
        return nullptr;
    }
};

/** the value of a header line of the first response, empty without one */
std::string field(const std::string &response, const std::string &name)
{
    // Searching with the leading CRLF matches a whole lowercase header name at the start of a
    // line, never the status line; only the first match counts.
    size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Adding the name's length plus 4 steps over the CRLF before the name and the ": " after it.
    at += name.size() + 4;
    return response.substr(at, response.find("\r\n", at) - at);
}

class FileTest : public ::testing::Test
{
protected:
    LoopRig rig;
    FileHandler handler;
    Support::TempDirectory directory;
    std::string root;
    std::unique_ptr<Httpd::Server> server;
    uint16_t port = 0;

    void SetUp() override
    {
        root = directory.file("root");
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        handler.root = root;
        directory.write("root/page.HTML", "<p>hello</p>");
        directory.write("root/notes", "plain words of text\n");
        // secret lies beside the root, not in it, so out links outside the root, while in is a
        // relative link that stays within it.
        directory.write("secret", "outside");
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(symlink((directory.path + "/secret").c_str(), (root + "/out").c_str()), 0);
        ASSERT_EQ(symlink("page.HTML", (root + "/in").c_str()), 0);
        ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0644), 0);
        server = std::make_unique<Httpd::Server>(rig.loop(), nullptr, &handler, 0);
        ASSERT_TRUE(server->listen(Dns::IpAddress("127.0.0.1"), 0, false));
        port = server->port(false);
    }

    void TearDown() override
    {
        // The server gets up to 10 seconds to close every connection a test left, so no exchange
        // spills into the next test.
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 10.));
    }

    /** one request on a connection of its own; the whole exchange until the server ends it */
    std::string fetch(const std::string &target, const std::string &extra = "")
    {
        RawClient client(port);
        client.send("GET " + target + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n" + extra + "\r\n");
        EXPECT_TRUE(rig.runUntil([&] { return !client.pump(); }, 20.)) << target;
        return client.received;
    }
};

TEST_F(FileTest, FileIsServedWithTagDateAndType)
{
    const std::string response = fetch("/page.HTML");
    EXPECT_EQ(response.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(field(response, "etag").size(), 34u);
    EXPECT_FALSE(field(response, "last-modified").empty());
    // The extension is matched regardless of case, so page.HTML gets text/html.
    EXPECT_EQ(field(response, "content-type"), "text/html");
    EXPECT_EQ(field(response, "content-length"), "12");
    EXPECT_EQ(response.substr(response.size() - 12), "<p>hello</p>");

    const std::string notes = fetch("/notes");
    // notes has no extension, and only the start of its type is checked, so anything beginning
    // with text/plain passes.
    EXPECT_EQ(field(notes, "content-type").rfind("text/plain", 0), 0u) << notes;
    EXPECT_EQ(fetch("/in").find("HTTP/1.1 200 OK\r\n"), 0u);
    // A dot segment, a doubled slash, an escaped '.' and a query all resolve to page.HTML.
    EXPECT_EQ(fetch("/sub/..//page%2eHTML?x=1").find("HTTP/1.1 200 OK\r\n"), 0u);
}

TEST_F(FileTest, CurrentCopyIsAnswered304)
{
    const std::string first = fetch("/page.HTML");
    const std::string tag = field(first, "etag");
    const std::string modified = field(first, "last-modified");
    const std::string again =
        fetch("/page.HTML", "if-none-match: " + tag + "\r\nif-modified-since: " + modified + "\r\n");
    EXPECT_EQ(again.find("HTTP/1.1 304 "), 0u) << again;
    // A 304 carries a zero length, no type and no body.
    EXPECT_EQ(field(again, "content-length"), "0");
    EXPECT_EQ(field(again, "content-type"), "");
    EXPECT_EQ(again.find("<p>"), std::string::npos);
    // The tag alone, or a different tag with a matching date, still gets the full 200 answer.
    EXPECT_EQ(fetch("/page.HTML", "if-none-match: " + tag + "\r\n").find("HTTP/1.1 200 "), 0u);
    EXPECT_EQ(fetch("/page.HTML", "if-none-match: \"other\"\r\nif-modified-since: " + modified + "\r\n")
                  .find("HTTP/1.1 200 "),
              0u);
}

TEST_F(FileTest, AnythingButARegularFileUnderTheRootIs404)
{
    // The targets are traversal both plain and escaped, a link pointing outside, a directory, a
    // FIFO, a missing name, a broken escape and an escaped NUL.
    for (const char *target : {"/../etc/passwd", "/%2e%2e/etc/passwd", "/%2E%2E%2F%2e%2e%2Fetc%2Fpasswd", "/../secret",
                               "/out", "/sub", "/pipe", "/missing", "/bad%zz", "/nul%00byte"}) {
        SCOPED_TRACE(target);
        const std::string response = fetch(target);
        EXPECT_EQ(response.find("HTTP/1.1 404 "), 0u) << response;
        EXPECT_EQ(response.substr(response.size() - 9), "not found");
        // The body must show neither a system error text nor any byte of the files that lie
        // outside the root.
        EXPECT_EQ(response.find("No such file"), std::string::npos);
        EXPECT_EQ(response.find("root:"), std::string::npos);
        EXPECT_EQ(response.find("outside"), std::string::npos);
    }
    // nobody holds the FIFO open for reading: a writer that does not wait finds no reader
    const int writer = ::open((root + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(FileTest, LargeSparseFileIsSentWithFlatMemory)
{
    // ftruncate makes the file 1 GiB long without writing any data.
    constexpr off_t size = 1024L * 1024 * 1024;
    const std::string path = root + "/large";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
    const size_t before = Support::residentKilobytes();
    size_t peak = before;

    RawClient client(port);
    client.send("GET /large HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    std::string head;
    uint64_t received = 0;
    char piece[65536];
    ASSERT_TRUE(rig.runUntil(
        [&] {
            ssize_t got;
            while ((got = ::recv(client.fd, piece, sizeof(piece), MSG_DONTWAIT)) > 0) {
                // Only the first 512 bytes of each read are kept, and only until about 4 KiB have
                // been kept, which is enough for the response head.
                if (head.size() < 4096) head.append(piece, static_cast<size_t>(std::min<ssize_t>(got, 512)));
                received += static_cast<uint64_t>(got);
            }
            peak = std::max(peak, Support::residentKilobytes());
            // got is 0 once the server closes; -1 with nothing waiting keeps the loop running, for
            // up to 300 seconds.
            return got == 0;
        },
        300.));
    EXPECT_EQ(head.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(field(head, "content-length"), std::to_string(size));
    // Strictly greater, since the head is counted along with the 1 GiB of content.
    EXPECT_GT(received, static_cast<uint64_t>(size));
    // a whole copy would add a gigabyte; pieces add nothing to speak of
    EXPECT_LT(peak - before, 64u * 1024) << "resident KiB grew by " << peak - before;
}

}
