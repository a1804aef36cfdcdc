/*
 * Tests reading and signing of ARC message signatures and seals against a key made by ArcKey. A
 * file-scope Signer loads the key's PEM once and fills ArcSignData for instance 1 of example.org
 * with selector arc. signedText then puts the resulting field on top of the message, so that both
 * an outside verifier (arcPeer) and SignatureStatus can check it. The parsing tests pass raw tag
 * lists with a strict flag and compare the text of what is thrown, as errorOf reports it. From,
 * To, Subject and DKIM-Signature are the signed fields, and Received is left out of the signed
 * list.
 */
#include "mail/arc/arc_signatures.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "arc_rig.h"
#include "mail/arc/signed_fields.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "mail/results/arc_authentication_results.h"
#include "openssl/private_key.h"
#include "openssl/public_key.h"

using namespace Zorvane::Mime;
using MailTest::ArcKey;
using MailTest::errorOf;
using MailTest::Message;

namespace {

// The doubled blank in "Hello  Bob," lets a test change body whitespace and still pass under
// relaxed canonicalization. Received is not among the signed names, so editing it leaves a
// signature valid.
const char *const plainMessage = "From: Alice <alice@example.org>\r\n"
                                 "To: bob@example.net\r\n"
                                 "Subject: the quarterly figures\r\n"
                                 "DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=s; h=from; bh=AAAA; b=BBBB\r\n"
                                 "Received: from mx.example.org\r\n"
                                 "\r\n"
                                 "Hello  Bob,\r\n\r\nthe figures are attached.\r\n";

// a signer for one message with one key
struct Signer
{
    // Parsed once in the constructor and reused by every sign call.
    Zorvane::OpenSSL::PrivateKey key;
    explicit Signer(const ArcKey &file) : key(file.pem().data(), file.pem().size()) {}

    // Only the algorithm and oversigning vary between calls; instance, domain and selector are
    // fixed. data points into message, which must stay alive until the constructor returns.
    ArcMessageSignature sign(const Message &message, bool oversign = false, const char *algorithm = "rsa-sha256")
    {
        ArcSignData data;
        data.header = &message.header;
        data.body = message.body();
        data.bodySize = message.bodySize();
        data.instance = 1;
        data.key = key.key();
        data.domain = "example.org";
        data.selector = "arc";
        data.algorithm = algorithm;
        return ArcMessageSignature(Capabilities::utf8(), data, 0, oversign);
    }
};

// the message with the signature's field added at the top
std::string signedText(const Message &message, const ArcMessageSignature &signature)
{
    // Signs a copy, so message keeps its own header and can be signed again.
    Header header = message.header;
    header.prepend("ARC-Message-Signature", signature);
    return MailTest::written(header) + std::string(message.body(), message.bodySize());
}

// Replaces only the first occurrence; from must occur in text.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

}

// Covers a non-numeric instance, positive and negative values out of int range, and a missing i=
// tag, each under both strict settings.
TEST(ArcSignatureRead, BadInstancesAreRuntimeErrors)
{
    // callers that catch bad input as runtime errors catch these too
    for (const char *value :
         {"i=x; d=example.org", "i=99999999999; d=example.org", "i=-99999999999; d=example.org", "d=example.org"}) {
        SCOPED_TRACE(value);
        std::string text = value;
        for (bool strict : {false, true}) {
            EXPECT_THROW(ArcMessageSignature(text.data(), text.size(), strict), std::runtime_error);
            EXPECT_THROW(ArcSealSignature(text.data(), text.size(), strict), std::runtime_error);
        }
        // The same values, read as an ARC-Authentication-Results value, must fail the same way.
        std::string results = std::string(value) + "; none";
        EXPECT_THROW(ArcAuthenticationResults(results.data(), results.size(), false), std::runtime_error);
    }
}

