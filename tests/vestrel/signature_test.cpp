/*
 * Tests the request-signing pieces. Digest hashes a body into a "sha-256=" base64 value, and Nonce
 * gives fresh hex strings. Signature gathers header name and value pairs into a signing string and
 * a header list, then signs that string with a SigningKey into a header value. The tests feed a
 * digest and a nonce into a Signature and check the RSA result against the test key pair from
 * signingKeys().
 */
#include "vestrel/signature.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "signing_keys.h"
#include "support/fixtures/thrown.h"
#include "vestrel/digest.h"
#include "vestrel/nonce.h"

TEST(Digest, Sha256OfTheBodyInBase64)
{
    struct Case
    {
        std::string body;
        const char *expected;
    };
    const Case cases[] = {
        {"", "sha-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
        {"abc", "sha-256=ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
        // a body long enough that base64 with line breaks would have broken it
        {std::string(1000, 'x'), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.substr(0, 10));
        Digest digest(c.body.data(), c.body.size());
        if (c.expected) {
            EXPECT_EQ(digest.value(), c.expected);
        }
        // A SHA-256 hash is 32 bytes. Base64 turns them into 11 groups of 4 characters, 44 in all,
        // after the 8 characters of the "sha-256=" prefix, whatever the body's length.
        EXPECT_EQ(digest.value().size(), 8u + 44u);
        EXPECT_EQ(digest.value().find('\n'), std::string::npos);
        // A second digest of the same bytes must give the same value: the value depends on the
        // body alone.
        EXPECT_EQ(Digest(c.body.data(), c.body.size()).value(), digest.value());
    }
}

namespace {

bool lowerHex(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool base64(const std::string &text)
{
    // For an empty or all-'=' text, find_last_not_of gives npos and npos + 1 wraps to 0, so end is
    // 0.
    size_t end = text.find_last_not_of('=') + 1;
    // At most two trailing '=' are allowed, and only letters, digits, '+' and '/' before them.
    return text.size() - end <= 2 && std::all_of(text.begin(), text.begin() + end, [](char c) {
               return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
           });
}

}

TEST(Nonce, FortyLowerCaseHexDigitsFreshEachTime)
{
    Nonce first, second;
    EXPECT_EQ(first.value().size(), 40u);
    EXPECT_TRUE(lowerHex(first.value())) << first.value();
    EXPECT_TRUE(lowerHex(second.value())) << second.value();
    EXPECT_NE(first.value(), second.value());
}

TEST(Signature, SigningStringAndHeaderList)
{
    // An empty key is enough here: only text() and headers() are checked, and nothing is signed.
    SigningKey key("", "");
    Signature signature(key);
    std::string target = "post /hook?x=1";
    signature.add("(request-target)", target);
    signature.add("Host", "example.com");
    signature.add(std::string("X-Trace"), std::string("one"));
    signature.add("x-trace", "two");
    signature.add("Content-Type", "");
    // Names are lower-cased, and a repeated name keeps one line per add in call order. An empty
    // value still gets its line, and lines are joined by newlines with none after the last.
    EXPECT_EQ(signature.text(), "(request-target): post /hook?x=1\n"
                                "host: example.com\n"
                                "x-trace: one\n"
                                "x-trace: two\n"
                                "content-type: ");
    // The names are separated by spaces, in the same order and case as the signing string,
    // duplicates included.
    EXPECT_EQ(signature.headers(), "(request-target) host x-trace x-trace content-type");
}

TEST(Signature, FixedRequestVerifiesWithOpenssl)
{
    const SigningKeys &keys = signingKeys();
    SigningKey key("https://sender.example/key#1", keys.pemFile);
    std::string body = "a=x+y&b=%c3%a9";
    Digest digest(body.data(), body.size());
    Nonce nonce;

    Signature signature(key);
    signature.add("(request-target)", std::string("post /hook"));
    signature.add("Host", "hooks.example.com");
    signature.add("Date", "Sun, 13 Dec 2026 00:22:37 GMT");
    signature.add("Content-length", std::to_string(body.size()));
    signature.add("Content-type", "application/x-www-form-urlencoded");
    signature.add("Digest", digest.value());
    signature.add("X-nonce", nonce.value());
    // A second Host is appended after the others rather than replacing the first, as both the
    // expected text and the header list show.
    signature.add("Host", "second.example.com");

    std::string expected = "(request-target): post /hook\n"
                           "host: hooks.example.com\n"
                           "date: Sun, 13 Dec 2026 00:22:37 GMT\n"
                           "content-length: 14\n"
                           "content-type: application/x-www-form-urlencoded\n"
                           "digest: " +
                           digest.value() + "\nx-nonce: " + nonce.value() + "\nhost: second.example.com";
    EXPECT_EQ(signature.text(), expected);

    // The value holds keyId, algorithm, headers and signature, each quoted and joined by commas
    // with no spaces.
    std::string value = signature.value();
    const std::string start = "keyId=\"https://sender.example/key#1\",algorithm=\"rsa-sha256\","
                              "headers=\"(request-target) host date content-length content-type digest x-nonce host\","
                              "signature=\"";
    ASSERT_EQ(value.substr(0, start.size()), start);
    ASSERT_EQ(value.back(), '"');
    std::string bytes = value.substr(start.size(), value.size() - start.size() - 1);
    EXPECT_EQ(bytes.size(), 344u); // 256 signature bytes of a 2048-bit key
    EXPECT_TRUE(base64(bytes)) << bytes;
    // Verifying with the test public key shows that the signed bytes are exactly the signing
    // string; one extra space makes verification fail.
    EXPECT_TRUE(keys.verifies(expected, bytes));
    EXPECT_FALSE(keys.verifies(expected + " ", bytes));
}

TEST(Signature, SameBodyOtherNonceOtherSignature)
{
    SigningKey key("key-1", signingKeys().pemFile);
    std::string body = "{}";
    std::string values[2], digests[2];
    for (int i = 0; i < 2; ++i) {
        Digest digest(body.data(), body.size());
        Nonce nonce;
        Signature signature(key);
        signature.add("Digest", digest.value());
        signature.add("X-nonce", nonce.value());
        digests[i] = digest.value();
        values[i] = signature.value();
    }
    EXPECT_EQ(digests[0], digests[1]);
    // The same body gives the same digest, but the nonce is part of the signing string, so the two
    // signatures differ.
    EXPECT_NE(values[0], values[1]);
}

TEST(Signature, KeyWithoutPrivateKeyCannotSign)
{
    SigningKey key("", "");
    Signature signature(key);
    signature.add("Host", "example.com");
    // value() has to throw for a key with no private key; thrownText gives "no error" only when
    // nothing was thrown.
    EXPECT_NE(Support::thrownText([&] { signature.value(); }), "no error");
}
