#include "../python_reader.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "support/command.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvane::Mime;

namespace {

std::string bodyHash(const std::string &body, bool relaxed)
{
    CanonicalizedBody sink;
    {
        CanonicalizeBody chain(&sink, relaxed);
        chain.append(body.data(), body.size(), false);
    }
    return BodyHash(sink, Algorithm("rsa-sha256")).value();
}

// an RSA key made with the openssl command, removed with its folder
class TemporaryKey
{
private:
    std::string _folder;

public:
    TemporaryKey()
    {
        char pattern[] = "/tmp/dkim-peer-XXXXXX";
        _folder = mkdtemp(pattern);
        Support::command("openssl genrsa -out " + path() + " 2048 2>/dev/null");
    }
    ~TemporaryKey() { Support::command("rm -rf " + _folder); }
    std::string path() const { return _folder + "/key.pem"; }
};

// python3-dkim's body hashes of the bodies, in order, from messages it signed
std::vector<std::string> peerHashes(const char *form, const std::string &key, const std::vector<std::string> &bodies)
{
    std::string line = std::string("/usr/bin/python3 ") + DKIM_PEER + " bodyhash " + form + " " + key;
    for (const auto &body : bodies) line += " " + (body.empty() ? std::string("-") : MailTest::hex(body));
    std::istringstream output(Support::command(line));
    std::vector<std::string> hashes;
    std::string hash;
    while (std::getline(output, hash)) hashes.push_back(hash);
    return hashes;
}

}

TEST(DkimBodyHashPeer, HashesEqualThoseOfPythonDkim)
{
    const std::vector<std::string> bodies = {
        "",
        "\r\n",
        "\r\n\r\n\r\n",
        "Hello\r\n",
        "Hello",
        "trailing blanks  \t\r\nnext line \r\n",
        "tabs\tand  spaces   inside\r\n",
        "blank-line tail\r\n\r\n \r\n\t\r\n",
        " leading space\r\n",
        "a\r\n\r\nb\r\n\r\n",
        " \t \r\n",
        "no line end at all  ",
        "bare\nline\nfeeds\n",
        "bare LF tail\n\n\n",
    };
    TemporaryKey key;
    for (const char *form : {"simple", "relaxed"}) {
        SCOPED_TRACE(form);
        auto expected = peerHashes(form, key.path(), bodies);
        ASSERT_EQ(expected.size(), bodies.size()) << "python3-dkim did not answer";
        for (size_t i = 0; i < bodies.size(); ++i) {
            SCOPED_TRACE(MailTest::hex(bodies[i]));
            EXPECT_EQ(bodyHash(bodies[i], std::string(form) == "relaxed"), expected[i]);
        }
    }
}
