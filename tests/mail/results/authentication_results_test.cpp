/*
 * Tests reading, writing and adding Authentication-Results values, plus the ARC form that carries
 * an instance prefix. Most read tests parse a text, write it back with `written`, and compare
 * against a normalized form: comments dropped, whitespace folded to single spaces, and version 1
 * omitted. Several tests also pass what was written to python3-authres through
 * `MailTest::authres`. They then compare each result field by field with `ours`, so both readers
 * must agree on the text this writer produces. Strict mode refuses malformed input, while lenient
 * mode skips the broken result or property and keeps the rest.
 */
#include "mail/results/authentication_results.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "authres_reader.h"
#include "mail/header/header.h"
#include "mail/results/arc_authentication_results.h"
#include "mail/results/arc_status.h"
#include "mail/results/dmarc_status.h"

using namespace Zorvane::Mime;
using MailTest::errorOf;
using MailTest::written;

namespace {

// the text of a runtime error or of a bare character string thrown by a read
std::string anyError(const std::function<void()> &read)
{
    // Only `const char *` and `std::exception` throws are caught; any other thrown type passes
    // through and fails the test.
    try {
        read();
    } catch (const char *text) {
        return text;
    } catch (const std::exception &error) {
        return error.what();
    }
    // An empty string means the read succeeded. The case tables rely on this, using "" in their
    // error field to mean no error is expected.
    return "";
}

AuthenticationResults parsed(const std::string &text, bool strict = true)
{
    // Passes a pointer and a length rather than a terminated string, so the reader sees exactly
    // `text.size()` bytes.
    return AuthenticationResults(text.data(), text.size(), strict);
}

// Parse-then-write, the normalizing round trip most cases compare against.
std::string rewritten(const std::string &text, bool strict = true) { return written(parsed(text, strict)); }

// a result as python3-authres reports it, from our own reading
MailTest::PeerResult ours(const AuthenticationResult &result)
{
    // Builds the same layout the peer reader reports: method, result, reason (empty when there is
    // none), then one "type.name=value" entry per property in read order. This lets a whole result
    // be compared with one `EXPECT_EQ`.
    MailTest::PeerResult fields{result.method(), result.result(), result.reason()};
    for (const auto &property : result.properties())
        fields.push_back(property.ptype() + "." + property.property() + "=" + property.printable());
    return fields;
}

// Pairs an input value with its expected writing. For example, "example.org 1; none" is written
// "example.org; none" because version 1 is not written out.
struct Example
{
    const char *value;
    const char *written;
};

// the examples of RFC 8601 Appendix B (values only, comments are not kept)
const Example examples[] = {
    {"example.org 1; none", "example.org; none"},
    {"example.com; spf=pass smtp.mailfrom=example.net", "example.com; spf=pass smtp.mailfrom=example.net"},
    {"example.com;\r\n          auth=pass (cram-md5) smtp.auth=sender@example.net;\r\n          spf=pass "
     "smtp.mailfrom=example.net",
     "example.com; auth=pass smtp.auth=sender@example.net; spf=pass smtp.mailfrom=example.net"},
    {"example.com; iprev=pass\r\n          policy.iprev=192.0.2.200",
     "example.com; iprev=pass policy.iprev=192.0.2.200"},
    {"example.com;\r\n          dkim=pass (good signature) header.d=mail-router.example.net",
     "example.com; dkim=pass header.d=mail-router.example.net"},
    {"example.net;\r\n          dkim=pass (good signature) header.i=@newyork.example.com",
     "example.net; dkim=pass header.i=@newyork.example.com"},
    {"example.com;\r\n          dkim=pass reason=\"good signature\"\r\n            "
     "header.i=@mail-router.example.net;\r\n"
     "          dkim=fail reason=\"bad signature\"\r\n            header.i=@newyork.example.com",
     "example.com; dkim=pass reason=\"good signature\" header.i=@mail-router.example.net; dkim=fail "
     "reason=\"bad signature\" header.i=@newyork.example.com"},
    {"mail-router.example.net;\r\n          dkim=pass (good signature) header.b=dzdVyOfA\r\n"
     "            header.d=newyork.example.com",
     "mail-router.example.net; dkim=pass header.b=dzdVyOfA header.d=newyork.example.com"},
    {"example.com;\r\n          dkim=pass (good signature) header.i=@newyork.example.com\r\n"
     "            header.b=dzdVyOfA",
     "example.com; dkim=pass header.i=@newyork.example.com header.b=dzdVyOfA"},
    {"example.com;\r\n          auth=pass (cram-md5) smtp.auth=sender@example.com;\r\n"
     "          spf=fail smtp.mailfrom=example.com",
     "example.com; auth=pass smtp.auth=sender@example.com; spf=fail smtp.mailfrom=example.com"},
};

}