TEST(ArcSignatureRead, RequiredTagsAndInstance)
{
    // An empty error means nothing was thrown. instance stays 0 whenever the constructor throws.
    struct Case
    {
        bool seal;
        const char *value;
        bool strict;
        const char *error;
        int instance;
    };
    // Strict mode alone rejects a signature without bh=, and a seal without t=. Lenient mode still
    // reads instance 2 from the first.
    const Case cases[] = {
        {false, "i=1; a=rsa-sha256; d=example.org; s=arc; h=from:to; bh=AAAA; b=BBBB", true, "", 1},
        {false, "a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB", true, "map::at", 0},
        {false, "a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB", false, "map::at", 0},
        {false, "i=2; a=rsa-sha256; d=example.org; s=arc; h=from; b=BBBB", true, "header is incomplete", 0},
        {false, "i=2; a=rsa-sha256; d=example.org; s=arc; h=from; b=BBBB", false, "", 2},
        {false, "i=x; a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB", false, "stoi", 0},
        {false, "i=99999999999; a=rsa-sha256; d=example.org; s=arc; h=from; bh=AAAA; b=BBBB", false, "stoi", 0},
        {true, "i=3; a=rsa-sha256; cv=pass; d=example.org; s=arc; t=1700000000; b=BBBB", true, "", 3},
        {true, "i=3; a=rsa-sha256; cv=pass; d=example.org; s=arc; b=BBBB", true, "header is incomplete", 0},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.value);
        std::string text = item.value;
        // Reset for each case, so a throw leaves 0 to compare.
        int instance = 0;
        std::string error = errorOf([&] {
            if (item.seal) instance = ArcSealSignature(text.data(), text.size(), item.strict).instance();
            else instance = ArcMessageSignature(text.data(), text.size(), item.strict).instance();
        });
        EXPECT_EQ(error, item.error);
        EXPECT_EQ(instance, item.instance);
    }
    // Reads the first case again to check the field name and the auid, which is "@" followed by
    // d=.
    std::string text = cases[0].value;
    ArcMessageSignature parsed(text.data(), text.size(), true);
    EXPECT_EQ(std::string(parsed.key().view()), "ARC-Message-Signature");
    EXPECT_EQ(parsed.auid(), "@example.org");
}

TEST(ArcSignatureSign, FieldsBottomUpAndTagOrder)
{
    ArcKey file;
    Signer signer(file);
    Message message(plainMessage);
    ArcMessageSignature signature = signer.sign(message);
    // Signed names come out bottom-up, the reverse of their order in the header.
    EXPECT_EQ(signature.fields().names(), (std::vector<std::string>{"DKIM-Signature", "Subject", "To", "From"}));
    EXPECT_EQ(signature.names(), (std::vector<std::string>{"i", "a", "q", "c", "t", "s", "d", "h", "bh", "b"}));
    EXPECT_EQ(signature.instance(), 1);
    EXPECT_EQ(signature.canonicalization(), "relaxed/relaxed");
    // a 2048-bit signature: 344 characters in pieces of 72, 74, 74, 74 and 50
    std::vector<size_t> pieces;
    // Splits the folded b= value at each space. After the last piece, end equals size and at
    // becomes size+1, which ends the loop. 72+74+74+74+50 = 344 characters of base64 for 256
    // bytes.
    for (size_t at = 0, end; at <= signature.signature().size(); at = end + 1) {
        end = signature.signature().find(' ', at);
        if (end == std::string::npos) end = signature.signature().size();
        pieces.push_back(end - at);
    }
    EXPECT_EQ(pieces, (std::vector<size_t>{72, 74, 74, 74, 50}));
    // A value shorter than one piece comes back unchanged.
    EXPECT_EQ(partial_signature(std::string(10, 'A')), std::string(10, 'A'));
    // Oversigning lists each signed name twice.
    ArcMessageSignature doubled = signer.sign(message, true);
    EXPECT_EQ(doubled.fields().names(), (std::vector<std::string>{"DKIM-Signature", "DKIM-Signature", "Subject",
                                                                  "Subject", "To", "To", "From", "From"}));
    // what is written reads back with the same tags
    std::string text = MailTest::written(signature);
    // A written field, read back strictly, must give the same tags.
    EXPECT_EQ(ArcMessageSignature(text.data(), text.size(), true).tags(), signature.tags());
}

