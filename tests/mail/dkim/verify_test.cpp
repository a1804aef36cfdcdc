/*
 * Tests DKIM verification end to end. An external peer signer signs messages through peerSigned.
 * The result is then checked with verified(), with signatureOf() and valid(), or with a DkimStatus
 * built per signature, comparing the outcome's result, reason and third field. One RSA-2048 key
 * and its published record are made once by SetUpTestSuite and shared by every TEST_F; the example
 * message carries its own fixed keys. Cases cover canonicalization forms, body lengths, times,
 * refused tags and records, the order records are tried in, From counts, and prepending a parsed
 * signature to a header that must stay within 998-character lines.
 */
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "dkim_rig.h"
#include "mail/header/dkim_header.h"
#include "mail/header/header.h"
#include "openssl/public_key.h"

using namespace DkimTest;
using namespace Zorvane::Mime;

namespace {

// the example message of RFC 8463, with its RSA and its Ed25519 signature
const std::string rfc8463 = "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;\r\n"
                            " d=football.example.com; i=@football.example.com;\r\n"
                            " q=dns/txt; s=brisbane; t=1528637909; h=from : to :\r\n"
                            " subject : date : message-id : from : subject : date;\r\n"
                            " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
                            " b=/gCrinpcQOoIfuHNQIbq4pgh9kyIK3AQUdt9OdqQehSwhEIug4D11Bus\r\n"
                            " Fa3bT3FY5OsU7ZbnKELq+eXdp1Q1Dw==\r\n"
                            "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n"
                            " d=football.example.com; i=@football.example.com;\r\n"
                            " q=dns/txt; s=test; t=1528637909; h=from : to : subject :\r\n"
                            " date : message-id : from : subject : date;\r\n"
                            " bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
                            " b=F45dVWDfMbQDGHJFlXUNB2HKfbCeLRyhDXgFpEL8GwpsRe0IeIixNTe3\r\n"
                            " DhCVlUrSjV4BwcVcOF6+FF3Zo9Rpo1tFOeS9mPYQTnGdaSGsgeefOsk2Jz\r\n"
                            " dA+L10TeYt9BgDfQNZtKdN1WO//KgIqXP7OdEFE4LjFYNcUxZQ4FADY+8=\r\n"
                            "From: Joe SixPack <joe@football.example.com>\r\n"
                            "To: Suzie Q <suzie@shopping.example.net>\r\n"
                            "Subject: Is dinner ready?\r\n"
                            "Date: Fri, 11 Jul 2003 21:00:37 -0700 (PDT)\r\n"
                            "Message-ID: <20030712040037.46341.5F8J@football.example.com>\r\n"
                            "\r\n"
                            "Hi.\r\n"
                            "\r\n"
                            "We lost the game.  Are you hungry yet?\r\n"
                            "\r\n"
                            "Joe.\r\n";

// Published key records for the two signatures of the example message: one RSA, one Ed25519.
const std::string rfc8463Rsa =
    "v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDkHlOQoBTzWRiGs5V6NpP3idY6Wk08a5qhdR6wy5bdOKb2jLQiY/J1"
    "6JYi0Qvx/byYzCNb3W91y3FutACDfzwQ/BC/e/8uBsCR+yz1Lxj+PL6lHvqMKrM3rG4hstT5QjvHO9PzoxZyVYLzBfO2EeC3Ip3G+2kryOTIKT+l"
    "/K4w3QIDAQAB";
const std::string rfc8463Ed25519 = "v=DKIM1; k=ed25519; p=11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The body has trailing blanks, a tab and trailing empty lines, so the simple and relaxed body
// forms give different canonical text.
const std::string message = "From: Joe <joe@example.com>\r\n"
                            "To: Suzie <suzie@example.net>\r\n"
                            "Subject: Is dinner ready?\r\n"
                            "\r\n"
                            "Hi.  \r\n"
                            "\r\n"
                            "We lost\tthe game.\r\n"
                            "\r\n"
                            "\r\n";

/** one RSA-2048 key for the whole suite: making keys takes time */
class DkimVerify : public ::testing::Test
{
protected:
    // Owns the key files for the suite. It is created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static Keys *keys;
    // key is what keys->rsa returns, and openssl reads it as a key file further down. record is
    // the TXT record text that publishes its public half.
    static std::string key, record;

