/*
 * Runs the MAIL_CHECK program as a child process against the SpfZone rig's nameserver and checks
 * its exit status and standard output. run starts the program with the given arguments, waits up
 * to 60 seconds, and returns the status with the captured output. spf builds the "spf" command
 * with --nameserver, --ip, a fixed --helo and --sender, followed by any extra arguments. The tests
 * cover the printed result word, asking only the given nameserver, the timeout, a very long record
 * and usage errors.
 */
#include "support/fixtures/child_process.h"
#include "support/fixtures/files.h"
#include "support/rigs/spf_zone.h"

using Support::ChildProcess;

namespace {

struct Outcome
{
    int status;
    std::string output;
};

class MailCheck : public Testing::SpfZone
{
protected:
    Outcome run(const std::vector<std::string> &arguments)
    {
        ChildProcess program(MAIL_CHECK, arguments);
        std::optional<int> status = program.wait(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value());
        // A run that does not end within the wait has already failed the EXPECT above and reports
        // status -1.
        return {status.value_or(-1), program.output()};
    }

    Outcome spf(const std::string &ip, const std::string &sender, const std::vector<std::string> &more = {})
    {
        std::vector<std::string> arguments{"spf",    "--nameserver", nameserver, "--ip", ip,
                                           "--helo", "helo.test",    "--sender", sender};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments);
    }
};

struct Case
{
    const char *ip;
    const char *sender;
    const char *output;
};

}

TEST_F(MailCheck, PrintsTheResultWordAndExitsZero)
{
    // SpfZone::spf is named in full because MailCheck's own spf hides the rig's member of that
    // name.
    SpfZone::spf("example.test", "v=spf1 a:host.example.test include:inc.example.test ~all");
    SpfZone::spf("inc.example.test", "v=spf1 ip6:2001:db8::/32 -all");
    // The prefix "/024", written with a leading zero, makes the record a permerror.
    SpfZone::spf("broken.test", "v=spf1 ip4:192.0.2.0/024 -all");
    a("host.example.test", "192.0.2.1");
    const Case cases[] = {
        {"192.0.2.1", "user@example.test", "pass\n"},     {"2001:db8::1", "user@example.test", "pass\n"},
        {"192.0.2.2", "user@example.test", "softfail\n"}, {"192.0.2.2", "user@nothing.test", "none\n"},
        {"192.0.2.2", "user@broken.test", "permerror\n"}, {"192.0.2.2", "", "none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " from " + c.ip);
        Outcome result = spf(c.ip, c.sender);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST_F(MailCheck, AsksOnlyTheNameserverGiven)
{
    // the machine's files would send the check elsewhere: it must read neither
    Support::TempDirectory directory;
    // The bind mounts put a hosts file naming host.hosts.test and a resolver file naming another
    // server over the machine's own. The test expects an empty string from each mount.
    directory.write("hosts", "192.0.2.50 host.hosts.test\n");
    directory.write("resolv.conf", "nameserver 127.0.0.54\n");
    ASSERT_EQ(Support::bindMount(directory.file("hosts"), "/etc/hosts"), "");
    ASSERT_EQ(Support::bindMount(directory.file("resolv.conf"), "/etc/resolv.conf"), "");
    SpfZone::spf("hosts.test", "v=spf1 a:host.hosts.test ip4:192.0.2.1 -all");
    Outcome listed = spf("192.0.2.50", "user@hosts.test");
    Outcome served = spf("192.0.2.1", "user@hosts.test");
    Support::unmount("/etc/hosts");
    Support::unmount("/etc/resolv.conf");
    EXPECT_EQ(listed.output, "fail\n");
    EXPECT_EQ(served.output, "pass\n");
}

TEST_F(MailCheck, SilentNameGivesTemperrorWithinTheTimeout)
{
    _zone.silence("silent.test");
    // With a 2 second timeout, the silent name still produces a result word and exit status 0.
    Outcome result = spf("192.0.2.1", "user@silent.test", {"--timeout", "2"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "temperror\n");
}

TEST_F(MailCheck, SixtyKilobyteRecordOfAddressTermsIsChecked)
{
    // thousands of terms that need no lookup must not deepen the stack, also
    // in the sanitizer build, whose compiler makes no tail calls
    const std::string last = addressTerms("terms.test", 60000, "");
    for (const Case &c :
         {Case{last.c_str(), "user@terms.test", "pass\n"}, Case{"192.0.2.1", "user@terms.test", "neutral\n"}}) {
        SCOPED_TRACE(c.ip);
        Outcome result = spf(c.ip, c.sender);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST_F(MailCheck, UsageErrorsExitTwo)
{
    // In order: no arguments, an unknown command, missing options, a missing --sender, a short
    // IPv4 address, the nameserver "::1", a non-numeric timeout, an unknown option and --sender
    // without its value. Each must exit 2 with nothing on standard output.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nothing"},
        {"spf"},
        {"spf", "--nameserver", nameserver, "--ip", "192.0.2.1", "--helo", "h.test"},
        {"spf", "--nameserver", nameserver, "--ip", "192.0.2", "--helo", "h.test", "--sender", "u@x.test"},
        {"spf", "--nameserver", "::1", "--ip", "192.0.2.1", "--helo", "h.test", "--sender", "u@x.test"},
        {"spf", "--nameserver", nameserver, "--ip", "192.0.2.1", "--helo", "h.test", "--sender", "u@x.test",
         "--timeout", "soon"},
        {"spf", "--nameserver", nameserver, "--ip", "192.0.2.1", "--helo", "h.test", "--sender", "u@x.test", "--color",
         "red"},
        {"spf", "--nameserver", nameserver, "--ip", "192.0.2.1", "--helo", "h.test", "--sender"},
    };
    for (const auto &arguments : cases) {
        // The last argument labels each case, and cases with two arguments or fewer are labelled
        // "short".
        SCOPED_TRACE(arguments.size() > 2 ? arguments.back() : "short");
        Outcome result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, "");
    }
}
