#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../file_handler.h"
#include "../steady_reader.h"
#include "httpd/files/content_descriptions.h"
#include "httpd/files/open_files.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "magic/cookie.h"
#include "resolver/ranges/ip_address.h"
#include "support/fixtures/files.h"
#include "support/fixtures/heap_in_use.h"
#include "support/fixtures/resident_memory.h"
#include "support/fixtures/stream_through.h"
#include "support/fixtures/unread_push.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;

namespace {

using HttpdTest::FileHandler;

/** the value of a header line of the first response, empty without one */
std::string field(const std::string &response, const std::string &name)
{
    size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return response.substr(at, response.find("\r\n", at) - at);
}

/** a response split from a stream of keep-alive responses */
struct Answer
{
    std::string head, body;
};

/** the whole responses at the start of the stream, each framed by its content length; only counted without found */
size_t responses(const std::string &stream, std::vector<Answer> *found)
{
    size_t count = 0;
    for (size_t at = 0;; ++count) {
        const size_t end = stream.find("\r\n\r\n", at);
        if (end == std::string::npos) return count;
        const std::string head = stream.substr(at, end + 4 - at);
        const size_t length = std::stoul("0" + field(head, "content-length"));
        if (stream.size() < end + 4 + length) return count;
        if (found) found->push_back(Answer{head, stream.substr(end + 4, length)});
        at = end + 4 + length;
    }
}

std::vector<Answer> responses(const std::string &stream)
{
    std::vector<Answer> found;
    responses(stream, &found);
    return found;
}

/**
 *  The whole responses of a stream that grows as it is read, counted as they
 *  complete and taken off its front, so that a long stream costs neither a
 *  count from its start at every look nor the memory of all of it: of the
 *  responses only the last is kept.
 */
struct ResponseTally
{
    size_t count = 0;
    Answer last;

    void take(std::string &stream)
    {
        std::vector<Answer> found = responses(stream);
        if (found.empty()) return;
        size_t used = 0;
        for (const Answer &answer : found) used += answer.head.size() + answer.body.size();
        count += found.size();
        last = std::move(found.back());
        stream.erase(0, used);
    }
};

/** content of the size that tells its offsets apart */
std::string patterned(size_t size, char seed)
{
    std::string text(size, seed);
    for (size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + (i / 97) % 26);
    return text;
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
        // the server saw every client go
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 60.))
            << server->connections() << " connections left";
    }

    /** one request on a connection of its own; the whole exchange until the server ends it */
    std::string fetch(const std::string &target, const std::string &extra = "")
    {
        RawClient client(port);
        client.send("GET " + target + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n" + extra + "\r\n");
        // the answer and the server's end of the stream
        EXPECT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.)) << target;
        return client.received;
    }

    /** the body of a 200 answer, or the status line of any other */
    std::string body(const std::string &target)
    {
        const std::vector<Answer> got = responses(fetch(target));
        if (got.size() != 1) return "no whole response";
        if (got[0].head.find("HTTP/1.1 200 ") != 0) return got[0].head.substr(0, got[0].head.find("\r\n"));
        return got[0].body;
    }

    /** a sparse file of the size under the root, served once so that its content is described */
    void describedSparseFile(const std::string &name, off_t size)
    {
        const int fd = ::open((root + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ::close(fd);
        ASSERT_EQ(body("/" + name).size(), static_cast<size_t>(size));
    }
};

TEST_F(FileTest, FileIsServedWithTagDateAndType)
{
    const std::string response = fetch("/page.HTML");
    EXPECT_EQ(response.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(field(response, "etag").size(), 34u);
    EXPECT_FALSE(field(response, "last-modified").empty());
    EXPECT_EQ(field(response, "content-type"), "text/html");
    EXPECT_EQ(field(response, "content-length"), "12");
    EXPECT_EQ(response.substr(response.size() - 12), "<p>hello</p>");

    const std::string notes = fetch("/notes");
    EXPECT_EQ(field(notes, "content-type").rfind("text/plain", 0), 0u) << notes;
    EXPECT_EQ(fetch("/in").find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(fetch("/sub/..//page%2eHTML?x=1").find("HTTP/1.1 200 OK\r\n"), 0u);
}

TEST_F(FileTest, TypeComesFromTheNameOfTheFileALinkLeadsTo)
{
    ASSERT_EQ(symlink("notes", (root + "/notes.html").c_str()), 0);
    ASSERT_EQ(symlink("../page.HTML", (root + "/sub/page").c_str()), 0);
    struct Case
    {
        const char *target;
        const char *type; // the start of the content type
    };
    const Case cases[] = {
        {"/in", "text/html"},          {"/sub/page", "text/html"},  {"/sub/../in", "text/html"},
        {"/notes.html", "text/plain"}, {"/page.HTML", "text/html"}, {"/notes", "text/plain"},
    };
    // twice: a file kept open keeps its own name
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.target) + ", round " + std::to_string(round));
            const std::string response = fetch(c.target);
            EXPECT_EQ(response.find("HTTP/1.1 200 OK\r\n"), 0u) << response;
            EXPECT_EQ(field(response, "content-type").rfind(c.type, 0), 0u) << response;
        }
}