    // Runs once before the first test of the suite, so the 2048-bit key is made only once.
    static void SetUpTestSuite()
    {
        keys = new Keys;
        key = keys->rsa("main", 2048);
        record = "v=DKIM1; k=rsa; p=" + Keys::published(key);
    }
    static void TearDownTestSuite() { delete keys; }

    // Signs the plain message with the suite key, passing options through to the peer signer.
    static std::string signedMessage(const std::vector<std::string> &options = {})
    {
        return peerSigned(*keys, key, message, options);
    }
};

Keys *DkimVerify::keys = nullptr;
std::string DkimVerify::key, DkimVerify::record;

// Replaces only the first match. When from is absent the text comes back unchanged, so each caller
// depends on its search text being present.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}

// The third argument picks the signature by position: 1 is the second field, the RSA one, and 0 is
// the Ed25519 one.
TEST(DkimRfc8463, TheRsaSignatureVerifiesAndTheEd25519KeyIsRefused)
{
    EXPECT_EQ(verified(rfc8463, {rfc8463Rsa}, 1), pass());
    EXPECT_EQ(verified(rfc8463, {rfc8463Ed25519}, 0), failed("permerror", "Only RSA keys are supported"));
    // the RSA signature is no Ed25519 signature either way round
    EXPECT_EQ(verified(rfc8463, {rfc8463Ed25519}, 1), failed("permerror", "Only RSA keys are supported"));
}

// Every form is checked twice, once through the rig and once by calling valid() directly with the
// parsed record.
TEST_F(DkimVerify, PeerSignaturesVerifyInEveryForm)
{
    const std::vector<std::vector<std::string>> forms = {
        {"c=simple/simple"},
        {"c=simple/relaxed"},
        {"c=relaxed/simple"},
        {"c=relaxed/relaxed"},
        {"i=joe@mail.example.com"},
        {"i=@Example.COM", "c=relaxed/relaxed"},
        {"l=1", "c=relaxed/relaxed"},
        {"l=1", "c=simple/simple"},
        {"x=3600"},
        {"h=from:to:subject:from:reply-to"},
    };
    for (const auto &options : forms) {
        SCOPED_TRACE(options.front());
        const std::string signedText = signedMessage(options);
        // Stops this form at once if the peer signer produced no signature, since every later
        // check would fail for that reason alone.
        ASSERT_NE(signedText.find("DKIM-Signature:"), std::string::npos) << "python3-dkim did not sign";
        EXPECT_EQ(verified(signedText, {record}), pass());
        Object object(signedText);
        auto signature = signatureOf(object);
        EXPECT_TRUE(signature.valid(object, Zorvane::Dns::DkimRecord(record)));
    }
}

TEST_F(DkimVerify, SignaturesOfEveryFormOnOneMessageShareItsWorkAndKeepTheirOwnResults)
{
    // one message signed in every body form, with and without l=: checked
    // one by one on the same message, each uses the canonical body and hash
    // of its own form and length
    const std::vector<std::vector<std::string>> forms = {
        {"c=simple/simple"},        {"c=relaxed/relaxed"}, {"l=1", "c=relaxed/relaxed"},
        {"l=1", "c=simple/simple"}, {"c=relaxed/simple"},  {"c=simple/relaxed"},
    };
    std::string text = message;
    // Each pass signs the previous output again, so the text ends up with one signature field per
    // form, as the count check below confirms.
    for (const auto &options : forms) text = peerSigned(*keys, key, text, options);
    // partial is the expected outcome for signatures that carry l=, whole for those that do not.
    struct Case
    {
        const char *name;
        std::string text;
        // the outcomes with l= and without it
        Outcome partial, whole;
    } cases[] = {
        {"as signed", text, pass(), pass()},
        {"text added", text + "Buy now!\r\n", pass(true), failed("fail", "Body hash does not match")},
        {"text changed",
         replaced(text, "We lost", "We lose"),
         {"fail", "Body hash does not match", false},
         failed("fail", "Body hash does not match")},
    };
    // The l= the signer wrote covers the body as it stood. Text appended after it still passes,
    // with the third field set, while a change inside it fails as the full-body signatures do.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Object object(c.text);
        ASSERT_EQ(object.header().all("DKIM-Signature").size(), forms.size());
        for (size_t index = 0; index < forms.size(); ++index) {
            auto signature = signatureOf(object, index);
            SCOPED_TRACE(signature.canonicalization() + " l=" + signature.length());
            // Each signature gets its own status, initialized on the same object, so any work
            // shared across signatures must still give each one the hash of its own form and
            // length.
            DkimStatus status(signature);
            status.initialize(object, signature, Zorvane::Dns::DkimRecord(record));
            EXPECT_EQ(outcome(status), signature.length().empty() ? c.whole : c.partial);
        }
    }
}

