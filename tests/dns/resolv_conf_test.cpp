/*
 * Checks how DNS::ResolvConf reads resolv.conf text, how DNS::Core takes its settings from it, and
 * how DNS::Hosts reads hosts text. Each test writes its text to a temporary file through TextFile,
 * builds the reader from that path, and checks the getters. The second ResolvConf argument picks
 * the mode: true throws on a line it cannot read, false skips that line.
 */
#include "dns/resolv_conf.h"

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "dns/core.h"
#include "dns/hosts.h"
#include "dns/lib_ev.h"
#include "support/fixtures/thrown.h"

namespace {

/** a file with the text, removed again at the end of the scope */
class TextFile
{
private:
    // Set once by the constructor and used by the destructor to unlink the same file.
    std::string _path;

public:
    explicit TextFile(const std::string &text)
    {
        // mkstemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/zorvane-conf-XXXXXX";
        // mkstemp creates and opens the file; the descriptor is closed right away because the text
        // is written through an ofstream by name.
        int fd = mkstemp(pattern);
        close(fd);
        _path = pattern;
        // The temporary ofstream flushes and closes at the end of this statement, so the file is
        // complete before any reader opens it.
        std::ofstream(_path) << text;
    }
    // Runs even when an ASSERT leaves the test early, so no temporary file is left behind.
    ~TextFile() { unlink(_path.c_str()); }
    const char *path() const { return _path.c_str(); }
};

}

TEST(ResolvConf, ReadsNameserversSearchPathsAndCappedOptions)
{
    // Mixed-case keyword, trailing blanks, a tab separator and both comment styles. The second
    // search line is expected to replace the first, and each option above its limit is expected to
    // be capped: timeout 60 to 30, attempts 9 to 5, ndots 20 to 15.
    TextFile file("# comment\n; comment\n\n"
                  "NameServer 192.0.2.1\nnameserver 2001:db8::53  \n"
                  "search a.test b.test\nsearch  c.test\td.test \n"
                  "options timeout:60 attempts:9 ndots:20 rotate\n");
    DNS::ResolvConf config(file.path(), true);
    ASSERT_EQ(config.nameservers(), 2u);
    EXPECT_EQ(config.nameserver(0), DNS::Ip("192.0.2.1"));
    EXPECT_EQ(config.nameserver(1), DNS::Ip("2001:db8::53"));
    ASSERT_EQ(config.searchpaths(), 2u);
    EXPECT_EQ(config.searchpath(0), "c.test");
    EXPECT_EQ(config.searchpath(1), "d.test");
    EXPECT_EQ(config.timeout(), 30);
    EXPECT_EQ(config.attempts(), 5);
    EXPECT_EQ(config.ndots(), 15);
    EXPECT_TRUE(config.rotate());
}

TEST(ResolvConf, DefaultsAndRotateBeforeOtherOptions)
{
    // With no options line the expected defaults are timeout 5, attempts 2, ndots 1 and no rotate.
    TextFile empty("search x.test\n");
    DNS::ResolvConf defaults(empty.path(), true);
    EXPECT_EQ(defaults.timeout(), 5);
    EXPECT_EQ(defaults.attempts(), 2);
    EXPECT_EQ(defaults.ndots(), 1);
    EXPECT_FALSE(defaults.rotate());
    // rotate comes before timeout:3, and both still take effect, so options on one line are read
    // regardless of their order.
    TextFile rotate("search x.test\noptions rotate timeout:3\n");
    DNS::ResolvConf rotating(rotate.path(), true);
    EXPECT_TRUE(rotating.rotate());
    EXPECT_EQ(rotating.timeout(), 3);
}