TEST_F(FileTest, TagIsTheDigestOfEachContentInTurn)
{
    struct Case
    {
        const char *name;
        std::string content;
        const char *md5;
    };
    // typed by name and described at once, typed by libmagic, and one digested in pieces on a describing thread
    const Case cases[] = {
        {"tag-empty.html", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"tag-abc.html", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"tag-fox", "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"tag-million.html", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {"tag-digest.css", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Case &c : cases) directory.write("root/" + std::string(c.name), c.content);
    // twice: the second round from the descriptions kept
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const std::string response = fetch("/" + std::string(c.name));
            EXPECT_EQ(response.find("HTTP/1.1 200 OK\r\n"), 0u) << response.substr(0, 200);
            EXPECT_EQ(field(response, "etag"), "\"" + std::string(c.md5) + "\"");
        }
}

TEST_F(FileTest, EscapesInThePathAreDecodedAndBadOnesRefused)
{
    directory.write("root/a b.html", "spaced");
    struct Case
    {
        const char *target;
        const char *expected; // the body, or the start of the status line
    };
    const Case cases[] = {
        {"/page%2eHTML", "<p>hello</p>"},  {"/pa%67e%2EHTML?x=%zz", "<p>hello</p>"},
        {"/a%20b.html", "spaced"},         {"/%61%20%62%2e%68%74%6d%6c", "spaced"},
        {"/page.HTML%", "HTTP/1.1 404"},   {"/page.HTML%2", "HTTP/1.1 404"},
        {"/page%2gHTML", "HTTP/1.1 404"},  {"/page%2e%HTML", "HTTP/1.1 404"},
        {"/%00page.HTML", "HTTP/1.1 404"}, {"/page.HTML%00", "HTTP/1.1 404"},
        {"/page.HTML%2", "HTTP/1.1 404"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const std::string got = body(c.target);
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

TEST_F(FileTest, CurrentCopyIsAnswered304)
{
    const std::string first = fetch("/page.HTML");
    const std::string tag = field(first, "etag");
    const std::string modified = field(first, "last-modified");
    const std::string again =
        fetch("/page.HTML", "if-none-match: " + tag + "\r\nif-modified-since: " + modified + "\r\n");
    EXPECT_EQ(again.find("HTTP/1.1 304 "), 0u) << again;
    EXPECT_EQ(field(again, "content-length"), "0");
    EXPECT_EQ(field(again, "content-type"), "");
    EXPECT_EQ(again.find("<p>"), std::string::npos);
    EXPECT_EQ(fetch("/page.HTML", "if-none-match: " + tag + "\r\n").find("HTTP/1.1 200 "), 0u);
    EXPECT_EQ(fetch("/page.HTML", "if-none-match: \"other\"\r\nif-modified-since: " + modified + "\r\n")
                  .find("HTTP/1.1 200 "),
              0u);
}

TEST_F(FileTest, AnythingButARegularFileUnderTheRootIs404)
{
    for (const char *target : {"/../etc/passwd", "/%2e%2e/etc/passwd", "/%2E%2E%2F%2e%2e%2Fetc%2Fpasswd", "/../secret",
                               "/out", "/sub", "/pipe", "/missing", "/bad%zz", "/nul%00byte"}) {
        SCOPED_TRACE(target);
        const std::string response = fetch(target);
        EXPECT_EQ(response.find("HTTP/1.1 404 "), 0u) << response;
        EXPECT_EQ(response.substr(response.size() - 9), "not found");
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
                if (head.size() < 4096) head.append(piece, static_cast<size_t>(std::min<ssize_t>(got, 512)));
                received += static_cast<uint64_t>(got);
            }
            peak = std::max(peak, Support::residentKilobytes());
            return got == 0;
        },
        300.));
    EXPECT_EQ(head.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(field(head, "content-length"), std::to_string(size));
    EXPECT_GT(received, static_cast<uint64_t>(size));
    // a whole copy would add a gigabyte; pieces add tens of megabytes at most (the sanitizers'
    // freed-memory quarantine and the describing thread's reads, more of both on a loaded machine)
    EXPECT_LT(peak - before, 256u * 1024) << "resident KiB grew by " << peak - before;
}

}

namespace {

/** the file's modification time set back to a former one, so that only the change time tells the rewrite */
void setModified(const std::string &path, const struct timespec &modified)
{
    const struct timespec times[2] = {modified, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}

TEST_F(FileTest, ChangedFileIsServedAfresh)
{
    struct Case
    {
        const char *name;
        std::string content;
        bool sameModificationTime;
    };
    const Case cases[] = {
        {"same size and modification time", "<b>HELLO</b>", true},
        {"longer", "<p>hello, and a longer greeting</p>", false},
        {"shorter", "<p>", false},
        {"empty", "", false},
        {"larger than a piece", patterned(300 * 1024, 'x'), false},
        {"back to small", "<p>small again</p>", false},
    };
    const std::string path = root + "/page.HTML";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = field(fetch("/page.HTML"), "etag");
        // served twice: the second answer comes from what the first described
        (void)fetch("/page.HTML");
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        directory.write("root/page.HTML", c.content);
        if (c.sameModificationTime) setModified(path, status.st_mtim);
        for (int round = 0; round < 2; ++round) {
            const std::vector<Answer> got = responses(fetch("/page.HTML"));
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].body, c.content);
            EXPECT_NE(field(got[0].head, "etag"), before);
        }
    }
}