TEST(AuthenticationResultsRead, RfcExamplesParseAndRoundTrip)
{
    std::vector<std::string> texts;
    for (const auto &example : examples) {
        SCOPED_TRACE(example.value);
        // Asserted first so that a throwing example stops here instead of inside `rewritten`.
        ASSERT_EQ(anyError([&] { parsed(example.value); }), "");
        std::string text = rewritten(example.value);
        EXPECT_EQ(text, example.written);
        // Writing is a fixed point: reading what was written and writing it again must give the
        // same text.
        EXPECT_EQ(rewritten(text), text);
        texts.push_back(text);
    }
    // python3-authres reads the same results from what we wrote
    auto peer = MailTest::authres(texts);
    // `authres` returns one entry per value sent. If the script prints nothing, the single
    // starting entry is popped and the size is 0, which this assertion catches.
    ASSERT_EQ(peer.size(), texts.size()) << "python3-authres did not answer";
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        auto value = parsed(texts[i]);
        // Result counts must match before indexing, since `peer[i][k]` and `results()[k]` are
        // paired by position.
        ASSERT_EQ(peer[i].size(), value.results().size());
        for (size_t k = 0; k < peer[i].size(); ++k) EXPECT_EQ(peer[i][k], ours(value.results()[k]));
    }
}

TEST(AuthenticationResultsRead, ValueParts)
{
    // The space before ';' after the version, the comment after "pass" and the folded line break
    // must all be tolerated. "dkim/2" gives the method a version.
    auto value = parsed("example.com 1 ;\r\n auth=pass (cram-md5) smtp.auth=sender@example.net;"
                        " dkim/2=fail reason=bad header.i=@sub.example.com header.b=abc");
    // The id excludes the version that follows it.
    EXPECT_EQ(value.id(), "example.com");
    EXPECT_EQ(value.version(), 1);
    ASSERT_EQ(value.results().size(), 2u);
    const auto &dkim = value.results()[1];
    EXPECT_EQ(dkim.method(), "dkim");
    EXPECT_EQ(dkim.version(), 2);
    EXPECT_EQ(dkim.result(), "fail");
    EXPECT_EQ(dkim.reason(), "bad");
    // Lookup by "type.name" ignores case ("HEADER.I" finds header.i). A property that is absent
    // gives an empty string, not an error.
    EXPECT_EQ(dkim["HEADER.I"], "@sub.example.com");
    EXPECT_EQ(dkim["header.b"], "abc");
    EXPECT_EQ(dkim["header.d"], "");
    EXPECT_EQ(value.results()[0]["smtp.auth"], "sender@example.net");
    // The value's version 1 is not written, but the method version 2 is kept as "dkim/2".
    EXPECT_EQ(written(value), "example.com; auth=pass smtp.auth=sender@example.net; dkim/2=fail reason=bad "
                              "header.i=@sub.example.com header.b=abc");
    // Only version 1 is dropped; any other value version is written back.
    EXPECT_EQ(rewritten("example.org 2; none"), "example.org 2; none");
}

