/*
 * Checks that the body hashes made by CanonicalizeBody, CanonicalizedBody and BodyHash equal those
 * python3-dkim reports for the same bodies, in both the simple and relaxed forms. bodyHash runs
 * one body through the canonicalizing chain into a sink and hashes the sink with the rsa-sha256
 * algorithm. peerHashes runs the DKIM_PEER script once per form, passing a generated key and every
 * body hex-encoded, and reads back one hash per output line. The test pairs the two lists by
 * index, and one relaxed body is checked against a rewritten body instead of the peer.
 */
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../python_reader.h"
#include "dkim_rig.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "support/fixtures/command.h"

using namespace Zorvane::Mime;

namespace {

// The braces end the chain's lifetime before BodyHash reads the sink, so the hash is taken only
// after the chain is gone.
std::string bodyHash(const std::string &body, bool relaxed)
{
    CanonicalizedBody sink;
    {
        CanonicalizeBody chain(&sink, relaxed);
        chain.append(body.data(), body.size(), false);
    }
    return BodyHash(sink, Algorithm("rsa-sha256")).value();
}

// python3-dkim's body hashes of the bodies, in order, from messages it signed
std::vector<std::string> peerHashes(const char *form, const std::string &key, const std::vector<std::string> &bodies)
{
    // An empty body is sent as "-" because its hex text would be empty and would leave no argument
    // on the command line, shifting every later body's position.
    std::string line = std::string("/usr/bin/python3 ") + DKIM_PEER + " bodyhash " + form + " " + key;
    // appended in two steps: g++ 12 warns falsely (-Wrestrict) on " " + text in release builds
    for (const auto &body : bodies) line.append(1, ' ').append(body.empty() ? std::string("-") : MailTest::hex(body));
    // One hash per output line, in the order of the bodies. A peer that fails gives fewer lines,
    // which the size assertion below reports.
    std::istringstream output(Support::command(line));
    std::vector<std::string> hashes;
    std::string hash;
    while (std::getline(output, hash)) hashes.push_back(hash);
    return hashes;
}

}

TEST(DkimBodyHashPeer, HashesEqualThoseOfPythonDkim)
{
    const std::string finalBlanks = "no line end at all  ";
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
        finalBlanks,
        "bare\nline\nfeeds\n",
        "bare LF tail\n\n\n",
    };
    // The 2048-bit key under selector "peer" goes to the peer, which signs messages with it and
    // reports their body hashes.
    DkimTest::Keys keys;
    const std::string key = keys.rsa("peer", 2048);
    for (const char *form : {"simple", "relaxed"}) {
        SCOPED_TRACE(form);
        auto expected = peerHashes(form, key, bodies);
        ASSERT_EQ(expected.size(), bodies.size()) << "python3-dkim did not answer";
        const bool relaxed = std::string(form) == "relaxed";
        for (size_t i = 0; i < bodies.size(); ++i) {
            SCOPED_TRACE(MailTest::hex(bodies[i]));
            // This body has trailing blanks and no final line end, so the peer's relaxed hash is
            // expected to differ. Ours must instead equal the hash of the same text without the
            // blanks plus CRLF.
            if (relaxed && bodies[i] == finalBlanks) {
                // python3-dkim keeps one space before the line end it adds; the white space goes here
                EXPECT_NE(bodyHash(bodies[i], true), expected[i]);
                EXPECT_EQ(bodyHash(bodies[i], true), bodyHash("no line end at all\r\n", true));
                continue;
            }
            EXPECT_EQ(bodyHash(bodies[i], relaxed), expected[i]);
        }
    }
}