TEST_F(FileTest, FileReplacedAfterItWasServedIsCheckedAgain)
{
    struct Case
    {
        const char *name;
        std::function<void(const std::string &)> replace;
    };
    const std::string secret = directory.path + "/secret";
    const Case cases[] = {
        {"link out of the root", [&](const std::string &path) { ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0); }},
        {"relative link out of the root",
         [&](const std::string &path) {
             // one ".." for each directory between the link and the root, one more out of it
             std::string target = "../secret";
             for (char c : path.substr(root.size() + 1))
                 if (c == '/') target = "../" + target;
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         }},
        {"FIFO", [&](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"directory", [&](const std::string &path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
        {"nothing", [&](const std::string &) {}},
    };
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    // a name in the root's own directory, and one in a directory under it
    for (const std::string name : {"file", "d/file"})
        for (const Case &c : cases) {
            SCOPED_TRACE(name + ", " + c.name);
            const std::string path = root + "/" + name;
            directory.write("root/" + name, "inside");
            EXPECT_EQ(body("/" + name), "inside");
            EXPECT_EQ(body("/" + name), "inside");
            ASSERT_EQ(unlink(path.c_str()), 0);
            c.replace(path);
            const std::string response = fetch("/" + name);
            EXPECT_EQ(response.find("HTTP/1.1 404 "), 0u) << response;
            EXPECT_EQ(response.find("outside"), std::string::npos);
            if (std::string(c.name) == "FIFO") {
                // nobody holds it open for reading: a writer that does not wait finds no reader
                EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
                EXPECT_EQ(errno, ENXIO);
            }
            if (rmdir(path.c_str()) != 0) unlink(path.c_str());
        }
    // a directory on the way replaced by a link out of the root
    directory.write("root/d/file", "inside");
    EXPECT_EQ(body("/d/file"), "inside");
    EXPECT_EQ(body("/d/file"), "inside");
    ASSERT_EQ(mkdir((directory.path + "/elsewhere").c_str(), 0755), 0);
    directory.write("elsewhere/file", "outside");
    ASSERT_EQ(rename((root + "/d").c_str(), (directory.path + "/old").c_str()), 0);
    ASSERT_EQ(symlink((directory.path + "/elsewhere").c_str(), (root + "/d").c_str()), 0);
    EXPECT_EQ(fetch("/d/file").find("HTTP/1.1 404 "), 0u);
}

TEST_F(FileTest, RootThatNamesAnotherDirectoryServesThatOne)
{
    for (const char *name : {"first", "second"}) {
        ASSERT_EQ(mkdir(directory.file(name).c_str(), 0755), 0);
        directory.write(std::string(name) + "/page", name);
    }
    ASSERT_EQ(mkdir(directory.file("first/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(directory.file("second/sub").c_str(), 0755), 0);
    directory.write("first/sub/page", "first below");
    directory.write("second/sub/page", "second below");
    directory.write("second/only", "only in second");
    handler.root = directory.file("current");
    ASSERT_EQ(symlink("first", handler.root.c_str()), 0);
    EXPECT_EQ(body("/page"), "first");
    EXPECT_EQ(body("/page"), "first");
    EXPECT_EQ(body("/sub/page"), "first below");
    EXPECT_EQ(fetch("/only").find("HTTP/1.1 404 "), 0u);
    ASSERT_EQ(unlink(handler.root.c_str()), 0);
    ASSERT_EQ(symlink("second", handler.root.c_str()), 0);
    // at once: files served before, in the root's own directory and below it, and one missing before
    EXPECT_EQ(body("/page"), "second");
    EXPECT_EQ(body("/sub/page"), "second below");
    EXPECT_EQ(body("/only"), "only in second");
    ASSERT_EQ(unlink(handler.root.c_str()), 0);
    EXPECT_EQ(fetch("/page").find("HTTP/1.1 404 "), 0u);
}

TEST_F(FileTest, ClientThatStopsReadingHoldsNeitherTheFileNorTheLoop)
{
    constexpr off_t size = 64L * 1024 * 1024;
    describedSparseFile("large", size);
    const size_t before = Support::residentKilobytes();
    size_t peak = before;

    RawClient staller(port);
    staller.send("GET /large HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(rig.runUntil(
        [&] {
            staller.pump();
            return staller.received.size() > 65536;
        },
        60.))
        << "the head and the first piece, awaited";
    // it reads no more: the other clients are served meanwhile, and the
    // server holds no more than a piece of the file
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(body("/page.HTML"), "<p>hello</p>");
        peak = std::max(peak, Support::residentKilobytes());
    }
    EXPECT_LT(peak - before, 16u * 1024) << "resident KiB grew by " << peak - before;
    // the staller alone is left, still within the stall limit
    EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 1; }, 20.));
    staller.hangup();
}

