#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "openssl/base64.h"
#include "openssl/certificate.h"
#include "openssl/digest.h"
#include "openssl/exception.h"
#include "openssl/functions.h"
#include "openssl/key.h"
#include "openssl/pem_reader.h"
#include "openssl/private_key.h"
#include "openssl/public_key.h"
#include "openssl/rsa.h"
#include "openssl/signature.h"
#include "support/fixtures/files.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/test_ca.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::OpenSSL;
using Support::hexDigits;

namespace {

/** the base64 body of a PEM block, without its lines */
std::string body(const std::string &pem)
{
    std::string result;
    size_t start = pem.find('\n') + 1, end = pem.find("-----END");
    for (size_t i = start; i < end; ++i)
        if (pem[i] != '\n') result += pem[i];
    return result;
}

struct Keys
{
    Support::TestCa ca;
    std::string keyFile = ca.makeKey("signer");
    std::string pem = Support::readFile(keyFile);
    std::string publicFile = ca.directory() + "/signer.pub";
    // a certificate whose key a verifier takes from OpenSSL
    Support::TestCa::Issued verifier = ca.issue("verifier", {"verifier.example.com", "", "", "", ""});
    std::string verifierPem = Support::readFile(verifier.key);

    Keys()
    {
        std::string command = "openssl rsa -in '" + keyFile + "' -pubout -out '" + publicFile + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("no public key");
    }
};

Keys &keys()
{
    static Keys keys;
    return keys;
}

bool opensslVerifies(const Signature &signature, const std::string &data)
{
    std::string dir = keys().ca.directory();
    Support::writeFile(dir + "/data.txt", data);
    Support::writeFile(dir + "/data.sig", std::string(signature.data(), signature.size()));
    std::string command = "openssl dgst -sha256 -verify '" + keys().publicFile + "' -signature '" + dir +
                          "/data.sig' '" + dir + "/data.txt' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}

TEST(Exception, TextsOfCodes)
{
    EXPECT_STREQ(Exception(0ul).what(), "Unknown error code");
    EXPECT_STREQ(Exception("own text").what(), "own text");
}

TEST(PrivateKey, FromPemAndBareBodySignsWhatOpensslVerifies)
{
    std::string bare = body(keys().pem);
    std::string crlf;
    for (size_t i = 0; i < bare.size(); i += 76) crlf += bare.substr(i, 76) + "\r\n";
    struct Case
    {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"PEM", keys().pem},
        {"one line", bare},
        {"76 columns with CR LF", crlf},
        {"surrounded by spaces", "  " + bare + " \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateKey key(c.text.data(), c.text.size());
        Signature signature(key.key(), "abc", 3, "sha256");
        EXPECT_EQ(signature.size(), 256u);
        EXPECT_TRUE(opensslVerifies(signature, "abc"));
        EXPECT_FALSE(opensslVerifies(signature, "abd"));
    }
}

TEST(PrivateKey, BareBodyIsRebuiltInLinesOf64)
{
    std::string rebuilt = PemReader::rebuild("  abc\n", 6, "RSA PRIVATE KEY");
    EXPECT_EQ(rebuilt, "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\n");
    std::string exact(64, 'A');
    EXPECT_EQ(PemReader::rebuild(exact.data(), exact.size(), "X"),
              "-----BEGIN X-----\n" + exact + "\n-----END X-----\n");
    EXPECT_EQ(PemReader::rebuild("", 0, "X"), "-----BEGIN X-----\n-----END X-----\n");
}

TEST(PrivateKey, RefusedTexts)
{
    std::string garbage = "this is no key at all";
    std::string error = Support::thrownText([&] { PrivateKey(garbage.data(), garbage.size()); });
    EXPECT_NE(error, "no error");
    EXPECT_NE(error, "Unknown error code");

    // an encrypted key must fail at once instead of prompting for a password
    std::string encrypted = keys().ca.directory() + "/encrypted.key";
    std::string command = "openssl rsa -in '" + keys().keyFile + "' -aes256 -traditional -passout pass:secret -out '" +
                          encrypted + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string text = Support::readFile(encrypted);
    EXPECT_EQ(Support::thrownText([&] { PrivateKey(text.data(), text.size()); }),
              "encrypted key: no password available");
    EXPECT_EQ(Support::thrownText([&] { Rsa(text.data(), text.size()); }), "encrypted key: no password available");
}

TEST(PublicKey, FromPemAndBareBody)
{
    std::string pem = Support::readFile(keys().publicFile);
    PublicKey fromPem(pem.data(), pem.size());
    std::string bare = body(pem);
    PublicKey fromBody(bare.data(), bare.size());
    EXPECT_NE(fromPem.key(), nullptr);
    EXPECT_NE(fromBody.key(), nullptr);
    Key shared(fromPem.key());
    EXPECT_EQ(shared.key(), fromPem.key());
    std::string garbage = "@@@";
    EXPECT_THROW(PublicKey(garbage.data(), garbage.size()), Exception);
}

TEST(Key, NullKeysAreRefused)
{
    auto refused = [](const std::function<void()> &call) {
        try {
            call();
            return std::string("no error");
        } catch (const std::invalid_argument &error) {
            return std::string(error.what());
        }
    };
    EXPECT_EQ(refused([] { Key key(nullptr); }), "nullptr is not allowed");
    EXPECT_EQ(refused([] { PublicKey key(static_cast<EVP_PKEY *>(nullptr)); }), "nullptr is not allowed");
    EXPECT_EQ(refused([] { Signature signature(nullptr, "abc", 3, "sha256"); }), "nullptr is not allowed");
    EXPECT_EQ(refused([] { Signature signature(nullptr, "sha256", std::string(256, 'x')); }), "nullptr is not allowed");
}

TEST(PublicKey, TakesOverAKeyOpenSSLReturned)
{
    Certificate certificate(keys().verifier.certificate.c_str());
    // X509_get_pubkey hands over a reference: the sanitizer reports it if it is not freed
    PublicKey key(X509_get_pubkey(certificate.certificate()));
    ASSERT_NE(key.key(), nullptr);
    PrivateKey owner(keys().verifierPem.data(), keys().verifierPem.size());
    Signature made(owner.key(), "abc", 3, "sha256");
    EXPECT_TRUE(Signature(key.key(), "sha256", made.bytes()).verify("abc", 3));
}

TEST(Signature, VerifiesWhatTheKeySignedAndNothingElse)
{
    Certificate certificate(keys().verifier.certificate.c_str());
    PublicKey key(X509_get_pubkey(certificate.certificate()));
    PrivateKey owner(keys().verifierPem.data(), keys().verifierPem.size());
    PrivateKey stranger(keys().pem.data(), keys().pem.size());
    std::string pem = Support::readFile(keys().publicFile);
    PublicKey strangerPublic(pem.data(), pem.size());
    const std::string data = "(request-target): post /hook\nhost: example.com";

    for (const char *algorithm : {"sha1", "sha256", "sha512"}) {
        SCOPED_TRACE(algorithm);
        Signature made(owner.key(), data.data(), data.size(), algorithm);
        std::string flipped = made.bytes();
        flipped[flipped.size() / 2] ^= 0x01;
        std::string changed = data;
        changed.back() ^= 0x20;
        const char *other = std::string(algorithm) == "sha256" ? "sha512" : "sha256";

        struct Case
        {
            const char *name;
            EVP_PKEY *key;
            const char *algorithm;
            std::string bytes;
            std::string data;
            bool valid;
        };
        const Case cases[] = {
            {"round trip", key.key(), algorithm, made.bytes(), data, true},
            {"with the private key", owner.key(), algorithm, made.bytes(), data, true},
            {"flipped byte", key.key(), algorithm, flipped, data, false},
            {"changed data", key.key(), algorithm, made.bytes(), changed, false},
            {"cut bytes", key.key(), algorithm, made.bytes().substr(1), data, false},
            {"no bytes", key.key(), algorithm, "", data, false},
            {"other digest", key.key(), other, made.bytes(), data, false},
            {"wrong private key", stranger.key(), algorithm, made.bytes(), data, false},
            {"wrong public key", strangerPublic.key(), algorithm, made.bytes(), data, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            Signature check(c.key, c.algorithm, c.bytes);
            EXPECT_EQ(check.verify(c.data.data(), c.data.size()), c.valid);
            EXPECT_EQ(check.bytes(), c.bytes);
            // a check that fails leaves nothing behind for a later error text
            EXPECT_EQ(ERR_get_error(), 0ul);
        }
        EXPECT_TRUE(made.verify(data.data(), data.size()));
    }
    EXPECT_EQ(Support::thrownText([&] { Signature(key.key(), "no-such-digest", "x"); }), "unknown digest");
}

TEST(Digest, KnownValues)
{
    struct Case
    {
        const char *algorithm, *data;
        uint32_t size;
        const char *hex;
    };
    const Case cases[] = {
        {"sha1", "abc", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha256", "abc", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sha512", "abc", 64,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"sha256", "", 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algorithm);
        Digest digest(c.data, strlen(c.data), c.algorithm);
        EXPECT_EQ(digest.size(), c.size);
        EXPECT_EQ(hexDigits(digest.data(), digest.size()), c.hex);
    }
    EXPECT_EQ(Support::thrownText([] { Digest("abc", 3, "no-such-digest"); }), "unknown digest");
    PrivateKey key(keys().pem.data(), keys().pem.size());
    EXPECT_EQ(Support::thrownText([&] { Signature(key.key(), "abc", 3, "no-such-digest"); }), "unknown digest");
}

TEST(Base64, LinesAndFill)
{
    struct Case
    {
        std::string data;
        bool newlines;
        std::string expected;
    };
    const Case cases[] = {
        {"", true, ""},
        {"", false, ""},
        {"f", false, "Zg=="},
        {"fo", false, "Zm8="},
        {"foo", true, "Zm9v\n"},
        {std::string(48, '\xff'), true, std::string(64, '/') + "\n"},
        {std::string(49, '\xff'), true, std::string(64, '/') + "\n/w==\n"},
        {std::string(49, '\xff'), false, std::string(64, '/') + "/w=="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Base64::encode(c.data.data(), c.data.size(), c.newlines), c.expected);
    }
}