// Each edit targets one hash, so the reason shows which part the check caught.
TEST_F(DkimVerify, ChangesFailWithTheirReason)
{
    const std::string signedText = signedMessage({"c=relaxed/relaxed"});
    EXPECT_EQ(verified(replaced(signedText, "We lost", "We won"), {record}),
              failed("fail", "Body hash does not match"));
    EXPECT_EQ(verified(replaced(signedText, "Subject: Is dinner", "Subject: Is lunch"), {record}),
              failed("fail", "Header hash does not match"));
    // relaxed forms forgive white space and letter case in names
    EXPECT_EQ(verified(replaced(signedText, "Subject: Is", "SUBJECT:   Is"), {record}), pass());
    // a covered field added above the signed one is the one the check takes
    EXPECT_EQ(verified(replaced(signedText, "\r\n\r\nHi.", "\r\nSubject: other\r\n\r\nHi."), {record}),
              failed("fail", "Header hash does not match"));
    // text added after a body length is not covered, and the status says so
    const std::string partial = signedMessage({"l=1"});
    EXPECT_EQ(verified(partial + "Buy now!\r\n", {record}), pass(true));
    EXPECT_EQ(verified(partial, {record}), pass(false));
}

TEST_F(DkimVerify, BodyLengthsCoverExactlyThatMuch)
{
    const std::string signedText = signedMessage({"l=1", "c=simple/simple"});
    // Cuts out the written " l=<n>" up to its semicolon so that each case can swap in another
    // length.
    const size_t at = signedText.find(" l=");
    ASSERT_NE(at, std::string::npos);
    const size_t end = signedText.find(';', at);
    const std::string written = signedText.substr(at, end - at);
    struct Case
    {
        std::string length;
        Outcome expected;
    } cases[] = {
        // beyond the canonical body: nothing signed that much
        {" l=100000", failed("fail", "Body length exceeds the body")},
        {" l=18446744073709551615", failed("fail", "Body length exceeds the body")},
        {" l=18446744073709551616", failed("fail", "Body length exceeds the body")},
        {" l=99999999999999999999999999", failed("fail", "Body length exceeds the body")},
        // fewer bytes (l=0: none at all, not the whole body): another hash than the signer's
        {" l=5", {"fail", "Body hash does not match", true}},
        {" l=0", {"fail", "Body hash does not match", true}},
        {" l=-5", failed("permerror", "Unknown, caught exception")},
    };
    // Lengths beyond the canonical body, including ones past 64 bits, all read as exceeding it.
    // Smaller lengths hash fewer bytes than the signer did. A negative length cannot be read at
    // all.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // the changed signature is a field of its own now: the header hash cannot pass, the body checks come first
        EXPECT_EQ(verified(replaced(signedText, written, c.length), {record}), c.expected);
    }
}