TEST_F(FileTest, ManyClientsAtOnceGetWholeFiles)
{
    const std::string large = patterned(700 * 1024, 'L'), small = patterned(3000, 's');
    directory.write("root/large", large);
    directory.write("root/small", small);
    // described first, one at a time: the clients below are served from the loop
    // (first requests at once would each digest the content and queue for libmagic)
    ASSERT_EQ(body("/large"), large);
    ASSERT_EQ(body("/small"), small);
    constexpr size_t clientCount = 32, rounds = 3;
    // a client sends its next request once the test has read the answer
    // whole, which a loaded machine may delay past the usual idle limit
    server->idleTimeout(120.);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < clientCount; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("GET /large HTTP/1.1\r\nhost: x\r\n\r\n");
        // each is accepted before the next connects
        ASSERT_TRUE(rig.runUntil([&] { return server->connections() == i + 1; }, 60.)) << "client " << i << " accepted";
    }
    const std::vector<std::string> expected = {large, small, "<p>hello</p>"};
    const std::vector<std::string> targets = {"/large", "/small", "/page.HTML"};
    std::vector<size_t> answered(clientCount, 0);
    ASSERT_TRUE(rig.runUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < clientCount; ++i) {
                clients[i]->pump();
                const size_t whole = responses(clients[i]->received, nullptr);
                // pipelined requests are refused: the next goes when the last was answered
                if (whole > answered[i] && whole < rounds * 3)
                    clients[i]->send("GET " + targets[whole % 3] + " HTTP/1.1\r\nhost: x\r\n\r\n");
                answered[i] = whole;
                all = all && whole == rounds * 3;
            }
            return all;
        },
        300.));
    for (size_t i = 0; i < clientCount; ++i) {
        const std::vector<Answer> got = responses(clients[i]->received);
        ASSERT_EQ(got.size(), rounds * 3);
        for (size_t n = 0; n < got.size(); ++n) {
            EXPECT_EQ(got[n].head.find("HTTP/1.1 200 "), 0u);
            EXPECT_TRUE(got[n].body == expected[n % 3]) << "client " << i << " response " << n;
        }
    }
    clients.clear();
}

TEST_F(FileTest, LargeFileIsSentWholeOverTls)
{
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context(certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str());
    Httpd::Server secure(rig.loop(), &context, &handler, 0);
    ASSERT_TRUE(secure.listen(Dns::IpAddress("127.0.0.1"), 0, true));
    const std::string content = patterned(900 * 1024, 'T');
    directory.write("root/large", content);

    // made before any connection: the first one sets OpenSSL up, which on a loaded machine holds the
    // loop for seconds that the server would count against the client's handshake
    OpenSSL::SslContext &trusting = Support::trustingContext();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Recorder recorder;
        recorder.connected = [&](Network::TcpSocket *s) { EXPECT_TRUE(s->startTls(trusting, 5., "localhost")); };
        const char request[] = "GET /large HTTP/1.1\r\nhost: x\r\n\r\n";
        recorder.secured = [&](Network::TcpSocket *s) { s->write(request, sizeof(request) - 1, true); };
        Network::TcpSocket socket(rig.loop(), &recorder);
        ASSERT_TRUE(socket.connect(DNS::Ip("127.0.0.1"), secure.port(true), 5.));
        ASSERT_TRUE(rig.runUntil([&] { return responses(recorder.data, nullptr) == 1; }, 60.))
            << "client heard: " << ::testing::PrintToString(recorder.events) << ", " << recorder.data.size()
            << " bytes: " << recorder.data.substr(0, 200);
        const std::vector<Answer> got = responses(recorder.data);
        EXPECT_EQ(got[0].head.find("HTTP/1.1 200 "), 0u) << got[0].head.substr(0, 300);
        EXPECT_TRUE(got[0].body == content);
    }
    EXPECT_TRUE(rig.runUntil([&] { return secure.connections() == 0; }, 60.)) << "the TLS server saw every client go";
}

// A client that ends its stream after its request (socat, nc -N) still
// reads: it gets the whole file, though the end of stream came while the
// file's description was pending, and so does one that asked for two.
TEST_F(FileTest, HalfClosedRequestGetsTheWholeFile)
{
    struct Case
    {
        const char *name;
        std::string version;
        size_t requests;
    };
    const Case cases[] = {
        {"kept alive", "HTTP/1.1\r\nhost: x", 1},
        {"HTTP/1.0", "HTTP/1.0", 1},
        {"two, pipelined", "HTTP/1.1\r\nhost: x", 2},
    };
    const std::string content = patterned(1 << 20, 'H');
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // a file of its own, not described before
        const std::string name = "half" + std::to_string(++made);
        directory.write("root/" + name, content);
        std::string request;
        for (size_t i = 0; i < c.requests; ++i) request += "GET /" + name + " " + c.version + "\r\n\r\n";
        RawClient client(port);
        client.send(request);
        ASSERT_EQ(::shutdown(client.fd, SHUT_WR), 0);
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.));
        const std::vector<Answer> got = responses(client.received);
        ASSERT_EQ(got.size(), c.requests) << client.received.size() << " bytes: " << client.received.substr(0, 300);
        for (const Answer &answer : got) {
            EXPECT_EQ(answer.head.find(" 200 "), 8u) << answer.head;
            EXPECT_TRUE(answer.body == content);
        }
        EXPECT_TRUE(rig.runUntil([&] { return server->connections() == 0; }, 30.));
    }
}