TEST(AuthenticationResultsRead, PropertyKinds)
{
    struct Case
    {
        const char *value;
        int kind;
        const char *printable;
    };
    // Kind follows the value's form: local@domain (including a quoted local part) is a mailbox, a
    // leading '@' is atDomain, a dotted word is domainOnly, and a single word or quoted string is
    // plain. The printable form of a quoted plain value loses its quotes.
    const Case cases[] = {
        {"user@example.com", AuthenticationProperty::mailbox, "user@example.com"},
        {"\"a b\"@example.com", AuthenticationProperty::mailbox, "\"a b\"@example.com"},
        {"@example.com", AuthenticationProperty::atDomain, "@example.com"},
        {"example.com", AuthenticationProperty::domainOnly, "example.com"},
        {"word", AuthenticationProperty::plain, "word"},
        {"\"two words\"", AuthenticationProperty::plain, "two words"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.value);
        std::string text = std::string("x.org; m=pass p.n=") + item.value;
        auto value = parsed(text);
        ASSERT_EQ(value.results().size(), 1u);
        ASSERT_EQ(value.results()[0].properties().size(), 1u);
        const auto &property = value.results()[0].properties()[0];
        EXPECT_EQ(property.kind(), item.kind);
        EXPECT_EQ(property.printable(), item.printable);
        // Each case must also write back exactly as given, so a quoted local part or a quoted
        // plain value keeps its quotes.
        EXPECT_EQ(written(value), text);
    }
}

TEST(AuthenticationResultsRead, FailuresAndLenientSkips)
{
    struct Case
    {
        const char *value;
        bool strict;
        const char *error;
        const char *written;
    };
    // Each case gives a value, the mode, the expected error text (empty for success) and the
    // expected writing. Notable rules: without results and without "; none", strict refuses while
    // lenient writes "; none". A trailing ';' or a property without '=' value is refused when
    // strict and dropped when lenient. A word that merely begins with "reason" is a property, not
    // a reason. An empty reason is dropped. Results after "none" are dropped. A version one past
    // the int maximum (2147483648) is refused in either mode, and lenient mode skips only the
    // result whose method version overflows.
    const Case cases[] = {
        {"example.org", true, "no information about results was found, and '; none' was not included", ""},
        {"example.org", false, "", "example.org; none"},
        {"example.org; dkim/=pass", true, "error in authentication result", ""},
        {"example.org; dkim=pass;", true, "error in authentication result", ""},
        {"example.org; dkim=pass;", false, "", "example.org; dkim=pass"},
        {"example.org; dkim=pass reasonx.y=z", true, "", "example.org; dkim=pass reasonx.y=z"},
        {"example.org; dkim=pass reason.y=z", true, "", "example.org; dkim=pass reason.y=z"},
        {"example.org; dkim=pass reason (why) = \"a b\" x.y=z", true, "",
         "example.org; dkim=pass reason=\"a b\" x.y=z"},
        {"", true, "Value requires at least one valid character", ""},
        {"", false, "Value requires at least one valid character", ""},
        {";x", false, "Value requires at least one valid character", ""},
        {"example.org; dkim=pass reason= header.d=example.com", true, "",
         "example.org; dkim=pass header.d=example.com"},
        {"example.org; spf=pass smtp.mailfrom smtp.helo=mx.example.com", false, "",
         "example.org; spf=pass smtp.helo=mx.example.com"},
        {"example.org; spf=pass smtp.mailfrom smtp.helo=mx.example.com", true, "error in authentication result", ""},
        {"example.org; bad; spf=pass", false, "", "example.org; spf=pass"},
        {"example.org; nonesuch=pass", true, "", "example.org; nonesuch=pass"},
        {"example.org; none; spf=pass", true, "", "example.org; none"},
        {"example.org; dkim=pass reason=\"with space\"", true, "", "example.org; dkim=pass reason=\"with space\""},
        // values that would read differently unquoted stay quoted
        {"x.org; m=pass r.i=@newyork.example. r.i=@newyork.example.com", false, "",
         "x.org; m=pass r.i=\"@newyork.example.\" r.i=@newyork.example.com"},
        {"x.org; m=pass p.v=\"a.\" q.w=x", true, "", "x.org; m=pass p.v=\"a.\" q.w=x"},
        {"x.org; m=pass p.v=\"a..b\"@example.com", true, "", "x.org; m=pass p.v=\"a..b\"@example.com"},
        // a domain or mailbox running on into 8-bit bytes is one value, read back whole
        {"x.org; m=pass p.v=\"good.example\xff\xff"
         "end\"",
         true, "",
         "x.org; m=pass p.v=good.example\xff\xff"
         "end"},
        {"x.org; m=pass p.v=good.example\xff"
         "end q.w=x",
         true, "",
         "x.org; m=pass p.v=good.example\xff"
         "end q.w=x"},
        {"x.org; m=pass p.v=a@good.example\xff", true, "error in authentication result", ""},
        // versions up to the largest int are read; beyond it the value or the result is refused
        {"example.org 2147483647; none", true, "", "example.org 2147483647; none"},
        {"example.org 2147483648; none", false, "version number is out of range", ""},
        {"example.org; spf/2147483648=pass", true, "error in authentication result", ""},
        {"example.org; spf/2147483648=pass; dkim=pass", false, "", "example.org; dkim=pass"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.value);
        std::string text = item.value;
        // A non-empty error means only the thrown text is checked; such a case never reaches the
        // writer.
        if (*item.error) {
            EXPECT_EQ(anyError([&] { parsed(text, item.strict); }), item.error);
            continue;
        }
        EXPECT_EQ(rewritten(text, item.strict), item.written);
    }
    // The single-result reader is given text starting at the ';' that would follow the id, and
    // names the missing method version itself.
    EXPECT_EQ(anyError([] {
                  std::string text = "; dkim/=pass";
                  AuthenticationResult(text.data(), text.size(), true);
              }),
              "No method version number provided, while a '/' is present.");
    // a broken property under strict: the one result's reader throws the bare text, the value's reader tells it
    const std::string broken = "; dkim=pass junk";
    const char *bare = nullptr;
    try {
        AuthenticationResult(broken.data(), broken.size(), true);
    } catch (const char *text) {
        bare = text;
    }
    EXPECT_STREQ(bare, "malformed authentication result");
    const char *refused = nullptr;
    const std::string value = "example.org" + broken;
    // This overload reports a refusal through its last argument. It must not throw here, since a
    // throw would end the test before the check.
    AuthenticationResults(value.data(), value.size(), true, refused);
    EXPECT_STREQ(refused, "error in authentication result");
}