TEST_F(DkimVerify, TimesAfter2038Verify)
{
    // python3-dkim signs with these times as written ("@": seconds since 1970)
    struct Case
    {
        std::vector<std::string> options;
        Outcome expected;
    } cases[] = {
        {{"t=@0"}, pass()},
        {{"t=@2147483648"}, pass()},
        {{"x=@2147483648"}, pass()},
        {{"x=@4102444800"}, pass()},
        {{"t=@4102444800", "x=@4102444801"}, pass()},
        {{"t=@0", "x=@0"}, failed("permerror", "Expiration not after timestamp")},
        {{"t=@0", "x=@999999999999"}, pass()},
        // more than twelve digits are no plausible time
        {{"t=@0", "x=@18446744073709551615"}, failed("permerror", "Unknown, caught exception")},
        {{"x=@18446744073709551616"}, failed("permerror", "Unknown, caught exception")},
        {{"x=@99999999999999999999999"}, failed("permerror", "Unknown, caught exception")},
        {{"t=@18446744073709551616", "x=@4102444800"}, failed("permerror", "Unknown, caught exception")},
    };
    // Each row signs a fresh message with its own time options.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.back());
        EXPECT_EQ(verified(signedMessage(c.options), {record}), c.expected);
    }
    // read as the header field table reads it, too
    const std::string in2100 = signedMessage({"x=@4102444800"});
    // The signer writes the time without '@', as a plain number.
    ASSERT_NE(in2100.find("x=4102444800"), std::string::npos);
    // The fourth argument true makes the strict tag reader parse the header, with its twelve-digit
    // limit on t and x.
    EXPECT_EQ(verified(in2100, {record}, 0, true), pass());
}

TEST_F(DkimVerify, SignatureTagsThatAreRefused)
{
    struct Case
    {
        std::vector<std::string> options;
        const char *from, *to;
        Outcome expected;
    } cases[] = {
        {{"a=rsa-sha1"}, "", "", failed("permerror", "SHA-1 signatures are not accepted")},
        {{"t=-100", "x=-10"}, "", "", failed("permerror", "Signature expired")},
        {{"t=100", "x=50"}, "", "", failed("permerror", "Expiration not after timestamp")},
        {{"h=to:subject"}, "", "", failed("permerror", "From field not signed")},
        {{}, "v=1;", "v=2;", failed("permerror", "Unsupported signature version")},
        {{}, "c=relaxed/simple", "c=rel/simple", failed("permerror", "Unknown, caught exception")},
        {{}, "i=@example.com", "i=@otherexample.com", failed("permerror", "Invalid AUID")},
        {{}, "i=@example.com", "i=user", failed("permerror", "Invalid AUID")},
        {{}, "s=sel;", "", failed("permerror", "Not all parameters set in signature")},
    };
    // A row either passes options to the signer or edits the signed text afterwards. Editing a tag
    // invalidates the header hash, so these rows show that the tag checks report first.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.options.empty() ? "" : c.options.front()));
        std::string text = signedMessage(c.options);
        // An empty from marks a row that makes no edit.
        if (*c.from) text = replaced(text, c.from, c.to);
        EXPECT_EQ(verified(text, {record}), c.expected);
    }
}