// A TLS client that sends its close notification right after its request
// (socat whose input ended) still reads: it gets the whole file, whatever
// its size, a file of more than one piece included, with or without an end
// of stream after the notification; then the connection closes cleanly.
TEST_F(FileTest, CloseNotificationAfterTheRequestGetsTheWholeFileOverTls)
{
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context(certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str());
    Httpd::Server secure(rig.loop(), &context, &handler, 0);
    ASSERT_TRUE(secure.listen(Dns::IpAddress("127.0.0.1"), 0, true));
    // made before any connection: the first one sets OpenSSL up, which takes a while on a loaded machine
    (void)Support::trustingContext();
    const size_t sizes[] = {6, 300 * 1000, 4 << 20};
    for (const size_t size : sizes)
        for (const bool endOfStream : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (endOfStream ? " bytes, then an end of stream" : " bytes"));
            const std::string name = "notified" + std::to_string(size);
            directory.write("root/" + name, std::string(size, 'a'));
            HttpdTest::SteadyReader reader(secure.port(true), 1e9, true, 1 << 20);
            reader.send("GET /" + name + " HTTP/1.1\r\nhost: x\r\n\r\n");
            ASSERT_TRUE(rig.runUntil([&] { return reader.secure() && reader.outgoing.empty(); }));
            // the notification alone, or with the socket's end of stream
            if (endOfStream) ASSERT_TRUE(reader.halfClose());
            else OpenSSL::SSL_shutdown(reader.tls);
            ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 60.));
            EXPECT_EQ(reader.answered("\r\n\r\n", size), size) << reader.received.size() << " bytes in all";
            EXPECT_FALSE(reader.reset);
            EXPECT_TRUE(rig.runUntil([&] { return secure.connections() == 0; }, 30.));
        }
}

TEST_F(FileTest, FileThatShrinksWhileSentEndsTheConnection)
{
    constexpr off_t size = 32L * 1024 * 1024;
    describedSparseFile("large", size);
    RawClient client(port);
    client.send("GET /large HTTP/1.1\r\nhost: x\r\n\r\n");
    ASSERT_TRUE(rig.runUntil(
        [&] {
            client.pump();
            return client.received.size() > 65536;
        },
        60.))
        << "the head and the first piece, awaited";
    ASSERT_EQ(truncate((root + "/large").c_str(), 100 * 1024), 0);
    ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.));
    EXPECT_EQ(field(client.received, "content-length"), std::to_string(size));
    // the end of the stream before the announced length tells the client the answer is cut short
    EXPECT_LT(client.received.size(), static_cast<size_t>(size));
}

namespace {

/** the threads of this process now */
size_t threads()
{
    size_t count = 0;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

std::string requests(const std::string &target, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "GET " + target + " HTTP/1.1\r\nhost: x\r\n\r\n";
    return text;
}

}

TEST_F(FileTest, PipeliningClientThatDoesNotReadHoldsNoMemory)
{
    const std::string content = patterned(60 * 1024, 'P');
    directory.write("root/piece", content);
    // described: every answer comes from the loop, with the head, at once
    ASSERT_EQ(body("/piece"), content);
    ASSERT_EQ(body("/piece"), content);
    constexpr size_t count = 2000;
    // the memory held is the point here: one connection serves them all and stays open
    server->requestLimit(count + 1);
    const size_t before = Support::heapInUse();
    RawClient client(port);
    const std::string sent = requests("/piece", count);
    ASSERT_EQ(Support::pushUnread(rig, client, sent), sent.size());
    rig.runFor(0.5);
    // every answer kept would hold 60 KiB: 117 MiB for all of them
    const size_t grown = Support::heapInUse() - before;
    EXPECT_LT(grown, 8u << 20) << "heap grew by " << grown;
    // the client that reads at last gets every answer: reading resumed as the output drained
    ResponseTally tally;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            client.pump();
            tally.take(client.received);
            return tally.count >= count || client.ended;
        },
        120.));
    EXPECT_EQ(tally.count, count);
    EXPECT_TRUE(client.received.empty()) << client.received.size() << " bytes beyond the whole answers";
    EXPECT_TRUE(tally.last.body == content);
}

// A client that pipelines requests of a kilobyte and reads every answer:
// the requests that straddle the server's reads are joined without
// keeping what came before them, so the server's memory stays flat.
TEST_F(FileTest, PipeliningClientThatReadsEveryAnswerHoldsNoMemory)
{
    directory.write("root/small", "small answer\n");
    ASSERT_EQ(body("/small"), "small answer\n");
    const std::string request =
        "GET /small HTTP/1.1\r\nhost: x\r\nx-padding: " + std::string(1000 - 45, 'p') + "\r\n\r\n";
    ASSERT_EQ(request.size(), 1000u);
    // the size of one answer, on a connection of its own
    RawClient one(port);
    one.send(request);
    ASSERT_TRUE(rig.runUntil([&] { return one.pump() && responses(one.received, nullptr) == 1; }, 60.));
    const size_t answer = one.received.size();
    constexpr size_t count = 20000;
    // the memory held is the point here: one connection serves them all and stays open
    server->requestLimit(count + 1);
    RawClient client(port);
    const Support::Streamed streamed = Support::streamThrough(rig, client, request, count, count * answer, 120.);
    EXPECT_EQ(streamed.sent, count * request.size());
    EXPECT_EQ(streamed.received, count * answer);
    // 20 MB of requests: each join that kept what came before would hold it all
    EXPECT_LT(streamed.heapGrowth, 4u << 20) << "heap grew by " << streamed.heapGrowth;
}

