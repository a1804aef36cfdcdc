#include <algorithm>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "files.h"
#include "line_check.h"
#include "openssl/functions.h"
#include "support/fixtures/hex.h"

namespace {

constexpr int lines = 300;
// a line's own text, then a 36-character key and a 40-digit digest
constexpr size_t keySize = 36;
constexpr size_t digestSize = 20;

std::string hexDigest(const std::string &text)
{
    unsigned char digest[digestSize];
    Zorvane::OpenSSL::SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    return Support::hexDigits(digest, sizeof(digest));
}

// the texts of the lines of the log, oldest file first: x.log.N.gz down to
// x.log.1.gz, then x.log
std::vector<std::string> logTexts(const TempDirectory &dir)
{
    std::vector<std::string> contents;
    // every entry but x.log is an older file
    for (size_t n = dir.names().size() - 1; n >= 1 && n < dir.names().size(); --n) {
        std::string name = dir.file("x.log." + std::to_string(n) + ".gz");
        EXPECT_TRUE(gzipValid(name)) << name;
        contents.push_back(gunzip(name));
    }
    contents.push_back(readFile(dir.file("x.log")));
    std::vector<std::string> result;
    for (const auto &content : contents) {
        std::istringstream stream(content);
        std::string line;
        while (std::getline(stream, line)) {
            auto text = lineText(line);
            EXPECT_TRUE(text) << line;
            if (text) result.push_back(*text);
        }
    }
    return result;
}

}

// a process whose log rotates and compresses at exit, after everything main
// made is destroyed, ends cleanly (the sanitizers of the build watch it) and
// leaves every line in complete files
TEST(LogExit, LastPassAtExitRotatesAndCompresses)
{
    TempDirectory dir;
    std::string errors = dir.path + ".stderr";
    int status = std::system((std::string(ZORVANE_EXIT_PROGRAM) + " '" + dir.file("x.log") + "' " +
                              std::to_string(lines) + " 2>'" + errors + "'")
                                 .c_str());
    std::string stderrText = readFile(errors);
    std::remove(errors.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << stderrText;
    ASSERT_EQ(WEXITSTATUS(status), 0) << stderrText;
    EXPECT_EQ(stderrText, "");

    std::vector<std::string> expected;
    for (const char *phase : {"before ", "after "}) {
        for (int i = 0; i < lines; ++i) expected.push_back(phase + std::to_string(i));
    }
    std::vector<std::string> texts = logTexts(dir);
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const std::string &own = expected[i];
        ASSERT_EQ(texts[i].size(), own.size() + 1 + keySize + 1 + 2 * digestSize);
        EXPECT_EQ(texts[i].substr(0, own.size() + 1), own + " ");
        EXPECT_EQ(texts[i].substr(texts[i].size() - 2 * digestSize), hexDigest(own));
    }
}