TEST(AuthenticationResultsRead, NumbersBeyondIntAreRuntimeErrorsLikeOtherBadInput)
{
    // readers' callers catch runtime errors: a version beyond int is one, in either mode
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict);
        // Both the version beyond int and the 20-digit version, which is beyond even 64 bits, must
        // surface as `std::runtime_error` regardless of mode.
        EXPECT_THROW(parsed("example.org 2147483648; none", strict), std::runtime_error);
        EXPECT_THROW(parsed("example.org 99999999999999999999; spf=pass", strict), std::runtime_error);
        std::string result = "; spf/2147483648=pass";
        // The single-result reader follows the same rule for a method version.
        EXPECT_THROW(AuthenticationResult(result.data(), result.size(), strict), std::runtime_error);
    }
}

TEST(AuthenticationResultsRead, HostileValuesAreReadInOnePass)
{
    // junk words read again up to the end from every word, as they once were, take minutes at this size
    std::string junk = "x.org; m=pass ";
    while (junk.size() < 256 * 1024) junk += "junk ";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rewritten(junk, false), "x.org; m=pass");
    // The result after the junk must still be found, so skipping stops at the ';'.
    EXPECT_EQ(rewritten(junk + "; spf=fail", false), "x.org; m=pass; spf=fail");
    // generous: it takes milliseconds
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // broken properties of every kind are stepped over, and the result after them is still found
    const char *pieces[] = {"(c) \"q\" x. ", "p.v=\"q\"x ", "a.b=c@ ", "a. b ", "a.b=\"c"};
    for (const char *piece : pieces) {
        SCOPED_TRACE(piece);
        std::string text = "x.org; m=pass ";
        while (text.size() < 16 * 1024) text += piece;
        EXPECT_EQ(rewritten(text, false), "x.org; m=pass");
    }
    // Bad properties are dropped one by one: the valid a.b=c and d.e=f on either side of them are
    // kept in order, as is the next result.
    EXPECT_EQ(rewritten("x.org; m=pass junk a.b=c p.v=\"q\"x d.e=f; spf=fail", false),
              "x.org; m=pass a.b=c d.e=f; spf=fail");
}