TEST(ArcSignatureSign, RefusesWeakAlgorithmsKeysAndMessagesWithoutFrom)
{
    ArcKey strong;
    Signer signer(strong);
    Message message(plainMessage);
    // Only rsa-sha256 is accepted: sha1 and sha512 both fail, and an empty algorithm has its own
    // error.
    EXPECT_EQ(errorOf([&] { signer.sign(message, false, "rsa-sha1"); }), "unsupported digest algorithm");
    EXPECT_EQ(errorOf([&] { signer.sign(message, false, "rsa-sha512"); }), "unsupported digest algorithm");
    EXPECT_EQ(errorOf([&] { signer.sign(message, false, ""); }), "digest algorithm not set");
    Message noFrom("Received: from a\r\nX-Note: b\r\n\r\nbody\r\n");
    EXPECT_EQ(errorOf([&] { signer.sign(noFrom); }), "signing requires a From field");
    ArcKey weak("rsa:768");
    Signer weakSigner(weak);
    EXPECT_EQ(errorOf([&] { weakSigner.sign(message); }), "signing key has fewer than 1024 bits");
    // an EC key (its public half is enough to be refused before any signing)
    ArcKey ec("ec");
    std::string ecPublic = Support::command("openssl pkey -in " + ec.path() + " -pubout 2>/dev/null");
    Zorvane::OpenSSL::PublicKey ecKey(ecPublic.data(), ecPublic.size());
    EXPECT_EQ(errorOf([&] {
                  ArcSignData data;
                  data.header = &message.header;
                  data.key = ecKey.key();
                  data.domain = "example.org";
                  ArcMessageSignature(Capabilities::utf8(), data, 0, false);
              }),
              "signing key is not an RSA key");
    // 1024 bits is the smallest accepted size, and an empty error means signing succeeded.
    ArcKey smallest("rsa:1024");
    Signer smallestSigner(smallest);
    EXPECT_EQ(errorOf([&] { smallestSigner.sign(message); }), "");
}

// An outside verifier is given the public key record. A changed letter in a signed field or the
// body fails, whitespace changes pass under relaxed canonicalization, and an edited unsigned field
// passes.
TEST(ArcSignatureSign, PythonDkimVerifiesAndSeesChanges)
{
    ArcKey file;
    Signer signer(file);
    Message message(plainMessage);
    std::string text = signedText(message, signer.sign(message));
    struct Case
    {
        const char *name;
        std::string message;
        const char *expected;
    };
    const Case cases[] = {
        {"as signed", text, "pass"},
        {"subject letter", replaced(text, "quarterly figures", "quarterly figurez"), "fail"},
        {"from letter", replaced(text, "alice@example.org", "alicf@example.org"), "fail"},
        {"body letter", replaced(text, "attached", "attachEd"), "fail"},
        {"subject blanks", replaced(text, "Subject: the quarterly figures", "Subject:   the  quarterly\r\n\tfigures "),
         "pass"},
        {"body blanks", replaced(text, "Hello  Bob,", "Hello \t Bob, "), "pass"},
        {"unsigned field", replaced(text, "from mx.example.org", "from mx.example.net"), "pass"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        // "ams" mode takes the record single-quoted on the command line.
        EXPECT_EQ(MailTest::arcPeer("ams '" + file.record() + "'", item.message), item.expected);
    }
}

// The same kinds of edits, checked by SignatureStatus with the public key that openssl takes from
// the key file.
TEST(ArcSignatureSign, OurVerifierChecksWhatItSigns)
{
    ArcKey file;
    Signer signer(file);
    Message message(plainMessage);
    std::string text = signedText(message, signer.sign(message));
    std::string pem = Support::command("openssl pkey -in " + file.path() + " -pubout 2>/dev/null");
    Zorvane::OpenSSL::PublicKey key(pem.data(), pem.size());
    struct Case
    {
        const char *name;
        std::string message;
        const char *result;
        const char *reason;
    };
    const Case cases[] = {
        {"as signed", text, Status::pass, nullptr},
        {"subject letter", replaced(text, "quarterly figures", "quarterly figurez"), Status::fail,
         "Header hash does not match"},
        {"to letter", replaced(text, "bob@example.net", "bob@example.com"), Status::fail, "Header hash does not match"},
        {"subject blanks", replaced(text, "Subject: the quarterly figures", "Subject:   the  quarterly\r\n\tfigures "),
         Status::pass, nullptr},
        {"body letter", replaced(text, "attached", "attachEd"), Status::fail, "Body hash does not match"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        Object object(item.message);
        // The prepended field, looked up in the edited message.
        const Value &value = object.header().get("ARC-Message-Signature");
        ArcMessageSignature parsed(value.data(), value.size(), true);
        SignatureStatus status;
        EXPECT_EQ(status.initialize(object, parsed, key, false), item.result);
        // A reason is checked only for the failing cases.
        if (item.reason) {
            EXPECT_STREQ(status.reason(), item.reason);
        }
    }
}
