/*
 * Runs the topology and hook shell scripts from the source tree's scripts directory and checks
 * their effects. The topology script is run against a broker under a fresh virtual host, and a
 * VestrelTopology bound to that host publishes, counts and fetches messages there. The hook script
 * runs as a Child process; the test reads its log for the port, sends HTTP requests with curl and
 * checks the answers and the logged lines.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <thread>
#include "support/broker.h"
#include "support/command.h"
#include "support/files.h"
#include "support/vestrel_topology.h"

using namespace std::chrono_literals;
using Support::VestrelTopology;

namespace {

// The macro is a string literal, so it joins the path at compile time and the scripts run where
// they are in the source tree.
const std::string scripts = ZORVANE_SOURCE_DIR "/scripts/";

/** a shell command run in a process of its own, ended with TERM at the latest by the destructor */
struct Child
{
    pid_t pid;

    explicit Child(const std::string &line) : pid(fork())
    {
        if (pid == 0) {
            // _exit(127) runs only when execl fails. It matches the shell's status for a command
            // that cannot be found.
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    Child(const Child &) = delete;
    ~Child() { stop(); }

    void stop()
    {
        // -1 (fork failed) and 0 (already stopped) both return here, so stop() followed by the
        // destructor sends only one TERM.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // This waits without a time limit. Child never escalates to KILL, so it relies on the
        // command ending on TERM.
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

}

TEST(ExampleTopology, TheScriptMakesWhatVestrelAndFennicUse)
{
    // The name includes the pid and a counter, so parallel runs use separate virtual hosts.
    std::string vhost = Support::uniqueName("example");
    std::string output =
        Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=1 " + scripts + "topology setup 2>&1");
    VestrelTopology topology(vhost);
    // ASSERT, because the checks below need the virtual host that setup made.
    ASSERT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;

    // result keys reach their queues; the delayed key also reaches "retry", which sends it back to "calls"
    EXPECT_TRUE(topology.publish("ok", "success", "delayed"));
    EXPECT_TRUE(topology.publish("bad", "failure", "delayed"));
    EXPECT_TRUE(topology.publish("later", "delayed", "delayed"));
    EXPECT_TRUE(topology.publish("raw", "source"));
    EXPECT_EQ(topology.count("success"), 1u);
    EXPECT_EQ(topology.count("failure"), 1u);
    EXPECT_EQ(topology.count("delayed"), 1u);
    EXPECT_EQ(topology.count("source"), 1u);
    // The "later" message comes back only after the 1-second retry delay, so this polls for up to
    // 5 s instead of counting once.
    EXPECT_TRUE(topology.waitForCount("calls", 1, 5s));
    EXPECT_EQ(topology.get("calls")->body, "later");

    // a second run changes nothing; another retry delay is refused with the broker's reason
    output = Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=1 " + scripts + "topology 2>&1");
    EXPECT_NE(output.find("topology: virtual host " + vhost), std::string::npos) << output;
    output = Support::command("ZORVANE_VHOST=" + vhost + " ZORVANE_RETRY_SECONDS=2 " + scripts +
                              "topology 2>&1; echo status $?");
    // The queue made in the first run keeps its 1-second message TTL, so asking for 2 seconds
    // makes the broker refuse it and the script exit with status 1.
    EXPECT_NE(output.find("inequivalent arg 'x-message-ttl'"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1"), std::string::npos) << output;

    output = Support::command("ZORVANE_VHOST=" + vhost + " " + scripts + "topology delete 2>&1");
    EXPECT_EQ(output, "topology: virtual host " + vhost + " deleted\n");
    // A 404 from the management API shows the virtual host is really gone, not just reported
    // deleted.
    EXPECT_EQ(Support::Management().request("GET", "/api/vhosts/" + vhost).status, 404);
}

TEST(ExampleTopology, BadSettingsAreRefusedBeforeAnyRequest)
{
    EXPECT_EQ(Support::command("ZORVANE_VHOST='a b' " + scripts + "topology 2>&1; echo status $?"),
              "topology: the virtual host name 'a b' needs URL encoding; use letters, digits, . _ -\nstatus 1\n");
    EXPECT_EQ(Support::command("ZORVANE_RETRY_SECONDS=soon " + scripts + "topology 2>&1; echo status $?"),
              "topology: ZORVANE_RETRY_SECONDS must be a whole number of seconds\nstatus 1\n");
    // Nothing answers on port 1 of the loopback address. tail -1 keeps only the script's final
    // line.
    EXPECT_EQ(Support::command("ZORVANE_MANAGEMENT=http://127.0.0.1:1 " + scripts + "topology 2>&1 | tail -1"),
              "topology: no answer from the management API at http://127.0.0.1:1\n");
}

TEST(ExampleHook, AnswersEveryPostWith200AndPrintsALine)
{
    Support::TempDirectory directory;
    std::string log = directory.file("hook.out");
    // "exec" makes the hook take over the shell's pid, so stop()'s TERM reaches the hook itself.
    // Port 0 leaves the choice of port to the hook.
    Child hook("exec " + scripts + "hook 127.0.0.2 0 > " + log + " 2>&1");
    ASSERT_GE(hook.pid, 0);
    // the first line names the port it picked
    const std::string listening = "hook: listening on ";
    std::string url;
    // This allows up to 100 × 50 ms = 5 s for the first line to appear.
    for (int attempt = 0; attempt < 100 && url.empty(); ++attempt) {
        std::this_thread::sleep_for(50ms);
        std::string first = Support::readFile(log);
        // rfind(listening, 0) == 0 tests that the text starts with the prefix. The URL is the text
        // between the prefix and "/\n", so its trailing slash is dropped before "/one" is
        // appended.
        if (first.rfind(listening, 0) == 0 && first.find('\n') != std::string::npos)
            url = first.substr(listening.size(), first.find("/\n") - listening.size());
    }
    ASSERT_NE(url, "") << Support::readFile(log);
    // Without --next, curl joins both -d values with '&' and sends that body to both URLs. Each
    // POST therefore carries "a=1&b=2" (7 bytes), and -w prints one code and a space per request.
    std::string answers = Support::command("curl -s -o /dev/null -w '%{http_code} ' -H 'Signature: x' -d 'a=1' " + url +
                                           "/one -d 'b=2' " + url + "/two");
    // Without -d, curl sends a GET, which the hook answers with 405.
    std::string other = Support::command("curl -s -o /dev/null -w '%{http_code}' " + url + "/");
    // The hook is stopped before its log is read, so it has finished writing every line.
    hook.stop();
    EXPECT_EQ(answers, "200 200 ");
    EXPECT_EQ(other, "405");
    std::string lines = Support::readFile(log);
    EXPECT_NE(lines.find("POST /one application/x-www-form-urlencoded 7 bytes signed: a=1&b=2"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("POST /two"), std::string::npos) << lines;
}