TEST(AuthenticationResultsRead, ResultsReadOutliveTheirValueAndChangeAsResultsAdded)
{
    const std::string text =
        "example.com; dkim=pass header.i=@a.example header.b=abc; spf=fail smtp.mailfrom=x@y.example";
    // Held in an optional so the value can be destroyed while the copies taken from it are still
    // in use.
    std::optional<AuthenticationResults> value(parsed(text));
    AuthenticationResult kept = value->results()[0];
    const AuthenticationResults copy = *value;
    value.reset();
    // the text they were read from lives as long as any of them
    EXPECT_EQ(kept["header.b"], "abc");
    EXPECT_EQ(kept.properties().at(0).domain(), "a.example");
    // Only two properties were read, so index 2 must be out of range. The same holds for the two
    // results of the copy.
    EXPECT_THROW(kept.properties().at(2), std::out_of_range);
    EXPECT_THROW(copy.results().at(2), std::out_of_range);
    EXPECT_EQ(written(copy), text);
    // properties added come after those read; one set replaces one read
    kept.add(AuthenticationProperty("header", "d", "a.example"));
    // `set` matches header.b without regard to case and replaces it in place, keeping its position
    // second. The new casing "HEADER.B" is what gets written.
    kept.set(AuthenticationProperty("HEADER", "B", "xyz"));
    std::vector<std::string> names;
    for (const AuthenticationProperty &property : kept.properties())
        names.push_back(property.ptype() + "." + property.property() + "=" + property.printable());
    EXPECT_EQ(names, (std::vector<std::string>{"header.i=@a.example", "HEADER.B=xyz", "header.d=a.example"}));
    // results added to a value read come after those read
    AuthenticationResults more = copy;
    more.add(std::move(kept));
    // Results built in code are appended after those read, and their writing follows the read text
    // verbatim.
    more.add(AuthenticationResult("arc", "none"));
    ASSERT_EQ(more.results().size(), 4u);
    EXPECT_EQ(more.results().back().method(), "arc");
    EXPECT_EQ(written(more), text + "; dkim=pass header.i=@a.example HEADER.B=xyz header.d=a.example; arc=none");
    EXPECT_EQ(copy.results().size(), 2u);
}

TEST(AuthenticationResultsWrite, EveryValueThatIsNoTokenIsQuotedAndEscaped)
{
    // An id containing a space is not a token, so it is written quoted.
    AuthenticationResults value("mail example.org");
    auto &result = value.add(AuthenticationResult("dkim", "fail"));
    // The quote and backslash in the reason are backslash-escaped in the quoted writing.
    result.reason("a\"b\\c");
    result.add(AuthenticationProperty("header", "i", "\"x\\\\y\"@example.org"));
    // '/', '+' and '=' are not token characters, so this value is quoted even though it has no
    // space.
    result.add(AuthenticationProperty("header", "b", "ab/c+d="));
    EXPECT_EQ(written(value), "\"mail example.org\"; dkim=fail reason=\"a\\\"b\\\\c\" "
                              "header.i=\"x\\\\y\"@example.org header.b=\"ab/c+d=\"");
    auto back = parsed(written(value));
    EXPECT_EQ(back.id(), "mail example.org");
    ASSERT_EQ(back.results().size(), 1u);
    EXPECT_EQ(back.results()[0].reason(), "a\"b\\c");
    // `local()` gives the unescaped local part: the written "x\\y" reads back as x\y.
    EXPECT_EQ(back.results()[0].properties()[0].local(), "x\\y");
    EXPECT_EQ(back.results()[0]["header.b"], "ab/c+d=");
    // Constructors refuse a type, name, method or result that is not a keyword, so no separator
    // can be smuggled in through them.
    EXPECT_EQ(errorOf([] { AuthenticationProperty("header", "i x", "v"); }), "property type and name must be keywords");
    EXPECT_EQ(errorOf([] { AuthenticationResult("dkim", "pass; spf=pass"); }), "method and result must be keywords");
}