// The same signed text is checked against each record. h=sha1 refuses a sha256 signature, s=other
// refuses email, "!!" inside the key data cannot be decoded, and a 512-bit RSA key is too short.
TEST_F(DkimVerify, KeyRecordsDecideWhichKeysCount)
{
    const std::string signedText = signedMessage();
    const std::string subdomain = signedMessage({"i=joe@mail.example.com"});
    const std::string p = Keys::published(key);
    const std::string ec = Keys::published(keys->ec("ec"));
    const std::string small = Keys::published(keys->rsa("small", 512));
    struct Case
    {
        std::string record;
        Outcome expected;
    } cases[] = {
        {"p=" + p, pass()},
        {"k=rsa; s=email:*; h=sha1:sha256; t=y; p=" + p, pass()},
        {"k=ed25519; p=" + p, failed("permerror", "Only RSA keys are supported")},
        {"s=other; p=" + p, failed("permerror", "DNS record does not support email")},
        {"h=sha1; p=" + p, failed("permerror", "Algorithm key does not match signature")},
        {"v=DKIM1; p=", failed("permerror", "DNS public key is empty")},
        {"p=" + p.substr(0, 40) + "!!" + p.substr(40), failed("permerror", "Unknown, caught exception")},
        // the record says rsa, the key is not: no key-type confusion
        {"k=rsa; p=" + ec, failed("permerror", "Only RSA keys are supported")},
        {"p=" + small, failed("permerror", "RSA key shorter than 1024 bits")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record.substr(0, 40));
        EXPECT_EQ(verified(signedText, {c.record}), c.expected);
    }
    // t=y on its own lets an i= in a subdomain of d= pass. Adding the s flag demands the same
    // domain, so mail.example.com is refused as an invalid AUID.
    EXPECT_EQ(verified(subdomain, {"t=y; p=" + p}), pass());
    EXPECT_EQ(verified(subdomain, {"t=y:s; p=" + p}), failed("permerror", "Invalid AUID"));
}

TEST_F(DkimVerify, RecordsAreTriedInOrderUntilOnePasses)
{
    const std::string signedText = signedMessage();
    const std::string other = "p=" + Keys::published(keys->rsa("other", 1024));
    // a pass sets no reason: the one of the record before stays
    EXPECT_EQ(verified(signedText, {other, record}), (Outcome{"pass", "Header hash does not match", false}));
    // Once a record passes, later records do not change the outcome.
    EXPECT_EQ(verified(signedText, {record, "v=DKIM1; p="}), pass());
    // When no record passes, the last record's result and reason are reported.
    EXPECT_EQ(verified(signedText, {other, "v=DKIM1; p="}), failed("permerror", "DNS public key is empty"));
    // With no records at all the result is permerror with an empty reason.
    EXPECT_EQ(verified(signedText, {}), failed("permerror", ""));
}

TEST_F(DkimVerify, AKeyAtHandAndAMissingSignatureField)
{
    const std::string signedText = signedMessage();
    Object object(signedText);
    auto signature = signatureOf(object);
    // Derives the PEM public key from the key file with the openssl command line, giving the key
    // directly instead of through a record.
    const std::string pem = Support::command("openssl pkey -in " + key + " -pubout 2>/dev/null");
    Zorvane::OpenSSL::PublicKey publicKey(pem.data(), pem.size());
    EXPECT_TRUE(signature.valid(object, publicKey, false));
    // the same signature over a message that no longer holds its field
    Object stripped(signedText.substr(signedText.find("From: Joe")));
    DkimStatus status(signature);
    status.initialize(stripped, signature, publicKey, false);
    EXPECT_EQ(outcome(status), failed("fail", "Could not find original signature in mime"));
}

TEST_F(DkimVerify, UnknownTagsAndBlanksBeforeSemicolonsVerifyInBothReadings)
{
    const std::vector<std::vector<std::string>> forms = {
        {"tag:r=y"},
        {"tag:future_2=a later  version"},
        {"tag:r=y", "tag:e=1", "c=simple/simple"},
        {"spaced=v"},
        {"spaced=d"},
        {"spaced=v,a,c,d,i,q,s,t,h,bh", "x=3600"},
        {"tag:r=y", "spaced=r,v,d", "c=simple/simple"},
    };
    for (const auto &options : forms) {
        SCOPED_TRACE(options.front() + (options.size() > 1 ? " " + options[1] : ""));
        const std::string signedText = signedMessage(options);
        ASSERT_NE(signedText.find("DKIM-Signature:"), std::string::npos) << "python3-dkim did not sign";
        // Both the lenient and the strict tag reader must accept these signatures.
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "strict" : "lenient");
            EXPECT_EQ(verified(signedText, {record}, 0, strict), pass());
        }
    }
    // The "spaced" option places a blank before a tag's semicolon, as in "v=1 ;".
    EXPECT_NE(signedMessage({"spaced=v,d"}).find("v=1 ;"), std::string::npos);
}

