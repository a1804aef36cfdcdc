/*
 * Runs the mail_check program as a child process on messages written into a temporary folder. The
 * ARC key is published as TXT on the scripted DNS server that SpfZone provides. Test messages come
 * from arcPeer in its chain, dkim and tagged modes and are hex-decoded with unhex. The expected
 * output is one line per ARC instance or DKIM signature, with exit status 0 whatever the results
 * are and 2 for bad arguments or unreadable input. Silenced names together with --timeout give the
 * temperror cases.
 */
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "arc_rig.h"
#include "mail/header/object.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/files.h"
#include "support/rigs/spf_zone.h"

using MailTest::ArcKey;
using MailTest::plainMessage;
using Support::ChildProcess;

namespace {

// status is -1 when the program has not exited within 60 seconds.
struct Outcome
{
    int status;
    std::string output;
};

/** mail_check against a key published on the scripted DNS server, messages in a folder of the test's own */
class MailCheckArc : public Testing::SpfZone
{
protected:
    ArcKey _key;
    std::string _folder;

    // Skips everything else if the base fixture failed, since there is no zone to publish into.
    void SetUp() override
    {
        SpfZone::SetUp();
        if (HasFatalFailure()) return;
        std::string record = _key.record();
        std::vector<std::string> pieces;
        // A TXT character-string holds at most 255 bytes, so the record is cut into pieces: a
        // 400-character record gives pieces of 255 and 145.
        for (size_t at = 0; at < record.size(); at += 255) pieces.push_back(record.substr(at, 255));
        txt("arc._domainkey.example.org", pieces);
        char pattern[] = "/tmp/mail-check-XXXXXX";
        // mkdtemp rewrites the XXXXXX in the pattern in place, which is why pattern is then the
        // folder name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _folder = pattern;
    }
    void TearDown() override
    {
        // Removes only a folder that SetUp created.
        if (!_folder.empty()) Support::command("rm -rf " + _folder);
        SpfZone::TearDown();
    }

    // Each run overwrites the same file. The arguments are the check name, --nameserver, any
    // extras, and the path last.
    Outcome run(const std::string &check, const std::string &message, const std::vector<std::string> &more = {})
    {
        std::string path = _folder + "/message";
        Support::writeFile(path, message);
        std::vector<std::string> arguments{check, "--nameserver", nameserver};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(path);
        ChildProcess program(MAIL_CHECK, arguments);
        std::optional<int> status = program.wait(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value());
        return {status.value_or(-1), program.output()};
    }

    std::string peer(const std::string &mode) { return MailTest::unhex(MailTest::arcPeer(mode, plainMessage)); }
};

// Unlike a bare replace, this reports a missing pattern as a test failure and returns the text
// unchanged.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}

TEST_F(MailCheckArc, ArcPrintsOneLinePerInstance)
{
    std::string two = peer("chain " + _key.path() + " 2");
    struct Case
    {
        const char *name;
        std::string message;
        const char *output;
    };
    // A body change fails both message signatures. Editing the first hop's results makes both
    // seals permerror while the message signatures still pass. A message with no ARC fields prints
    // nothing and exits 0.
    const Case cases[] = {
        {"as sealed", two, "i=1 as=pass ams=pass\ni=2 as=pass ams=pass\n"},
        {"body changed", replaced(two, "Hello Bob,", "Hello Eve,"),
         "i=1 as=pass ams=fail Body hash does not match\ni=2 as=pass ams=fail Body hash does not match\n"},
        {"first results changed", replaced(two, "i=1; hop1.example.org; spf=pass", "i=1; hop1.example.org; spf=fail"),
         "i=1 as=permerror Header hash does not match ams=pass\n"
         "i=2 as=permerror Header hash does not match ams=pass\n"},
        {"no ARC", plainMessage, ""},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        Outcome outcome = run("arc", item.message);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, item.output);
    }
}

TEST_F(MailCheckArc, DkimPrintsOneLinePerSignature)
{
    std::string signed_ = peer("dkim " + _key.path());
    Outcome outcome = run("dkim", signed_);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "d=example.org s=arc pass\n");
    outcome = run("dkim", replaced(signed_, "quarterly", "quarterlY"));
    EXPECT_EQ(outcome.output, "d=example.org s=arc fail Header hash does not match\n");
    // No key is published under gone, so the lookup is a permanent DNS error.
    outcome = run("dkim", replaced(signed_, "s=arc;", "s=gone;"));
    EXPECT_EQ(outcome.output, "d=example.org s=gone permerror Permanent error fetching DNS\n");
}