TEST_F(FileTest, DistinctFilesAskedForKeepABoundedNumberOfDescriptors)
{
    // a client may name every file of the root in turn, in the root and beneath
    // it: what is kept open for the next request stays within the bound
    constexpr size_t files = 3 * Httpd::OpenFiles::limit;
    for (size_t i = 0; i < files; ++i)
        directory.write((i % 2 ? "root/sub/f" : "root/f") + std::to_string(i) + ".html", "x");
    // the descriptors of the fixture's own first requests are counted in
    ASSERT_EQ(body("/page.HTML"), "<p>hello</p>");
    const size_t before = openDescriptors();
    size_t peak = before;
    for (size_t i = 0; i < files; ++i) {
        ASSERT_EQ(body((i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".html"), "x") << i;
        peak = std::max(peak, openDescriptors());
    }
    // the kept files and one directory more, with room for a connection or two in flight
    EXPECT_LE(peak, before + Httpd::OpenFiles::limit + 8) << "descriptors before: " << before;
}

TEST_F(FileTest, ClientsThatDoNotReadHoldNoWorkerThreadPastTheLimits)
{
    const std::string content = patterned(60 * 1024, 'W');
    directory.write("root/piece", content);
    // described under the default limits: a loop that a busy machine holds
    // up for half a second must not answer this request 408 before reading it
    ASSERT_EQ(body("/piece"), content);
    server->stallTimeout(1.);
    server->idleTimeout(0.5);
    constexpr size_t clientCount = 20;
    const size_t before = threads();
    size_t peak = before;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < clientCount; ++i) {
        // a content never described goes to a worker thread, behind answers the client does not take
        const std::string fresh = "fresh" + std::to_string(i);
        directory.write("root/" + fresh, patterned(100 * 1024, 'f'));
        clients.push_back(std::make_unique<RawClient>(port));
        Support::pushUnread(rig, *clients.back(), requests("/piece", 200) + requests("/" + fresh, 1), 0.2);
        peak = std::max(peak, threads());
    }
    // every connection cut off by the limits, whatever it was answered meanwhile
    ASSERT_TRUE(rig.runUntil(
        [&] {
            peak = std::max(peak, threads());
            return server->connections() == 0;
        },
        120.))
        << server->connections() << " connections left";
    // a worker per connection at most, and none left once the limits struck
    EXPECT_LE(peak, before + clientCount) << "threads before: " << before;
    EXPECT_TRUE(rig.runUntil([&] { return threads() <= before; }, 60.)) << threads() << " threads left";
}

TEST_F(FileTest, DirectorySwappedForALinkOutOfTheRootServesNothingOutside)
{
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    directory.write("root/d/file", "inside");
    ASSERT_EQ(mkdir(directory.file("elsewhere").c_str(), 0755), 0);
    directory.write("elsewhere/file", "outside");
    ASSERT_EQ(symlink(directory.file("elsewhere").c_str(), (root + "/x").c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string d = root + "/d", x = root + "/x";
        while (!stop.load()) renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE);
    });
    size_t inside = 0, outside = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string answer = fetch("/d/file");
        if (answer.find("outside") != std::string::npos) ++outside;
        if (answer.find("\r\n\r\ninside") != std::string::npos) ++inside;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 0u);
}

