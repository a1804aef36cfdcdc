/*
 * Tests the ConfigFile reader through temporary files: a table of small texts against the
 * key/value map they yield, a line of 20000 bytes, and failed parses that must name the path in
 * the error while keeping the values of the last good read.
 */
#include "toolbox/config_file.h"

#include <map>

#include <gtest/gtest.h>

#include "support/fixtures/files.h"

using namespace Zorvane::Toolbox;
using Support::TempFile;
using Values = std::map<std::string, std::string>;

TEST(ConfigFile, LinesGiveKeysAndValues)
{
    struct Case
    {
        const char *text;
        Values expected;
    };
    // The cases trace the rules: the first '=' or ':' splits a line ("a:b = c" gives key "a"), the
    // key is the last word before it ("a b c = d" gives "c"), spaces, tabs and CR are trimmed, '#'
    // or ';' only in the first column starts a comment, a line without a separator is skipped,
    // quotes stay, the later duplicate wins and a last line without newline still counts.
    const Case cases[] = {
        {"key=value\n", {{"key", "value"}}},
        {"key = value\n", {{"key", "value"}}},
        {"key: value\n", {{"key", "value"}}},
        {"  key  :  value  \n", {{"key", "value"}}},
        {"key: value\r\n", {{"key", "value"}}},
        {"\tkey\t=\tvalue\t\n", {{"key", "value"}}},
        {"key =\n", {{"key", ""}}},
        {"key\n", {}},
        {"# a = b\n; c = d\n", {}},
        {"  # a = b\n", {{"a", "b"}}},
        {"a b c = d\n", {{"c", "d"}}},
        {"a:b = c\n", {{"a", "b = c"}}},
        {"= x\n", {{"", "x"}}},
        {"name = \"quoted\"\n", {{"name", "\"quoted\""}}},
        {"key = first\nkey = second\n", {{"key", "second"}}},
        {"a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        TempFile file(c.text);
        ConfigFile config(file.path);
        // An empty error marks success, even for the empty text.
        EXPECT_EQ(config.error(), "");
        EXPECT_EQ(config.values(), c.expected);
    }
}

TEST(ConfigFile, LongLineIsReadWholeAndLaterLinesToo)
{
    // A value this long must come back whole, and the line after it must still be read.
    const std::string longValue(20000, 'v');
    TempFile file("long = " + longValue + "\nafter = yes\n");
    ConfigFile config(file.path);
    EXPECT_EQ(config.get("long"), longValue);
    EXPECT_EQ(config["after"], "yes");
}

TEST(ConfigFile, MissingFileKeepsValuesAndNamesTheFile)
{
    TempFile file("a = 1\n");
    ConfigFile config(file.path);
    // The path lies under a directory that does not exist, so opening it fails.
    const std::string missing = testing::TempDir() + "no/such/file";
    EXPECT_FALSE(config.parse(missing));
    EXPECT_EQ(config.error(), "File " + missing + " could not be opened");
    // The failed parse keeps the earlier values, and get() of an absent key gives "".
    EXPECT_EQ(config.get("a"), "1");
    EXPECT_TRUE(config.exists("a"));
    EXPECT_FALSE(config.exists("b"));
    EXPECT_EQ(config.get("b"), "");

    // a later successful read clears the error and the old values
    TempFile other("b = 2\n");
    // A successful parse replaces the old map entirely, so "a" is gone.
    EXPECT_TRUE(config.parse(other.path));
    EXPECT_EQ(config.error(), "");
    EXPECT_EQ(config.values(), (Values{{"b", "2"}}));
}

// a path that opens but cannot be read must not pass for an empty file: a
// service given a wrong path would start on its defaults
TEST(ConfigFile, PathThatOpensButCannotBeReadFails)
{
    struct Case
    {
        const char *what;
        std::string path;
    };
    // A directory opens for reading but read() then fails, so both cases reach the read error
    // rather than the open error.
    const Case cases[] = {
        {"a directory", testing::TempDir()},
        // reading offset 0 of a process's memory fails with EIO
        {"a read error", "/proc/self/mem"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file("a = 1\n");
        ConfigFile config(file.path);
        EXPECT_FALSE(config.parse(c.path));
        EXPECT_EQ(config.error(), "File " + c.path + " could not be read");
        // the values read before stay
        EXPECT_EQ(config.values(), (Values{{"a", "1"}}));
    }
}