TEST_F(DkimVerify, MoreFromFieldsThanSignedFail)
{
    const std::string eve = "From: Eve <eve@example.com>\r\nFrom: Joe";
    const std::string once = signedMessage();
    // an author added above the signed one is what a reader would see
    EXPECT_EQ(verified(replaced(once, "From: Joe", eve), {record}), failed("fail", "More From fields than signed"));
    EXPECT_EQ(verified(replaced(once, "ready?\r\n", "ready?\r\nFrom: Eve <eve@example.com>\r\n"), {record}),
              failed("fail", "More From fields than signed"));
    // signed twice, a From that is not there yet is signed as absent
    const std::string twice = signedMessage({"h=from:from:to:subject"});
    EXPECT_EQ(verified(twice, {record}), pass());
    // Here both From fields are covered by h=, so the count check passes and the header hash
    // fails.
    EXPECT_EQ(verified(replaced(twice, "From: Joe", eve), {record}), failed("fail", "Header hash does not match"));
}

// Three non-matching records before the good one still pass. With four, the good record comes
// fifth and is never reached, so at most four records of an answer are tried.
TEST_F(DkimVerify, OnlyTheFirstRecordsOfAnAnswerAreTried)
{
    const std::string signedText = signedMessage();
    const std::string other = "p=" + Keys::published(keys->rsa("other", 1024));
    EXPECT_EQ(verified(signedText, {other, other, other, record}),
              (Outcome{"pass", "Header hash does not match", false}));
    EXPECT_EQ(verified(signedText, {other, other, other, other, record}), failed("fail", "Header hash does not match"));
}

TEST_F(DkimVerify, APrependedSignatureVerifiesWithItsOwnCanonicalizationHereAndWithPythonDkim)
{
    // an h= longer than a line may be, its names joined by " : " as signers do
    std::string names = "from:to:subject";
    // Adds names until the list reaches at least 1100 characters, more than a single 998-character
    // line can hold.
    for (int index = 0; names.size() < 1100; ++index) names += ":x-list-" + std::to_string(index);
    const char *forms[] = {"c=simple/simple", "c=simple/relaxed", "nocanon=1", "c=relaxed/relaxed", "c=relaxed/simple"};
    for (const char *form : forms) {
        // Only forms without "relaxed/" in them, nocanon=1 among them, count as simple header
        // canonicalization here.
        const bool simple = std::string(form).find("relaxed/") == std::string::npos;
        for (bool unfolded : {false, true}) {
            for (bool longList : {false, true}) {
                SCOPED_TRACE(std::string(form) + (unfolded ? " unfolded" : " folded") + (longList ? " long h=" : ""));
                std::vector<std::string> options = {form};
                if (unfolded) options.push_back("unfolded=1");
                if (longList) options.push_back("h=" + names);
                Object peer(signedMessage(options));
                const Value &value = peer.header().get("DKIM-Signature");
                ASSERT_FALSE(value.empty()) << "python3-dkim did not sign";
                Header header(message.data(), message.size());
                const size_t fields = header.size();
                if (simple && unfolded && longList) {
                    // a line of over 998 characters that simple canonicalization does not let fold
                    EXPECT_THROW(header.prepend(DkimHeader(value.data(), value.size())), std::invalid_argument);
                    // A refused prepend leaves the header with its old field count.
                    EXPECT_EQ(header.size(), fields);
                    continue;
                }
                header.prepend(DkimHeader(value.data(), value.size()));
                ASSERT_EQ(header.size(), fields + 1);
                const std::string block = MailTest::written(header);
                // Walks the written block line by line over its CRLFs, and no line may pass 998
                // characters.
                for (size_t start = 0, end; start < block.size(); start = end + 2) {
                    end = block.find("\r\n", start);
                    ASSERT_LE(end - start, 998u) << block.substr(start, 80);
                }
                // Appends the part of message that the header parse did not take, so the written
                // signature sits on the original body.
                const std::string written = block + message.substr(header.consumed());
                EXPECT_EQ(verified(written, {record}), pass());
                // The same written text must also pass the peer's own verifier, which is expected
                // to print exactly "pass".
                const std::string file = keys->folder() + "/prepended.eml";
                std::ofstream(file, std::ios::binary | std::ios::trunc) << written;
                EXPECT_EQ(
                    Support::command(std::string("/usr/bin/python3 ") + DKIM_PEER + " verify '" + record + "' " + file),
                    "pass\n");
            }
        }
    }
}