TEST(AuthenticationResultsWrite, HostileReasonAddsNoPropertyWhenReadBack)
{
    // Each reason tries to close the quoted string early or to start a new line or header, so that
    // its tail would read as a property, a result or another field.
    const std::string reasons[] = {
        "x\" header.d=evil.example",          "x\\\" header.d=evil.example", "x\r\nheader.d=evil.example",
        "x\rheader.d=evil.example; spf=pass", "x\nX-Injected: yes",          "\"\\\r\n\"",
    };
    std::vector<std::string> texts;
    for (const auto &reason : reasons) {
        SCOPED_TRACE(reason);
        AuthenticationResults value("example.org");
        value.add(AuthenticationResult("dkim", "fail")).reason(reason);
        std::string text = written(value);
        // No CR or LF survives in the written text, so a reason can never start a new header line.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        auto back = parsed(text);
        ASSERT_EQ(back.results().size(), 1u);
        // The whole reason must read back as the reason, with no property split off from it.
        EXPECT_TRUE(back.results()[0].properties().empty());
        texts.push_back(text);
    }
    auto peer = MailTest::authres(texts);
    ASSERT_EQ(peer.size(), texts.size()) << "python3-authres did not answer";
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_EQ(peer[i].size(), 1u);
        // Three fields are method, result and reason only; a fourth would mean the peer found a
        // property.
        EXPECT_EQ(peer[i][0].size(), 3u) << "a property was read";
        EXPECT_EQ(peer[i][0][0], "dkim");
    }
}

TEST(AuthenticationResultsWrite, PrependFoldsAboveEveryField)
{
    // A header with one field, followed by the blank line that ends it.
    std::string raw = "From: a@example.org\r\n\r\n";
    Header header(raw.data(), raw.size());
    AuthenticationResults value("mx.example.org");
    // Three results with long domains make the value too long for one line, forcing folding.
    for (int i = 0; i < 3; ++i)
        value.add(AuthenticationResult("dkim", "pass"))
            .add(AuthenticationProperty("header", "i", "@subdomain" + std::to_string(i) + ".example.org"));
    header.prepend(value);
    // `prepend` adds one field and puts it above the existing From field.
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(std::string(header.lines()[0].key().view()), "Authentication-Results");
    std::string text = written(header);
    // `rfind` at position 0 returns 0 only when the text starts with that prefix.
    EXPECT_EQ(text.rfind("Authentication-Results: mx.example.org; dkim=pass", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n "), std::string::npos);
    // Every physical line, measured without its CRLF, is at most 78 characters.
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) EXPECT_LE(end - at, 78u);
    std::string value_text(header.lines()[0].value().data(), header.lines()[0].value().size());
    // The folded value as stored in the header reads back to the same normalized writing as the
    // unfolded value.
    EXPECT_EQ(rewritten(value_text), written(value));
}

TEST(ArcAuthenticationResultsRead, InstancePrefix)
{
    struct Case
    {
        const char *value;
        const char *error;
        int instance;
        const char *written;
    };
    // The prefix is written as "i=N;" with no space before the rest. Only a lowercase 'i' is
    // accepted. Leading digits are taken ("2x" gives 2), while a non-number or a number beyond int
    // fails in the string-to-int conversion, whose message is expected to be "stoi".
    const Case cases[] = {
        {"i=1; example.org; spf=pass smtp.mailfrom=example.org", "", 1,
         "i=1;example.org; spf=pass smtp.mailfrom=example.org"},
        {" i = 3 ; example.org; none", "", 3, "i=3;example.org; none"},
        {"i=2x; example.org; none", "", 2, "i=2;example.org; none"},
        {"I=1; example.org; none", "Arc-Authentication-Results header does not start with i", 0, ""},
        {"a=1; example.org; none", "Arc-Authentication-Results header does not start with i", 0, ""},
        {"i=1 example.org; none", "missing ;", 0, ""},
        {"i=x; example.org; none", "stoi", 0, ""},
        {"i=99999999999; example.org; none", "stoi", 0, ""},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.value);
        std::string text = item.value;
        if (*item.error) {
            EXPECT_EQ(anyError([&] { ArcAuthenticationResults(text.data(), text.size(), true); }), item.error);
            continue;
        }
        ArcAuthenticationResults value(text.data(), text.size(), true);
        EXPECT_EQ(value.instance(), item.instance);
        EXPECT_EQ(written(value), item.written);
        std::string again = written(value);
        // The written ARC form must itself read back and write identically.
        EXPECT_EQ(written(ArcAuthenticationResults(again.data(), again.size(), true)), again);
    }
}

