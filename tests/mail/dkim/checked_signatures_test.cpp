// Which signatures of a message with more than the bound get checked: the
// author's own (d= aligned with From) before those that others added above
// it, and those left out reported as the verifier's choice (policy).
#include "mail/dkim/checked_signatures.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dkim_rig.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/header.h"
#include "mail/header/object.h"
#include "resolver/jobs/context.h"

using namespace DkimTest;
using namespace Zorvane::Mime;

namespace {

/** the places of the checked lines of a header of From fields and signatures given by their d= */
std::vector<size_t> checked(const std::vector<std::string> &from, const std::vector<std::string> &domains, size_t bound,
                            bool byAuthor = true)
{
    std::string text;
    for (const std::string &domain : domains) text += "DKIM-Signature: v=1; s=s; d=" + domain + "; b=AAAA\r\n";
    for (const std::string &author : from) text += "From: " + author + "\r\n";
    text += "\r\n";
    Header header(text.data(), text.size());
    HeaderIndex index(header);
    CheckedSignatures signatures(header, index.positions("dkim-signature"), bound, byAuthor);
    std::vector<size_t> places;
    for (size_t place = 0; place < domains.size(); ++place)
        if (signatures.checked(place)) places.push_back(place);
    return places;
}

}

TEST(CheckedSignatures, SignaturesAlignedWithTheAuthorComeFirstThenTheOthersFromTheTop)
{
    const std::vector<std::string> relays = {"r0.test", "r1.test", "r2.test", "r3.test"};
    auto with = [&](const std::string &author) {
        std::vector<std::string> domains = relays;
        domains.push_back(author);
        return domains;
    };
    struct Case
    {
        const char *what;
        std::vector<std::string> from;
        std::vector<std::string> domains;
        bool byAuthor;
        std::vector<size_t> expected;
    } cases[] = {
        {"the author's own below four others", {"Joe <joe@example.com>"}, with("example.com"), true, {0, 1, 4}},
        {"letter case does not count", {"joe@Example.COM"}, with("EXAMPLE.com"), true, {0, 1, 4}},
        {"signed by the author's parent domain", {"joe@news.example.com"}, with("example.com"), true, {0, 1, 4}},
        {"signed by a domain below the author's", {"joe@example.com"}, with("mail.example.com"), true, {0, 1, 4}},
        {"a top-level name aligns with nothing", {"joe@example.com"}, with("com"), true, {0, 1, 2}},
        {"a look-alike is no subdomain", {"joe@example.com"}, with("badexample.com"), true, {0, 1, 2}},
        {"no From field", {}, with("example.com"), true, {0, 1, 2}},
        {"two From fields name no one author",
         {"joe@example.com", "eve@example.com"},
         with("example.com"),
         true,
         {0, 1, 2}},
        {"a From field of two addresses", {"joe@example.com, eve@example.com"}, with("example.com"), true, {0, 1, 2}},
        {"ARC signatures keep the order from the top", {"joe@example.com"}, with("example.com"), false, {0, 1, 2}},
        {"more aligned ones than the bound: those from the top",
         {"joe@example.com"},
         {"r0.test", "example.com", "r1.test", "example.com", "example.com", "example.com"},
         true,
         {1, 3, 4}},
        {"no more than the bound: all", {"joe@example.com"}, {"r0.test", "r1.test", "example.com"}, true, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checked(c.from, c.domains, 3, c.byAuthor), c.expected);
    }
}

/** one RSA-2048 key for the suite: the author's signature made by python3-dkim */
class CheckedSignaturesOfAMessage : public ::testing::Test
{
protected:
    static Keys *keys;
    static std::string key, record;

    static void SetUpTestSuite()
    {
        keys = new Keys;
        key = keys->rsa("author", 2048);
        record = "v=DKIM1; k=rsa; p=" + Keys::published(key);
    }
    static void TearDownTestSuite() { delete keys; }
};

Keys *CheckedSignaturesOfAMessage::keys = nullptr;
std::string CheckedSignaturesOfAMessage::key, CheckedSignaturesOfAMessage::record;