namespace {

/** the bytes that wait unread in a client's socket */
size_t unread(const RawClient &client)
{
    int count = 0;
    return ioctl(client.fd, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

/** the identity of a file's content now, as the server's description cache knows it */
Httpd::ContentIdentity identityOf(const std::string &path)
{
    struct stat status
    {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return Httpd::ContentIdentity(status);
}

}

// Clients that ask for a large file nobody described yet and read nothing:
// one worker describes it, the others wait for that on the loop, and then
// each costs its connection and an open file, never a thread. Meanwhile
// another new file is described and served, and a described one too.
TEST_F(FileTest, ClientsThatDoNotReadANewFileHoldNoWorkerWhileNewFilesAreServed)
{
    constexpr off_t size = 32L * 1024 * 1024;
    const int fd = ::open((root + "/large").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ::close(fd);
    directory.write("root/fresh.txt", "fresh content\n");
    const size_t before = threads();
    size_t peakThreads = before, peakWorkers = 0;
    auto sample = [&] {
        peakThreads = std::max(peakThreads, threads());
        peakWorkers = std::max(peakWorkers, server->workers());
    };
    constexpr size_t readers = 64;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < readers; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("GET /large HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    // every one of them has the head and the start of the content waiting, unread
    size_t answered = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            sample();
            answered = 0;
            for (const auto &client : clients) answered += unread(*client) > 0;
            return answered == readers;
        },
        120.))
        << answered << " of " << readers << " clients were answered";
    EXPECT_EQ(body("/fresh.txt"), "fresh content\n");
    EXPECT_EQ(body("/page.HTML"), "<p>hello</p>");
    sample();
    // one description at a time, not a thread per client
    EXPECT_LE(peakWorkers, 1u);
    EXPECT_LE(peakThreads, before + 2) << "threads before: " << before;
    for (const auto &client : clients) {
        client->pump();
        EXPECT_EQ(client->received.find("HTTP/1.1 200 OK\r\n"), 0u);
    }
    clients.clear();
}

// A request for a content another is describing waits for it on the loop:
// no worker, no thread, no answer until the description ends, then the
// answer with it; past the wait limit, and not before, 503 in the
// request's version.
TEST_F(FileTest, RequestForAContentBeingDescribedWaitsOnTheLoopWithinTheWaitLimit)
{
    Httpd::ContentDescriptions &descriptions = Httpd::ContentDescriptions::instance();
    // the process's limit is put back however the test ends
    struct Limit
    {
        Httpd::ContentDescriptions &descriptions;
        ~Limit() { descriptions.waitLimit(Httpd::ContentDescriptions::defaultWaitLimit); }
    } limit{descriptions};
    directory.write("root/held.txt", "held content\n");
    // described by someone else meanwhile, as another server's thread would
    std::unique_ptr<Httpd::ContentDescriptions::Claim> claim = descriptions.claim(identityOf(root + "/held.txt"));
    ASSERT_TRUE(claim);
    const size_t before = threads();
    RawClient first(port), second(port);
    first.send("GET /held.txt HTTP/1.1\r\nhost: x\r\n\r\n");
    second.send("GET /held.txt HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(rig.runUntil([&] { return server->descriptionWaiters().size() == 2; }, 60.))
        << server->descriptionWaiters().size() << " requests wait";
    rig.runFor(0.2);
    EXPECT_TRUE(first.pump() && second.pump());
    EXPECT_EQ(first.received + second.received, "");
    EXPECT_EQ(server->workers(), 0u);
    EXPECT_LE(threads(), before);
    // nobody described it past the claim
    std::string kept;
    EXPECT_FALSE(descriptions.knownTag(claim->identity(), kept)) << kept;
    claim->keep("\"held\"", "text/plain");
    claim.reset();
    ASSERT_TRUE(rig.runUntil(
        [&] {
            first.pump();
            second.pump();
            return responses(first.received, nullptr) == 1 && responses(second.received, nullptr) == 1;
        },
        60.));
    for (RawClient *client : {&first, &second}) {
        const std::vector<Answer> got = responses(client->received);
        EXPECT_EQ(field(got[0].head, "etag"), "\"held\"");
        EXPECT_EQ(field(got[0].head, "content-type"), "text/plain");
        EXPECT_EQ(got[0].body, "held content\n");
    }
    EXPECT_EQ(server->descriptionWaiters().size(), 0u);

    descriptions.waitLimit(0.5);
    directory.write("root/slow.txt", "slow content\n");
    claim = descriptions.claim(identityOf(root + "/slow.txt"));
    ASSERT_TRUE(claim);
    RawClient third(port);
    const auto sent = std::chrono::steady_clock::now();
    third.send("GET /slow.txt HTTP/1.1\r\nhost: x\r\n\r\n");
    // the 503 and the close
    ASSERT_TRUE(rig.runUntil([&] { return !third.pump(); }, 60.));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(500));
    EXPECT_EQ(third.received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << third.received;
    EXPECT_EQ(server->descriptionWaiters().size(), 0u);
    claim.reset();
}

// A flood of requests for distinct new files fills the description cache:
// every one is answered, and the cache lets go of what was asked for
// longest ago, keeping a file asked for meanwhile.
TEST_F(FileTest, FloodOfNewFilesKeepsTheDescriptionsAskedForLast)
{
    constexpr size_t count = Httpd::ContentDescriptions::limit + 4, clientCount = 8;
    ASSERT_EQ(mkdir((root + "/flood").c_str(), 0755), 0);
    std::vector<std::string> targets;
    for (size_t i = 0; i < count; ++i) {
        // by extension: the type needs no libmagic
        directory.write("root/flood/" + std::to_string(i) + ".html", std::to_string(i));
        targets.push_back("/flood/" + std::to_string(i) + ".html");
    }
    ASSERT_EQ(body("/page.HTML"), "<p>hello</p>");
    // the statuses of the answers to the targets, clientCount keep-alive clients asking in turn
    auto ask = [&](size_t from, size_t to) {
        std::map<std::string, size_t> statuses;
        std::vector<std::unique_ptr<RawClient>> clients;
        std::vector<size_t> next(clientCount);
        auto request = [&](size_t i) {
            if (next[i] < to) clients[i]->send("GET " + targets[next[i]] + " HTTP/1.1\r\nhost: x\r\n\r\n");
        };
        for (size_t i = 0; i < clientCount; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            next[i] = from + i;
            request(i);
        }
        EXPECT_TRUE(rig.runUntil(
            [&] {
                bool all = true;
                for (size_t i = 0; i < clientCount; ++i) {
                    clients[i]->pump();
                    std::vector<Answer> got;
                    if (next[i] < to && responses(clients[i]->received, &got) > 0) {
                        // one request at a time: the answer is taken off, and the next asked for
                        ++statuses[got[0].head.substr(0, got[0].head.find("\r\n"))];
                        clients[i]->received.erase(0, got[0].head.size() + got[0].body.size());
                        next[i] += clientCount;
                        request(i);
                    }
                    all = all && next[i] >= to;
                }
                return all;
            },
            300.))
            << "answers awaited from " << from << " to " << to;
        return statuses;
    };
    const std::map<std::string, size_t> first = ask(0, count / 2);
    ASSERT_EQ(body("/page.HTML"), "<p>hello</p>");
    const std::map<std::string, size_t> second = ask(count / 2, count);
    EXPECT_EQ(first, (std::map<std::string, size_t>{{"HTTP/1.1 200 OK", count / 2}}));
    EXPECT_EQ(second, (std::map<std::string, size_t>{{"HTTP/1.1 200 OK", count - count / 2}}));
    // the files asked for last fill the cache, all but the place of the one asked for meanwhile
    Httpd::ContentDescriptions &descriptions = Httpd::ContentDescriptions::instance();
    std::string tag;
    EXPECT_TRUE(descriptions.knownTag(identityOf(root + "/page.HTML"), tag));
    size_t known = 0;
    for (const std::string &target : targets) known += descriptions.knownTag(identityOf(root + target), tag);
    EXPECT_EQ(known, Httpd::ContentDescriptions::limit - 1);
    EXPECT_TRUE(descriptions.knownTag(identityOf(root + targets.back()), tag));
}

// Requests pipelined behind one whose content is being described wait
// unread until its answer is finished, and are answered after it, in the
// order sent, each in full: a second that needs a description of its own
// too, and a last that asks for the close.
TEST_F(FileTest, PipelinedRequestsBehindADescriptionAreAnsweredInOrder)
{
    Httpd::ContentDescriptions &descriptions = Httpd::ContentDescriptions::instance();
    directory.write("root/first.txt", "first content\n");
    directory.write("root/second.html", "<p>second</p>");
    // described by someone else meanwhile: the first answer cannot leave at once
    std::unique_ptr<Httpd::ContentDescriptions::Claim> claim = descriptions.claim(identityOf(root + "/first.txt"));
    ASSERT_TRUE(claim);
    RawClient client(port);
    client.send("GET /first.txt HTTP/1.1\r\nhost: x\r\n\r\n"
                "GET /second.html HTTP/1.1\r\nhost: x\r\n\r\n"
                "GET /page.HTML HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    ASSERT_TRUE(rig.runUntil([&] { return server->descriptionWaiters().size() == 1; }, 60.));
    rig.runFor(0.2);
    EXPECT_TRUE(client.pump());
    EXPECT_EQ(client.received, "");
    // ended without a description: the request has it made itself
    claim.reset();
    ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.));
    const std::vector<Answer> got = responses(client.received);
    ASSERT_EQ(got.size(), 3u) << client.received;
    const char *bodies[] = {"first content\n", "<p>second</p>", "<p>hello</p>"};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got[i].head;
        EXPECT_EQ(got[i].body, bodies[i]);
    }
}

// HEAD gets the head that GET gets, and no byte of the content: on a
// kept-alive connection the GET's answer follows the HEAD's head at once.
// A new content, typed by extension and by libmagic, and one above a piece
// (sent by sendfile for GET).
TEST_F(FileTest, HeadOnAFileGetsTheHeadOfAGetAndNoBody)
{
    directory.write("root/large.bin", patterned(3 * Httpd::File::pieceSize + 5, 'H'));
    for (const std::string target : {"/page.HTML", "/notes", "/large.bin"}) {
        SCOPED_TRACE(target);
        RawClient client(port);
        client.send("HEAD " + target + " HTTP/1.1\r\nhost: x\r\n\r\n");
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump() || client.has("\r\n\r\n"); }, 60.));
        client.send("GET " + target + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.));
        const size_t end = client.received.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string head = client.received.substr(0, end + 4), rest = client.received.substr(end + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        // nothing between the HEAD's head and the GET's answer
        ASSERT_EQ(rest.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << rest.substr(0, 200);
        for (const char *name : {"etag", "last-modified", "content-type", "content-length", "cache-control"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(field(head, name).empty());
            EXPECT_EQ(field(head, name), field(rest, name));
        }
        EXPECT_EQ(field(head, "connection"), "keep-alive");
        const std::vector<Answer> got = responses(rest);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::to_string(got[0].body.size()), field(head, "content-length"));
    }
}