TEST(AuthenticationResultsAdd, ArcChainReasonOnlyWhenItFailed)
{
    AuthenticationResults value("mx.example.org");
    ArcStatus passed;
    passed.result = ArcStatus::cvpass;
    // This reason must not appear, because a passing chain is written without one.
    passed.reason = "not shown";
    ArcStatus failed;
    failed.result = ArcStatus::cvfail;
    failed.reason = "seal 2 does not verify";
    // `add` returns the value, so the calls chain. A default `ArcStatus` writes as arc=none.
    value.add(passed).add(failed).add(ArcStatus());
    EXPECT_EQ(written(value), "mx.example.org; arc=pass; arc=fail reason=\"seal 2 does not verify\"; arc=none");
}

TEST(AuthenticationResultsAdd, DmarcWithItsFromDomainAndAReasonUnlessItPassed)
{
    struct Case
    {
        DmarcStatus status;
        MailTest::PeerResult read;
        // python3-authres keeps the backslash of a quoted pair in a reason
        const char *peerReason = nullptr;
    };
    const Case cases[] = {
        {{"example.org", Status::pass, "not shown"}, {"dmarc", "pass", "", "header.from=example.org"}},
        {{"example.org", Status::fail, "p=reject"}, {"dmarc", "fail", "p=reject", "header.from=example.org"}},
        {{"example.org", Status::fail, std::nullopt}, {"dmarc", "fail", "", "header.from=example.org"}},
        {{"sub.example.org", Status::temperror, "no policy answer"},
         {"dmarc", "temperror", "no policy answer", "header.from=sub.example.org"}},
        {{"example.org", Status::permerror, "x\" header.from=evil.example"},
         {"dmarc", "permerror", "x\" header.from=evil.example", "header.from=example.org"},
         "x\\\" header.from=evil.example"},
        {{"example.org", Status::none, std::nullopt}, {"dmarc", "none", "", "header.from=example.org"}},
    };
    AuthenticationResults value("mx.example.net");
    // All statuses go into one value, so results are compared by index against the cases.
    for (const auto &c : cases) value.add(c.status);
    std::string text = written(value);
    SCOPED_TRACE(text);
    auto back = parsed(text);
    auto peer = MailTest::authres({text});
    ASSERT_EQ(peer.size(), 1u) << "python3-authres did not answer";
    ASSERT_EQ(back.results().size(), std::size(cases));
    ASSERT_EQ(peer[0].size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours(back.results()[i]), cases[i].read);
        MailTest::PeerResult expected = cases[i].read;
        // Only the hostile reason differs for the peer, which reads it with the escaping backslash
        // left in.
        if (cases[i].peerReason) expected[2] = cases[i].peerReason;
        EXPECT_EQ(peer[0][i], expected);
    }
}