TEST_F(CheckedSignaturesOfAMessage, TheAuthorsSignatureBelowTheBoundIsCheckedAndAnOtherOneIsPolicy)
{
    const std::string message = "From: Joe <joe@example.com>\r\n"
                                "To: Suzie <suzie@example.net>\r\n"
                                "Subject: forwarded many times\r\n"
                                "\r\n"
                                "Hi.\r\n";
    const std::string authored = peerSigned(*keys, key, message, {"c=relaxed/relaxed"});
    ASSERT_EQ(authored.rfind("DKIM-Signature:", 0), 0u) << "python3-dkim did not sign";
    // as many forwarders' signatures above it as get checked
    const size_t bound = SignatureStatus::checkedSignatures;
    std::string text;
    for (size_t index = 0; index < bound; ++index)
        text += "DKIM-Signature: v=1; a=rsa-sha256; d=relay" + std::to_string(index) +
                ".example.net; s=sel; h=from; bh=AAAA; b=AAAA\r\n";
    text += authored;
    const Outcome notChecked{"policy", SignatureStatus::notChecked, false};
    const Outcome forged = failed("fail", "Body hash does not match");
    // the author's own at the bottom, the forwarders' from the top, and the lowest of theirs left out
    EXPECT_EQ(verified(text, {record}, bound), pass());
    EXPECT_EQ(verified(text, {record}, 0), forged);
    EXPECT_EQ(verified(text, {record}, bound - 2), forged);
    EXPECT_EQ(verified(text, {record}, bound - 1), notChecked);
}

TEST(CheckedSignaturesOfAList, SignaturesPastTheBoundAreNotCheckedWhateverTheyLack)
{
    // without d= or s= each would be a result of its own: the field would grow with the message
    const size_t bound = SignatureStatus::checkedSignatures, count = bound + 20;
    std::string text = "From: Joe <joe@example.com>\r\n";
    for (size_t index = 0; index < count; ++index)
        text += "DKIM-Signature: v=1; " + std::string(index % 2 == 0 ? "s=s" : "d=example.net") +
                "; b=" + std::to_string(index) + "\r\n";
    text += "\r\nHi.\r\n";
    Object object(text);
    FieldStatuses fields(object);
    std::vector<SignatureStatus::KeyCheck> checks;
    for (size_t index = 0; index < count; ++index)
        checks.push_back({&fields.statuses[index], &fields.signatures[index]});
    // no key is asked: the context is never used
    Zorvane::Dns::Context context;
    SignatureStatus::initialize(context, object, checks, 1.0);
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(index);
        const SignatureStatus &status = fields.statuses[index];
        EXPECT_EQ(status.result(), index < bound ? Status::permerror : Status::policy);
        EXPECT_EQ(status.reason() == SignatureStatus::notChecked, index >= bound);
    }
}

TEST(CheckedSignaturesOfAList, WhichAreCheckedDoesNotHangOnTheOrderTheyAreAskedIn)
{
    // aligned ones among the others, and copies of one field: what is checked is the field, not its text
    const size_t count = SignatureStatus::checkedSignatures + 30;
    std::string text = "From: Joe <joe@example.com>\r\n";
    for (size_t index = 0; index < count; ++index) {
        const std::string domain = index % 7 == 3 ? "example.com" : "relay.example.net";
        text += "DKIM-Signature: v=1; a=rsa-sha256; d=" + domain +
                "; s=s; h=from; bh=AAAA; b=" + std::to_string(index % 40) + "\r\n";
    }
    text += "\r\nHi.\r\n";
    Zorvane::Dns::DkimRecords records;
    records.add(Zorvane::Dns::DkimRecord("v=DKIM1; p="));
    /** whether each field is left out, its status made in the order given */
    const auto leftOut = [&](const std::vector<size_t> &order) {
        Object object(text);
        FieldStatuses fields(object);
        std::vector<bool> out(count);
        for (size_t index : order) {
            fields.statuses[index].initialize(object, fields.signatures[index], records);
            out[index] = fields.statuses[index].reason() == SignatureStatus::notChecked;
        }
        return out;
    };
    std::vector<size_t> order(count);
    for (size_t index = 0; index < count; ++index) order[index] = index;
    const std::vector<bool> fromTheTop = leftOut(order);
    EXPECT_EQ(std::count(fromTheTop.begin(), fromTheTop.end(), true), 30);
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(leftOut(order), fromTheTop);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    EXPECT_EQ(leftOut(order), fromTheTop);
}
