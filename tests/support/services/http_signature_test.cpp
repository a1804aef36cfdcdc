#include "support/services/http_signature.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/command.h"
#include "support/fixtures/files.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/socket_rig.h"
#include "support/rigs/webhook_client.h"
#include "support/services/webhook_peer.h"

using Support::WebhookPeer;
using Support::WebhookRequest;

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

/** keys made once for the program: the signer's, and another one */
struct Keys
{
    Support::TestCa ca{"Signing Keys"};
    std::string signer = ca.makeKey("signer");
    std::string stranger = ca.makeKey("stranger");
};

Keys &keys()
{
    static Keys made;
    return made;
}

std::string digestOf(const std::string &body)
{
    Support::TempFile file(body);
    std::string digest = Support::command("openssl dgst -sha256 -binary " + file.path + " | openssl base64 -A");
    return "sha-256=" + digest;
}

/**
 *  A request signed as the openssl command line signs it: the signing
 *  string of the header lines (the request target first), RSA-SHA256,
 *  base64; then sent to the peer and returned as the peer recorded it.
 */
WebhookRequest signedRequest(WebhookPeer &peer, const std::string &body, const Lines &headers,
                             const std::string &key = keys().signer)
{
    std::string target = "/hook";
    std::string signing = "(request-target): post " + target, list = "(request-target)";
    std::string head = "POST " + target + " HTTP/1.1\r\n";
    for (const auto &[name, value] : headers) {
        std::string lower = name;
        for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        signing += "\n" + lower + ": " + value;
        list += " " + lower;
        head += name + ": " + value + "\r\n";
    }
    Support::TempFile text(signing);
    std::string signature =
        Support::command("openssl dgst -sha256 -sign " + key + " " + text.path + " | openssl base64 -A");
    head += "Signature: keyId=\"hook-key\",algorithm=\"rsa-sha256\",headers=\"" + list + "\",signature=\"" + signature +
            "\"\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Support::WebhookClient client(peer);
    sendAll(client.fd, head + body);
    readHead(client.fd);
    auto requests = peer.requests();
    peer.clear();
    return requests.empty() ? WebhookRequest{} : requests.back();
}

}

TEST(HttpSignature, ARequestSignedByTheOpensslCommandVerifies)
{
    WebhookPeer peer;
    std::string body = "a=x+y&b=%c3%a9";
    Lines headers = {{"Host", "127.0.0.2"},
                     {"Date", "Sun, 13 Dec 2026 00:00:00 GMT"},
                     {"Content-length", std::to_string(body.size())},
                     {"Content-type", "application/x-www-form-urlencoded"},
                     {"Digest", digestOf(body)},
                     {"X-nonce", std::string(40, 'a')},
                     {"X-Trace", "one"},
                     {"x-trace", "two"}};
    auto request = signedRequest(peer, body, headers);
    auto check = Support::checkSignature(request, Support::publicKeyOf(keys().signer));
    EXPECT_TRUE(check.valid()) << check.problem;
    EXPECT_EQ(check.problem, "");
    EXPECT_EQ(check.keyId, "hook-key");
    EXPECT_EQ(check.algorithm, "rsa-sha256");
    EXPECT_EQ(check.headers, (std::vector<std::string>{"(request-target)", "host", "date", "content-length",
                                                       "content-type", "digest", "x-nonce", "x-trace", "x-trace"}));
    EXPECT_EQ(check.signingString.substr(0, 40), "(request-target): post /hook\nhost: 127.0");
    EXPECT_EQ(check.signingString.substr(check.signingString.size() - 26), "\nx-trace: one\nx-trace: two");
}

TEST(HttpSignature, AnEmptyBodyHasTheDigestOfNothing)
{
    WebhookPeer peer;
    Lines headers = {{"Host", "h"}, {"Digest", "sha-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}};
    auto check = Support::checkSignature(signedRequest(peer, "", headers), Support::publicKeyOf(keys().signer));
    EXPECT_TRUE(check.valid()) << check.problem;
}

TEST(HttpSignature, EveryChangeIsFound)
{
    WebhookPeer peer;
    std::string publicKey = Support::publicKeyOf(keys().signer);
    std::string body = "payload";
    Lines good = {{"Host", "h"}, {"Digest", digestOf(body)}, {"X-nonce", "1"}};

    // the body changed on the way: the digest no longer matches, the signature still does
    auto request = signedRequest(peer, body, good);
    request.body = "payloaD";
    auto check = Support::checkSignature(request, publicKey);
    EXPECT_FALSE(check.digest);
    EXPECT_TRUE(check.signature);
    EXPECT_NE(check.problem.find("Digest is not sha-256="), std::string::npos) << check.problem;

    // a signed header changed: the signature fails
    request = signedRequest(peer, body, good);
    for (auto &[name, value] : request.headers)
        if (name == "X-nonce") value = "2";
    auto at = request.head.find("X-nonce: 1");
    request.head.replace(at, 10, "X-nonce: 2");
    check = Support::checkSignature(request, publicKey);
    EXPECT_TRUE(check.digest);
    EXPECT_FALSE(check.signature);
    EXPECT_EQ(check.problem, "the signature does not verify");

    // signed with another key
    check = Support::checkSignature(signedRequest(peer, body, good, keys().stranger), publicKey);
    EXPECT_FALSE(check.signature);

    // a listed header that was not sent
    request = signedRequest(peer, body, good);
    at = request.head.find("X-nonce: 1\r\n");
    request.head.erase(at, 12);
    check = Support::checkSignature(request, publicKey);
    EXPECT_FALSE(check.signature);
    EXPECT_NE(check.problem.find("signed header x-nonce is not in the request"), std::string::npos) << check.problem;
}

TEST(HttpSignature, MissingOrMalformedHeadersFailWithoutThrowing)
{
    std::string publicKey = Support::publicKeyOf(keys().signer);
    struct Case
    {
        const char *signature;
        const char *problem;
    };
    const Case cases[] = {
        {nullptr, "no Digest header; no Signature header"},
        {"keyId=\"k\",algorithm=\"rsa-sha256\",headers=\"host\",signature=\"AAAA", "malformed Signature header"},
        {"keyId=\"k\",algorithm=\"hmac-sha256\",headers=\"host\",signature=\"AAAA\"", "algorithm is not rsa-sha256"},
        {"keyId=\"k\",algorithm=\"rsa-sha256\",headers=\"host\",signature=\"AAAA\"", "the signature does not verify"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.problem);
        WebhookRequest request;
        request.method = "POST";
        request.target = "/";
        request.head = "POST / HTTP/1.1\r\nHost: h\r\n";
        request.headers = {{"Host", "h"}};
        if (c.signature) {
            request.headers.emplace_back("Signature", c.signature);
            request.headers.emplace_back("Digest", "sha-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
        }
        auto check = Support::checkSignature(request, publicKey);
        EXPECT_FALSE(check.signature);
        EXPECT_EQ(check.problem, c.problem);
    }
    WebhookRequest request;
    request.headers = {{"Signature", "keyId=\"k\",algorithm=\"rsa-sha256\",headers=\"host\",signature=\"AAAA\""}};
    request.head = "POST / HTTP/1.1\r\nHost: h\r\n";
    auto check = Support::checkSignature(request, "not a key");
    EXPECT_FALSE(check.valid());
    EXPECT_NE(check.problem, "");
}
