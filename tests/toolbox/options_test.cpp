/*
 * Checks that Options collects values and flags from three sources applied in order: a settings
 * file, environment variables under a prefix, then the command line. A later source replaces what
 * an earlier one set. The table test builds a fresh Options for each row and runs the three steps.
 * It then compares get, contains and flag for every declared name, and the positional arguments.
 * Other tests cover fallbacks, the shared empty string, missing or unreadable files, and a failed
 * scan followed by an unrelated parse.
 */
#include "toolbox/options.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/files.h"

using namespace Zorvane::Toolbox;
using Support::TempFile;

namespace {

// The name arrays end with nullptr, because the checks below walk them until they reach it.
const char *valueNames[] = {"queue", "max-connections", "address", nullptr};
const char *flagNames[] = {"verbose", "daemon", nullptr};
constexpr const char *prefix = "svc";
// These are the environment names under the "svc" prefix for each declared option, upper-cased
// with dash turned to underscore. Environment clears exactly these.
const char *variables[] = {"SVC_QUEUE", "SVC_MAX_CONNECTIONS", "SVC_ADDRESS", "SVC_VERBOSE", "SVC_DAEMON"};

// sets the given variables for one case and clears all of ours afterwards
class Environment
{
public:
    explicit Environment(const std::vector<std::pair<const char *, const char *>> &settings)
    {
        // Clearing first keeps a variable left over from the process or an earlier row from
        // leaking into this row.
        clear();
        for (const auto &setting : settings) setenv(setting.first, setting.second, 1);
    }
    ~Environment() { clear(); }
    static void clear()
    {
        for (auto *name : variables) unsetenv(name);
    }
};

// The vector is taken by value so that a program name can be put in front as argv[0]. No row
// expects "program" among the positional arguments.
bool parseArguments(Options &options, std::vector<const char *> arguments)
{
    arguments.insert(arguments.begin(), "program");
    return options.parse(static_cast<int>(arguments.size()), arguments.data());
}

}

