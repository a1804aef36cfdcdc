/*
 * Tests how SigningKey loads a private key from a file and keeps its id. No id and no file gives
 * an empty key, and PEM blocks and bare base64 bodies load. Broken files, and ids that cannot sit
 * in a quoted header value, are refused by throwing. A loaded key is checked by signing text with
 * it through the OpenSSL wrappers and verifying the result with the test key pair.
 */
#include "vestrel/signing_key.h"

#include <gtest/gtest.h>

#include "openssl/base64.h"
#include "openssl/signature.h"
#include "signing_keys.h"
#include "support/fixtures/thrown.h"

namespace {

// the base64 signature of the data made with the key
std::string sign(const SigningKey &key, const std::string &data)
{
    // Signs the bytes with SHA-256 and the key's private key, then encodes the result as base64,
    // the form keys.verifies takes.
    Zorvane::OpenSSL::Signature signature(key.key(), data.data(), data.size(), "sha256");
    return Zorvane::OpenSSL::Base64::encode(signature.data(), signature.size(), false);
}

}

TEST(SigningKey, WithoutIdAndFileHoldsNoKey)
{
    SigningKey key("", "");
    EXPECT_FALSE(key.present());
    EXPECT_EQ(key.key(), nullptr);
    EXPECT_EQ(key.id(), "");
}

TEST(SigningKey, PemAndBareBodyLoad)
{
    const SigningKeys &keys = signingKeys();
    std::string body = keys.body();
    std::string wrapped;
    // Splits the body into lines of at most 76 characters, each followed by CR LF, the last one
    // included.
    for (size_t i = 0; i < body.size(); i += 76) wrapped += body.substr(i, 76) + "\r\n";
    struct Case
    {
        const char *name;
        std::string content;
    };
    const Case cases[] = {
        {"PEM block", keys.pem},
        {"bare body on one line", body},
        {"bare body in lines of 76 with CR LF", wrapped},
        {"bare body between blanks", "\n  " + body + " \t\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SigningKey key("key-1", keys.file("loaded.key", c.content));
        ASSERT_TRUE(key.present());
        EXPECT_EQ(key.id(), "key-1");
        // The same text verifies with the public key, and a different text with that signature
        // does not, so the loaded key is the test key.
        EXPECT_TRUE(keys.verifies("signed text", sign(key, "signed text")));
        EXPECT_FALSE(keys.verifies("other text", sign(key, "signed text")));
    }
}

TEST(SigningKey, KeyWithoutIdLoads)
{
    SigningKey key("", signingKeys().pemFile);
    EXPECT_TRUE(key.present());
    EXPECT_EQ(key.id(), "");
}

TEST(SigningKey, BrokenKeysAreRefused)
{
    const SigningKeys &keys = signingKeys();
    // n = 3233 is not the product of p = 61 and q = 59: the key parses but fails the RSA check
    std::string conf = keys.file("inconsistent.conf", "asn1=SEQUENCE:rsa\n[rsa]\nversion=INTEGER:0\nn=INTEGER:3233\n"
                                                      "e=INTEGER:17\nd=INTEGER:2753\np=INTEGER:61\nq=INTEGER:59\n"
                                                      "dp=INTEGER:53\ndq=INTEGER:49\nqinv=INTEGER:38\n");
    std::string der = keys.ca.directory() + "/inconsistent.der";
    // asn1parse builds the DER encoding of the numbers above and writes it to inconsistent.der in
    // keys.ca.directory().
    SigningKeys::run("openssl asn1parse -genconf '" + conf + "' -out '" + der + "'");
    std::string derText = Support::readFile(der);
    // The DER bytes go into the key file as base64, the bare-body form the loading test shows is
    // accepted.
    std::string inconsistent = Zorvane::OpenSSL::Base64::encode(derText.data(), derText.size(), true);

    struct Case
    {
        const char *name;
        std::string id;
        std::string file;
        const char *expected; // null: OpenSSL's own text, whatever it is
    };
    const Case cases[] = {
        {"missing file", "key-1", keys.ca.directory() + "/absent.key", nullptr},
        {"id without key file", "key-1", "", nullptr},
        {"words instead of a key", "key-1", keys.file("words.key", "this is no key at all\n"), nullptr},
        {"truncated PEM", "key-1", keys.file("truncated.key", keys.pem.substr(0, keys.pem.size() / 2)), nullptr},
        {"public key", "key-1", keys.publicFile, nullptr},
        {"inconsistent RSA numbers", "key-1", keys.file("inconsistent.key", inconsistent), "Invalid RSA private key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error = Support::thrownText([&] { SigningKey key(c.id, c.file); });
        // Only the inconsistent numbers have a fixed message. The other cases just need some
        // non-empty message, since thrownText returns "no error" when nothing is thrown.
        if (c.expected) EXPECT_EQ(error, c.expected);
        else {
            EXPECT_NE(error, "no error");
            EXPECT_NE(error, "");
        }
    }
}

TEST(SigningKey, IdsThatWouldBreakTheHeaderAreRefused)
{
    struct Case
    {
        std::string id;
        bool accepted;
    };
    const Case cases[] = {
        {"key-1", true},
        {"https://example.com/keys#main", true},
        {"a \"quoted\" id", false},
        {"back\\slash", false},
        {"carriage\rreturn", false},
        {"line\nfeed", false},
        // refused before the file is read: no key of any id needs one
        {"\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        std::string error = Support::thrownText([&] { SigningKey key(c.id, signingKeys().pemFile); });
        // Quote, backslash, CR and LF are each refused with the same message, while plain ids and
        // URLs with '#' are accepted.
        EXPECT_EQ(error, c.accepted ? "no error" : "Invalid key id");
    }
}