TEST(ResolvConf, LinesItCannotReadFailStrictlyAndAreSkippedLeniently)
{
    struct Case
    {
        const char *line;
        const char *error;
    };
    // Each line is appended after a valid nameserver. Strict mode must throw "path: error", and
    // lenient mode keeps only 192.0.2.9. A trailing comment and a host name both count as bad
    // addresses.
    const Case cases[] = {
        {"nameserver 192.0.2.1 # the first", "invalid IP address supplied"},
        {"nameserver ns.example.test", "invalid IP address supplied"},
        {"domain example.test", "not implemented: domain example.test"},
        {"nameserver", "unrecognized: nameserver"},
        {"sortlist 10.0.0.0", "unrecognized: sortlist 10.0.0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TextFile file(std::string("search x.test\nnameserver 192.0.2.9\n") + c.line + "\n");
        EXPECT_EQ(Support::thrownText([&] { DNS::ResolvConf(file.path(), true); }),
                  std::string(file.path()) + ": " + c.error);
        DNS::ResolvConf lenient(file.path(), false);
        ASSERT_EQ(lenient.nameservers(), 1u);
        EXPECT_EQ(lenient.nameserver(0), DNS::Ip("192.0.2.9"));
    }
    // A missing file throws even in lenient mode.
    EXPECT_EQ(Support::thrownText([] { DNS::ResolvConf("/nonexistent/resolv.conf", false); }),
              "/nonexistent/resolv.conf: failed to open file");
}

TEST(ResolvConf, CoreTakesItsSettingsWithAtLeastOneAttempt)
{
    struct ev_loop *loop = ev_loop_new(0);
    DNS::LibEv libev(loop, false);
    // timeout:0 and attempts:-3 are expected to become 0.1 s and one attempt in Core.
    TextFile file("nameserver 192.0.2.1\nsearch x.test\noptions timeout:0 attempts:-3\n");
    DNS::Core core(&libev, DNS::ResolvConf(file.path(), true));
    EXPECT_EQ(core.attempts(), 1u);
    EXPECT_EQ(core.timeout(), 0.1);
    EXPECT_EQ(core.interval(), 0.1);
    // The setter keeps the same 0.1 s floor, so 0.05 reads back as 0.1.
    core.timeout(0.05);
    EXPECT_EQ(core.timeout(), 0.1);
    core.interval(3);
    EXPECT_EQ(core.interval(), 3.0);
    EXPECT_EQ(core.nameservers().size(), 1u);
    EXPECT_EQ(core.searchpaths(), std::vector<std::string>{"x.test"});
    EXPECT_FALSE(core.exists("localhost"));
    // A Core without a ResolvConf is expected to start with timeout 60, interval 2, 5 attempts,
    // capacity 1024 and no nameservers.
    DNS::Core plain(&libev, false);
    EXPECT_EQ(plain.timeout(), 60.0);
    EXPECT_EQ(plain.interval(), 2.0);
    EXPECT_EQ(plain.attempts(), 5u);
    EXPECT_EQ(plain.capacity(), 1024u);
    EXPECT_TRUE(plain.nameservers().empty());
    ev_loop_destroy(loop);
}

TEST(Hosts, NamesAddressesAndCommentsAnywhere)
{
    TextFile file("# comment\n"
                  "192.0.2.5 alpha beta # gamma delta\n"
                  "  2001:db8::5\talpha   \n"
                  "192.0.2.6 Alpha\n"
                  "not-an-address omega\n"
                  "192.0.2.7#epsilon\n");
    DNS::Hosts hosts(file.path());
    struct Case
    {
        const char *name;
        unsigned version;
        const char *address;
    };
    // Version 0 asks for any family: ALPHA with version 0 matches case-insensitively and gives the
    // IPv4 192.0.2.5.
    const Case cases[] = {
        {"alpha", 4, "192.0.2.5"}, {"ALPHA", 0, "192.0.2.5"}, {"alpha", 6, "2001:db8::5"}, {"beta", 4, "192.0.2.5"},
        {"beta", 6, nullptr},      {"gamma", 0, nullptr},     {"omega", 0, nullptr},       {"epsilon", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        const DNS::Ip *ip = hosts.lookup(c.name, c.version);
        if (!c.address) EXPECT_EQ(ip, nullptr);
        else {
            ASSERT_NE(ip, nullptr);
            EXPECT_EQ(*ip, DNS::Ip(c.address));
        }
    }
    // Reverse lookup gives the first name on the line, with its case kept ("Alpha").
    EXPECT_STREQ(hosts.lookup(DNS::Ip("192.0.2.5")), "alpha");
    EXPECT_STREQ(hosts.lookup(DNS::Ip("192.0.2.6")), "Alpha");
    EXPECT_EQ(hosts.lookup(DNS::Ip("192.0.2.7")), nullptr);
    // 13 is the length of "nonsense name"; a line without a valid address parses as false.
    EXPECT_FALSE(hosts.parse("nonsense name", 13));
    EXPECT_EQ(Support::thrownText([] { DNS::Hosts("/nonexistent/hosts"); }), "/nonexistent/hosts: failed to open file");
}