TEST(Options, SourcesInOrderGiveValuesFlagsAndErrors)
{
    using Map = std::map<std::string, std::string>;
    struct Case
    {
        const char *name;
        const char *file; // null: no file step
        std::vector<std::pair<const char *, const char *>> environment;
        std::vector<const char *> arguments;
        // This is the expected result of the command-line parse only. The file and environment
        // steps are expected to succeed in every row.
        bool argumentsResult;
        Map values; // expected get(name) for the value options named here
        // These are the value options for which contains should be true. An empty value still
        // counts, as in "empty environment value", while "--queue" with nothing after it does not.
        std::vector<std::string> supplied;
        std::vector<std::string> flags; // flags that end up true
        // The positional arguments are listed in order. After "--" everything counts as
        // positional, even "-three".
        std::vector<std::string> positional;
    };
    const Case cases[] = {
        {"file with crlf",
         "queue: jobs\r\nmax-connections = 10\r\n",
         {},
         {},
         true,
         {{"queue", "jobs"}, {"max-connections", "10"}},
         {"max-connections", "queue"},
         {},
         {}},
        {"file ignores unknown keys", "other = 1\nqueue = q\n", {}, {}, true, {{"queue", "q"}}, {"queue"}, {}, {}},
        {"environment over file",
         "queue = file\n",
         {{"SVC_QUEUE", "env"}},
         {},
         true,
         {{"queue", "env"}},
         {"queue"},
         {},
         {}},
        {"dash becomes underscore",
         nullptr,
         {{"SVC_MAX_CONNECTIONS", "5"}},
         {},
         true,
         {{"max-connections", "5"}},
         {"max-connections"},
         {},
         {}},
        {"empty environment value", nullptr, {{"SVC_ADDRESS", ""}}, {}, true, {{"address", ""}}, {"address"}, {}, {}},
        {"command line over environment",
         "queue = file\n",
         {{"SVC_QUEUE", "env"}},
         {"--queue", "cli"},
         true,
         {{"queue", "cli"}},
         {"queue"},
         {},
         {}},
        {"single dash", nullptr, {}, {"-queue", "x"}, true, {{"queue", "x"}}, {"queue"}, {}, {}},
        {"single dash equals", nullptr, {}, {"-queue=x"}, true, {{"queue", "x"}}, {"queue"}, {}, {}},
        {"double dash equals", nullptr, {}, {"--queue=x"}, true, {{"queue", "x"}}, {"queue"}, {}, {}},
        {"abbreviation", nullptr, {}, {"-max", "7"}, true, {{"max-connections", "7"}}, {"max-connections"}, {}, {}},
        {"later occurrence wins",
         nullptr,
         {},
         {"-queue", "a", "--queue", "b"},
         true,
         {{"queue", "b"}},
         {"queue"},
         {},
         {}},
        {"unknown name", nullptr, {}, {"--bogus", "-queue", "x"}, false, {{"queue", "x"}}, {"queue"}, {}, {}},
        {"missing value", nullptr, {}, {"--queue"}, false, {{"queue", ""}}, {}, {}, {}},
        {"flag given a value", nullptr, {}, {"--verbose=1"}, false, {}, {}, {}, {}},
        {"flags on the command line",
         nullptr,
         {},
         {"-verbose", "--daemon"},
         true,
         {},
         {"daemon", "verbose"},
         {"daemon", "verbose"},
         {}},
        {"positional anywhere",
         nullptr,
         {},
         {"one", "-queue", "x", "two", "--", "-three"},
         true,
         {{"queue", "x"}},
         {"queue"},
         {},
         {"one", "two", "-three"}},
        {"flag false texts keep it off", "verbose = false\ndaemon = 0\n", {}, {}, true, {}, {}, {}, {}},
        {"flag other texts raise it",
         "verbose = no\n",
         {{"SVC_DAEMON", "FALSE"}},
         {},
         true,
         {},
         {"daemon", "verbose"},
         {"daemon", "verbose"},
         {}},
        {"environment false keeps file flag",
         "verbose = 1\n",
         {{"SVC_VERBOSE", "0"}},
         {},
         true,
         {},
         {"verbose"},
         {"verbose"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Options options(valueNames, flagNames);
        if (c.file) {
            // The file is removed at the end of this block, before anything is checked, so the
            // values must already be held by Options.
            TempFile file(c.file);
            EXPECT_TRUE(options.parse(file.path));
        }
        // The variables stay set until the end of the loop body. parseEnv is expected to succeed
        // even when none are set.
        Environment environment(c.environment);
        EXPECT_TRUE(options.parseEnv(prefix));
        // A failed parse can still keep what it read: {"--bogus", "-queue", "x"} returns false,
        // yet get("queue") is "x".
        EXPECT_EQ(parseArguments(options, c.arguments), c.argumentsResult);

        for (const auto &value : c.values) EXPECT_EQ(options.get(value.first), value.second) << value.first;
        // Every declared value name is checked, not only the listed ones, so an unexpected
        // contains also fails the row.
        for (auto **name = valueNames; *name; ++name) {
            bool supplied = std::find(c.supplied.begin(), c.supplied.end(), *name) != c.supplied.end();
            EXPECT_EQ(options.contains(*name), supplied) << *name;
        }
        for (auto **name = flagNames; *name; ++name) {
            bool raised = std::find(c.flags.begin(), c.flags.end(), *name) != c.flags.end();
            EXPECT_EQ(options.flag(*name), raised) << *name;
            // For a flag, contains follows its truth. "false" and "0" leave it uncontained, while
            // "no" and "FALSE" raise it.
            EXPECT_EQ(options.contains(*name), raised) << *name;
        }
        // ASSERT rather than EXPECT, so the loop below never asks for more arguments than exist.
        ASSERT_EQ(options.argc(), c.positional.size());
        for (unsigned i = 0; i < c.positional.size(); ++i) EXPECT_EQ(options.arg(i), c.positional[i]);
    }
}

// A fallback is returned only when a value option was never supplied or the name is a flag or
// undeclared. An address set to the empty text returns "" rather than the fallback.
TEST(Options, DefaultsAndSharedEmptyStrings)
{
    Options options(valueNames, flagNames);
    Environment environment(std::vector<std::pair<const char *, const char *>>{{"SVC_ADDRESS", ""}});
    options.parseEnv(prefix);
    EXPECT_EQ(options.get("queue", "fallback"), "fallback");
    EXPECT_EQ(options.get(std::string("address"), std::string("fallback")), "");
    EXPECT_EQ(options.get("verbose", "fallback"), "fallback");
    EXPECT_EQ(options.get("undeclared", "fallback"), "fallback");

    // one shared empty string for flags and undeclared names
    EXPECT_EQ(&options.get("verbose"), &options.get("undeclared"));
    EXPECT_EQ(options.get("verbose"), "");
    // An index past the positional arguments gives the empty string instead of failing.
    EXPECT_EQ(options.arg(5), "");
}

TEST(Options, MissingFileChangesNothing)
{
    Options options(valueNames);
    // The path lies under a directory that does not exist, so parse returns false and sets
    // nothing.
    EXPECT_FALSE(options.parse(testing::TempDir() + "no/such/file"));
    EXPECT_FALSE(options.contains("queue"));
}

TEST(Options, RepeatedCommandLineParsesStartAfresh)
{
    Options first(valueNames, flagNames);
    // an aborted scan (unknown option inside a group) must not leak into the next
    EXPECT_FALSE(parseArguments(first, {"-queue", "a", "--nope"}));
    // A second, separate Options must parse normally after the first one aborted.
    Options second(valueNames, flagNames);
    EXPECT_TRUE(parseArguments(second, {"-queue", "b", "rest"}));
    EXPECT_EQ(second.get("queue"), "b");
    EXPECT_EQ(second.arg(0), "rest");
}

TEST(Options, UnreadableFileFailsAndChangesNothing)
{
    Options options(valueNames);
    // The path names a directory, which cannot be read as a settings file.
    EXPECT_FALSE(options.parse(testing::TempDir()));
    EXPECT_FALSE(options.contains("queue"));
}