TEST_F(DkimVerify, ASignatureWhoseHeaderListCannotBeFoldedToALineIsRefusedNotWrittenBroken)
{
    // an h= of many names without white space, longer than a line may be:
    // no fold can be added to it that relaxed canonicalization would not keep
    std::string names = "from:to:subject";
    for (int index = 0; names.size() < 1500; ++index) names += ":x-list-" + std::to_string(index);
    for (const char *form : {"c=relaxed/relaxed", "c=relaxed/simple"}) {
        SCOPED_TRACE(form);
        Object peer(signedMessage({form, "h=" + names, "tight=1", "unfolded=1"}));
        const Value &value = peer.header().get("DKIM-Signature");
        ASSERT_FALSE(value.empty()) << "python3-dkim did not sign";
        // Confirms the signer kept the list as one unbroken run, so that no blank in it can serve
        // as a fold point.
        ASSERT_NE(std::string(value.data(), value.size()).find("h=" + names), std::string::npos);
        Header header(message.data(), message.size());
        const size_t fields = header.size();
        try {
            header.prepend(DkimHeader(value.data(), value.size()));
            FAIL() << "written with a line of " << names.size() << " characters";
        } catch (const std::invalid_argument &error) {
            // The refusal message must mention the 998 limit, and the header keeps its old field
            // count.
            EXPECT_NE(std::string(error.what()).find("998"), std::string::npos) << error.what();
        }
        EXPECT_EQ(header.size(), fields);
    }
}

TEST_F(DkimVerify, LargeSignedFieldsHashedAsTheirFormIsMadeVerifyInBothForms)
{
    // a field of 1 KiB or more is hashed a block of 64 KiB at a time as its
    // canonical form is made, the simple form's closing line end held back:
    // fields below, at and well across the blocks, folded, with runs of
    // blanks that the relaxed form changes, must hash as python3-dkim does
    for (size_t size : {size_t(1100), size_t(65536), size_t(300000)}) {
        std::string large;
        // Repeats "word " with a blank and tab run on every seventh piece and a folded line end on
        // every fiftieth. For example, piece 0 is "word  \t " and piece 49 is "word\r\n\t ".
        for (size_t at = 0; large.size() < size; ++at)
            large += at % 50 == 49 ? "word\r\n\t " : (at % 7 == 0 ? "word  \t " : "word ");
        const std::string text =
            "From: Joe <joe@example.com>\r\nX-Large: " + large + "\r\nSubject: large\r\n\r\nHi.\r\n";
        for (const char *form : {"c=simple/simple", "c=relaxed/relaxed"}) {
            SCOPED_TRACE(std::to_string(size) + " " + form);
            const std::string signedText = peerSigned(*keys, key, text, {form, "h=from:x-large:subject"});
            ASSERT_NE(signedText.find("DKIM-Signature:"), std::string::npos) << "python3-dkim did not sign";
            EXPECT_EQ(verified(signedText, {record}), pass());
            // one byte changed in the middle of the field fails
            std::string changed = signedText;
            // Flips the low bit of the byte size/2 past "X-Large:", which falls inside the field
            // value since the value holds at least size bytes. Only the result is compared, not
            // the reason.
            changed[changed.find("X-Large:") + size / 2] ^= 1;
            EXPECT_EQ(verified(changed, {record}).result, "fail");
        }
    }
}
