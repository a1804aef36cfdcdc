// The systemd units of etc/ as systemd itself reads them, with the built
// programs in place of the installed ones.
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/fixtures/files.h"

#ifndef ZORVANE_SOURCE_DIR
#error "ZORVANE_SOURCE_DIR must name the source tree"
#endif

namespace {

// Outcome of a shell command: its exit status and everything it printed.
struct Verdict
{
    // Stays -1 when popen fails or when the command does not exit normally.
    int status = -1;
    std::string output;
};

Verdict run(const std::string &line)
{
    Verdict verdict;
    // stderr is merged into the pipe so that warnings land in output.
    FILE *pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe) return verdict;
    char block[4096];
    size_t read;
    while ((read = fread(block, 1, sizeof block, pipe)) > 0) verdict.output.append(block, read);
    int status = pclose(pipe);
    verdict.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return verdict;
}

// the unit with the installed program in its ExecStart line replaced by the built one
std::string unit(const std::string &name, const std::string &installed, const std::string &built)
{
    std::string text = Support::readFile(std::string(ZORVANE_SOURCE_DIR) + "/etc/" + name);
    // The leading newline and the trailing space make the match hit only an ExecStart line whose
    // program is the whole installed path, followed by arguments.
    const std::string line = "\nExecStart=" + installed + " ";
    size_t at = text.find(line);
    // Without a match the text stays unchanged, and the assertion in the test then fails and
    // prints it.
    if (at != std::string::npos) text.replace(at, line.size(), "\nExecStart=" + built + " ");
    return text;
}

}

TEST(SystemdUnits, SystemdAcceptsThemAndTheyRestartTheServices)
{
    struct Case
    {
        const char *name;
        const char *installed;
        const char *built;
        const char *configuration;
    };
    const Case cases[] = {
        {"vestrel.service", "/usr/local/bin/vestrel", VESTREL_PROGRAM, "/etc/zorvane/vestrel.txt"},
        {"fennic.service", "/usr/local/bin/fennic", FENNIC_PROGRAM, "/etc/zorvane/fennic.txt"},
    };
    Support::TempDirectory directory;
    std::string files;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = unit(c.name, c.installed, c.built);
        // Also checks that each unit passes its configuration file through --config-file.
        ASSERT_NE(text.find(std::string("ExecStart=") + c.built + " --config-file " + c.configuration),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("\nRestart=always\n"), std::string::npos) << text;
        directory.write(c.name, text);
        files += " '" + directory.file(c.name) + "'";
    }
    Verdict verdict = run("systemd-analyze verify" + files);
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    // Status 0 alone is not enough, because verify can print warnings and still succeed, so any
    // output at all fails the test.
    EXPECT_EQ(verdict.output, "");
}