// Requests for as many distinct new large files as a server runs workers
// wait for their digests, which take seconds each: meanwhile a new small
// file, and one typed by libmagic, are described and answered 200.
TEST_F(FileTest, NewSmallFileIsAnsweredWhileLargeFilesWaitForTheirDescriptions)
{
    constexpr size_t count = Httpd::Server::defaultWorkerLimit;
    constexpr off_t size = 1L << 30;
    ASSERT_EQ(mkdir((root + "/large").c_str(), 0755), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "/large/" + std::to_string(i);
        const int fd = ::open((root + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ::close(fd);
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("GET " + name + " HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    // every request is in: it waits for its description, or its file goes out already
    size_t waiting = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            waiting = server->descriptionWaiters().size();
            for (const auto &client : clients) waiting += unread(*client) > 0;
            return waiting >= count;
        },
        120.))
        << waiting << " of " << count;
    directory.write("root/small.txt", "small and new\n");
    EXPECT_EQ(body("/small.txt"), "small and new\n");
    EXPECT_EQ(body("/notes"), "plain words of text\n");
    // gone, not half-closed: an end of stream alone would leave their files owed, described first
    for (auto &client : clients) client->reset();
    clients.clear();
}

// Names without an extension asked for by many clients at once are typed
// by the describing threads side by side, each with its own libmagic
// cookie: every answer is the one a cookie of its own gives for the file.
TEST_F(FileTest, NewFilesTypedByLibmagicAtOnceGetTheTypesOfALoneCookie)
{
    const std::string contents[] = {"plain words of text\n", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                                    "<?xml version=\"1.0\"?>\n<a/>\n", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
                                    std::string(100, '\0')};
    constexpr size_t count = 40;
    ASSERT_EQ(mkdir((root + "/typed").c_str(), 0755), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "/typed/" + std::to_string(i);
        directory.write("root" + name, contents[i % std::size(contents)] + std::string(i, ' '));
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("GET " + name + " HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
    }
    ASSERT_TRUE(rig.runUntil(
        [&] {
            bool all = true;
            for (const auto &client : clients) all = !client->pump() && all;
            return all;
        },
        120.));
    Magic::Cookie alone(Httpd::File::mimeFlags);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Answer> got = responses(clients[i]->received);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        const char *expected = alone.file((root + "/typed/" + std::to_string(i)).c_str());
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(field(got[0].head, "content-type"), expected);
    }
}