TEST_F(MailCheckArc, KeyNamesThatNeverAnswerEndAtTheTimeout)
{
    // without the bound each name would hold the check for over a minute
    _zone.silence("arc._domainkey.example.org");
    const std::vector<std::string> quiet = {"quiet1", "quiet2", "quiet3"};
    for (const std::string &selector : quiet) _zone.silence(selector + "._domainkey.example.org");
    const std::string signed_ = peer("dkim " + _key.path());
    std::string field;
    Zorvane::Mime::Object parsed(signed_);
    for (const Zorvane::Mime::Line &line : parsed.header().lines())
        if (line.key().same(Zorvane::Mime::Key("DKIM-Signature"))) field.assign(line.data(), line.size());
    ASSERT_NE(field.find("s=arc;"), std::string::npos);
    // Ensures a trailing CRLF, so the prepended copies stay separate fields.
    if (field.size() < 2 || field.compare(field.size() - 2, 2, "\r\n") != 0) field += "\r\n";
    std::string three;
    // Three copies that differ only in their selector, placed above the original, are reported
    // first in header order.
    for (const std::string &selector : quiet) three += replaced(field, "s=arc;", "s=" + selector + ";");
    Outcome outcome = run("dkim", three + signed_, {"--timeout", "2"});
    EXPECT_EQ(outcome.status, 0);
    const std::string waited = " temperror Temporary exception fetching DNS\n";
    EXPECT_EQ(outcome.output, "d=example.org s=quiet1" + waited + "d=example.org s=quiet2" + waited +
                                  "d=example.org s=quiet3" + waited + "d=example.org s=arc" + waited);
    // A one-instance chain whose key name is silenced gives temperror for both the seal and the
    // message signature.
    outcome = run("arc", peer("chain " + _key.path() + " 1"), {"--timeout", "2"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "i=1 as=temperror Temporary exception fetching DNS ams=temperror Temporary exception "
                              "fetching DNS\n");
}

TEST_F(MailCheckArc, ASilentKeyNameAboveAValidSignatureLeavesItPassing)
{
    // a mailing list's signature whose key name never answers, above the author's
    _zone.silence("list._domainkey.example.org");
    const std::string signed_ = peer("dkim " + _key.path());
    // Adds a second signature, with selector list, on top of the already-signed message.
    const std::string listed = MailTest::unhex(MailTest::arcPeer("dkim " + _key.path() + " list", signed_));
    Outcome outcome = run("dkim", listed, {"--timeout", "2"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "d=example.org s=list temperror Temporary exception fetching DNS\n"
                              "d=example.org s=arc pass\n");
    // both asked (the silent one perhaps again, as the resolver retries)
    std::vector<std::string> names = asked(ns_t_txt);
    std::sort(names.begin(), names.end());
    // Sorted and deduplicated, because the resolver may ask the silent name more than once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"arc._domainkey.example.org", "list._domainkey.example.org"}));
}

TEST_F(MailCheckArc, HandSignedTagListsPassOrFailByTheirTags)
{
    struct Case
    {
        const char *change, *output;
    };
    // Each change names the field it edits (ams or as) and the tag to alter. The expected line
    // shows which tags are ignored and which make permerror.
    const Case cases[] = {
        // tags that no version defines yet are ignored
        {"ams:r=y", "i=1 as=pass ams=pass\n"},
        {"ams:future_tag=a b", "i=1 as=pass ams=pass\n"},
        {"as:future_tag=x", "i=1 as=pass ams=pass\n"},
        // the seals sign the message signatures, never the other way round
        {"ams-h:arc-seal", "i=1 as=pass ams=permerror ARC-Seal field signed\n"},
        // a seal covers no fields of its own, and its tag list must read whole
        {"as:h=from", "i=1 as=permerror ARC-Seal with a header list ams=pass\n"},
        {"as:1x=y", "i=1 as=permerror ARC-Seal tag list is malformed ams=pass\n"},
        {"as:x=y;", "i=1 as=permerror ARC-Seal tag list is malformed ams=pass\n"},
        {"as:=y", "i=1 as=permerror ARC-Seal tag list is malformed ams=pass\n"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.change);
        Outcome outcome = run("arc", peer("tagged " + _key.path() + " '" + item.change + "'"));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, item.output);
    }
    // a second hop's message signature over the first hop's seal
    std::string first = peer("chain " + _key.path() + " 1");
    std::string second = MailTest::unhex(MailTest::arcPeer("tagged " + _key.path() + " 'ams-h:arc-seal'", first));
    Outcome outcome = run("arc", second);
    EXPECT_EQ(outcome.output, "i=1 as=pass ams=pass\ni=2 as=pass ams=permerror ARC-Seal field signed\n");
}

TEST_F(MailCheckArc, AnEmptyFileIsAMessageWithoutFields)
{
    // An empty file is read as a message with no fields, so neither check prints anything.
    for (const char *check : {"arc", "dkim"}) {
        SCOPED_TRACE(check);
        Outcome outcome = run(check, "");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.output, "");
    }
}

TEST_F(MailCheckArc, UsageErrorsAndUnreadableFilesExitTwo)
{
    // The four cases are a missing file, no message path, no --nameserver, and a directory given
    // as the path; each must exit 2.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"arc", "--nameserver", nameserver, _folder + "/absent"},
          std::vector<std::string>{"dkim", "--nameserver", nameserver}, std::vector<std::string>{"arc", "file"},
          std::vector<std::string>{"dkim", "--nameserver", nameserver, _folder}}) {
        ChildProcess program(MAIL_CHECK, arguments);
        std::optional<int> status = program.wait(std::chrono::seconds(60));
        EXPECT_EQ(status.value_or(-1), 2);
    }
}
