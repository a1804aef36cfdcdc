// The Authentication-Results field that the DKIM statuses of a message make
// stays small whatever the message lists: one result per signature checked,
// one result that counts the rest, header.b no longer than it takes to tell
// the signatures apart, and every line within 998 characters.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../written.h"
#include "authres_reader.h"
#include "header_b_values.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/header.h"
#include "mail/header/object.h"
#include "mail/results/authentication_results.h"
#include "mail/results/signature_prefixes.h"
#include "resolver/records/dkim_record.h"

using namespace Zorvane::Mime;
using MailTest::lookAlike;
using MailTest::prefixes;
using MailTest::written;

namespace {

/** the longest line of a field, its line ends not counted */
size_t longestLine(const std::string &field)
{
    size_t most = 0;
    for (size_t start = 0, end; start < field.size(); start = end + 2) {
        end = field.find("\r\n", start);
        if (end == std::string::npos) end = field.size();
        most = std::max(most, end - start);
    }
    return most;
}

}

TEST(DkimResultsSize, TwoHundredThousandSignaturesGiveAFieldOfAFewKilobytes)
{
    // tiny signatures, so that reading them stays cheap: the field is what is measured
    const size_t count = 200000;
    std::string text = "From: Joe <joe@example.com>\r\n";
    text.reserve(count * 48);
    for (size_t index = 0; index < count; ++index)
        text += "DKIM-Signature: d=x.test; s=s; b=" + lookAlike(index) + "\r\n";
    text += "\r\nHi.\r\n";
    Object object(text);
    Zorvane::Dns::DkimRecords records;
    records.add(Zorvane::Dns::DkimRecord("v=DKIM1; p="));
    AuthenticationResults value("mx.example.net");
    for (const Value &field : object.header().all("DKIM-Signature")) {
        DkimSignature signature(field.data(), field.size(), false, false);
        DkimStatus status(signature);
        status.initialize(object, signature, records);
        value.add(status);
    }
    Header header;
    header.prepend(value);
    const std::string field = written(header.lines()[0]);
    EXPECT_LT(field.size(), 8192u);
    EXPECT_LE(longestLine(field), 998u);

    const size_t checked = SignatureStatus::checkedSignatures;
    ASSERT_EQ(value.results().size(), checked + 1);
    const AuthenticationResult &rest = value.results().back();
    EXPECT_EQ(rest.method(), "dkim");
    EXPECT_EQ(rest.result(), "policy");
    EXPECT_NE(rest.reason().find(std::to_string(count - checked) + " not checked"), std::string::npos) << rest.reason();
    // each header.b begins the b= of its own signature and of no other
    std::vector<std::string> all;
    for (size_t index = 0; index < count; ++index) all.push_back(lookAlike(index));
    for (size_t index = 0; index < checked; ++index) {
        SCOPED_TRACE(index);
        const AuthenticationResult &result = value.results()[index];
        EXPECT_EQ(result.result(), "permerror");
        const std::string &b = result["header.b"];
        ASSERT_GE(b.size(), SignaturePrefixes::shortest);
        EXPECT_EQ(all[index].rfind(b, 0), 0u);
        EXPECT_EQ(
            std::count_if(all.begin(), all.end(), [&](const std::string &other) { return other.rfind(b, 0) == 0; }), 1);
    }
    // python3-authres reads it back whole
    const auto peer = MailTest::authres({written(value)});
    ASSERT_EQ(peer.size(), 1u) << "python3-authres did not answer";
    ASSERT_EQ(peer[0].size(), checked + 1);
    EXPECT_EQ(peer[0].back()[1], "policy");
}

TEST(DkimResultsSize, HeaderBIsTheShortestPartOfAtLeastEightCharactersThatNoOtherSignatureBeginsWith)
{
    struct Case
    {
        const char *what;
        // each signature's b= and whether a result reports it
        std::vector<std::pair<std::string, bool>> signatures;
        std::vector<std::string> expected;
    } cases[] = {
        {"different at once: eight", {{"abcdefghijkl", true}, {"zyxwvutsrqpo", true}}, {"abcdefgh", "zyxwvuts"}},
        {"alike up to the tenth character",
         {{"abcdefghij1xyz", true}, {"abcdefghij2xyz", true}},
         {"abcdefghij1", "abcdefghij2"}},
        {"a later look-alike lengthens the earlier",
         {{"abcdefghijkl", true}, {"zzzzzzzzzzzz", true}, {"abcdefghijkm", true}},
         {"abcdefghijkl", "zzzzzzzz", "abcdefghijkm"}},
        {"a signature not reported still counts",
         {{"abcdefghijkl", true}, {"abcdefghijXX", false}},
         {"abcdefghijk", ""}},
        {"shorter than eight: whole", {{"abc", true}, {"abd", true}}, {"abc", "abd"}},
        {"two copies of one signature: whole",
         {{"abcdefghijkl", true}, {"abcdefghijkl", true}},
         {"abcdefghijkl", "abcdefghijkl"}},
        {"a copy not reported: whole", {{"abcdefghijkl", true}, {"abcdefghijkl", false}}, {"abcdefghijkl", ""}},
        {"no b= at all", {{"", true}}, {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prefixes(c.signatures), c.expected);
    }
    // look-alikes made to share 700 characters are cut to fit a line
    const std::string shared(700, 'Q');
    EXPECT_EQ(prefixes({{shared + "1", true}, {shared + "2", true}}),
              (std::vector<std::string>{std::string(SignaturePrefixes::longest, 'Q'),
                                        std::string(SignaturePrefixes::longest, 'Q')}));
}

TEST(DkimResultsSize, EveryLineOfTheFieldStaysWithinTheLimitWhateverTheSignatureCarries)
{
    // a b= of 3,000 characters and an identity no address could have
    const std::string b(3000, 'B');
    const std::string identity = std::string(2000, 'i') + "@x.test";
    const std::string text = "v=1; a=rsa-sha256; d=x.test; s=s; i=" + identity + "; h=from; bh=AAAA; b=" + b;
    DkimSignature signature(text.data(), text.size(), false, false);
    ASSERT_EQ(signature.auid(), identity);
    DkimStatus status(signature);
    AuthenticationResults value("mx.example.net");
    value.add(status);
    Header header;
    header.prepend(value);
    const std::string field = written(header.lines()[0]);
    EXPECT_LE(longestLine(field), 998u) << field.substr(0, 200);
    ASSERT_EQ(value.results().size(), 1u);
    EXPECT_EQ(value.results()[0]["header.b"], b.substr(0, SignaturePrefixes::shortest));
    EXPECT_EQ(value.results()[0]["header.i"], "");
}
