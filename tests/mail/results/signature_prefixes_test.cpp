// The header.b values that tell a message's signatures apart: the same
// values whatever order the signatures come in and whichever are reported,
// and the signatures no result reports cost no heap block each.
#include "mail/results/signature_prefixes.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../dkim/field_statuses.h"
#include "header_b_values.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "mail/results/authentication_results.h"
#include "resolver/records/dkim_record.h"
#include "support/fixtures/heap_blocks.h"

using namespace Zorvane::Mime;
using MailTest::prefixes;
using MailTest::Signatures;

namespace {

/** the rule itself: the shortest start (8 at least) that no other of the first count begins with, cut at longest */
std::string told(const Signatures &signatures, size_t index, size_t count)
{
    const std::string &b = signatures[index].first;
    size_t length = SignaturePrefixes::shortest;
    for (size_t other = 0; other < count; ++other) {
        if (other == index) continue;
        const std::string &text = signatures[other].first;
        const auto shared = std::mismatch(b.begin(), b.end(), text.begin(), text.end()).first - b.begin();
        length = std::max(length, size_t(shared) + 1);
    }
    return b.substr(0, std::min(length, SignaturePrefixes::longest));
}

/** a b= that looks like every other one made here, of more characters than a string holds without a block */
std::string longLookAlike(size_t number) { return MailTest::lookAlike(number) + std::string(14, 'z'); }

}

TEST(SignaturePrefixes, HeaderBOfSignaturesThatLookAlike)
{
    const std::string q500(500, 'Q');
    struct Case
    {
        const char *what;
        Signatures signatures;
        // by signature; empty for one not reported
        std::vector<std::string> expected;
    } cases[] = {
        {"sharing 30 characters",
         {{"abcdefghijklmnopqrstuvwxyz0123X", true}, {"abcdefghijklmnopqrstuvwxyz0123Y", true}},
         {"abcdefghijklmnopqrstuvwxyz0123X", "abcdefghijklmnopqrstuvwxyz0123Y"}},
        {"two copies reported", {{"abcdefghijkl", true}, {"abcdefghijkl", true}}, {"abcdefghijkl", "abcdefghijkl"}},
        {"a copy not reported after", {{"abcdefghijkl", true}, {"abcdefghijkl", false}}, {"abcdefghijkl", ""}},
        {"a copy not reported before", {{"abcdefghijkl", false}, {"abcdefghijkl", true}}, {"", "abcdefghijkl"}},
        {"copies not reported on both sides",
         {{"abcdefghijkl", false}, {"abcdefghijkl", true}, {"abcdefghijkl", false}},
         {"", "abcdefghijkl", ""}},
        {"shorter than eight", {{"abc", true}, {"abd", true}, {"ab", false}}, {"abc", "abd", ""}},
        {"shorter than eight and a copy not reported", {{"abc", false}, {"abc", true}}, {"", "abc"}},
        {"the start of a longer one", {{"abcdefghij", true}, {"abcdefghijklmn", true}}, {"abcdefghij", "abcdefghijk"}},
        {"a longer one not reported starts with it",
         {{"abcdefghijklmn", false}, {"abcdefghij", true}},
         {"", "abcdefghij"}},
        {"many not reported share the start of a checked one",
         {{"ABCDEFGHIJ1234", true},
          {"ABCDEFGHIJ12xx", false},
          {"ABCDEFGHIJ1z", false},
          {"ABCDEFGHIJ123y", false},
          {"ABCDEFGH", false},
          {"ABCDEFGHIJ1235", false},
          {"B", false}},
         {"ABCDEFGHIJ1234", "", "", "", "", "", ""}},
        {"many not reported before a checked one",
         {{"ABCDEFGHIJ12xx", false}, {"ABCDEFGHIJ1z", false}, {"ABCDEFGHIJ12y3", false}, {"ABCDEFGHIJ1234", true}},
         {"", "", "", "ABCDEFGHIJ123"}},
        {"one not reported between two reported",
         {{"aaaaaaaaaaaa1", true}, {"aaaaaaaaaaaa3", true}, {"aaaaaaaaaaaa2", false}},
         {"aaaaaaaaaaaa1", "aaaaaaaaaaaa3", ""}},
        {"the closer of two not reported counts",
         {{"abcdefghiXXXX", false}, {"abcdefghijkXX", false}, {"abcdefghijklm", true}, {"abcdefghijkl", false}},
         {"", "", "abcdefghijklm", ""}},
        {"sharing 500 characters, one not reported",
         {{q500 + "1", true}, {q500 + "2", false}},
         {q500.substr(0, 480), ""}},
        {"sharing 500 characters, the reported one later",
         {{q500 + "1", false}, {q500 + "2", true}},
         {"", q500.substr(0, 480)}},
        {"sharing 480 characters, the one not reported shorter",
         {{q500.substr(0, 480), false}, {q500, true}},
         {"", q500.substr(0, 480)}},
        {"no b= at all, a copy not reported", {{"", false}, {"", true}}, {"", ""}},
        {"no b= at all beside others", {{"", true}, {"abcdefghijkl", false}}, {"", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(prefixes(c.signatures), c.expected);
    }
}

TEST(SignaturePrefixes, EveryAddGivesTheRuleAgainstEverySignatureAddedBefore)
{
    // signatures of a few letters that share long starts, some sharing more than the longest header.b
    std::mt19937 random(20261215);
    const std::string lead(470, 'L');
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const size_t count = 1 + random() % 160;
        const bool sharingLead = round % 4 == 0;
        Signatures signatures;
        for (size_t index = 0; index < count; ++index) {
            std::string b = sharingLead ? lead : std::string();
            const size_t length = random() % 24;
            for (size_t at = 0; at < length; ++at) b += "ab"[random() % 2];
            // one in four reported, or the other way round
            const bool reported = round % 2 == 0 ? random() % 4 == 0 : random() % 4 != 0;
            signatures.emplace_back(std::move(b), reported);
        }
        SignaturePrefixes made;
        std::vector<std::string> values(count);
        for (size_t index = 0; index < count; ++index) {
            const bool reported = signatures[index].second;
            for (const auto &[result, value] :
                 made.add(signatures[index].first, reported ? index : SignaturePrefixes::noResult))
                values.at(result) = value;
            if (index % 17 != 16 && index + 1 != count) continue;
            for (size_t result = 0; result <= index; ++result) {
                if (signatures[result].second) {
                    ASSERT_EQ(values[result], told(signatures, result, index + 1)) << result;
                }
            }
        }
    }
}

TEST(SignaturePrefixes, SignaturesNotCheckedCostNoHeapBlockEach)
{
    // fields past the checked ones, each of a b= longer than a string holds without a block
    const size_t checked = SignatureStatus::checkedSignatures, count = checked + 10000;
    std::string text = "From: Joe <joe@example.com>\r\n";
    for (size_t index = 0; index < count; ++index)
        text += "DKIM-Signature: d=x.test; s=s; b=" + longLookAlike(index) + "\r\n";
    text += "\r\nHi.\r\n";
    Object object(text);
    Zorvane::Dns::DkimRecords records;
    records.add(Zorvane::Dns::DkimRecord("v=DKIM1; p="));
    DkimTest::FieldStatuses fields(object);
    for (size_t index = 0; index < count; ++index) {
        fields.statuses[index].initialize(object, fields.signatures[index], records);
        // the signature makes its b= once, on the first ask: its own block, not the field's
        (void)fields.signatures[index].signature();
    }
    AuthenticationResults value("mx.example.net");
    for (size_t index = 0; index < checked; ++index) value.add(fields.statuses[index]);
    Support::HeapBlocks blocks;
    for (size_t index = checked; index < count; ++index) value.add(fields.statuses[index]);
    // the blocks that keep their b= grow by doubling: some 2 log n of them
    EXPECT_LT(blocks.count(), 100u);
    ASSERT_EQ(value.results().size(), checked + 1);
    EXPECT_EQ(value.results().back().reason(), std::string(SignatureStatus::notChecked) + ", 10000 not checked");
    EXPECT_EQ(value.results()[0]["header.b"], longLookAlike(0).substr(0, 10));
}

TEST(SignaturePrefixes, TensOfMegabytesOfSignaturesNotReportedAreAllKept)
{
    // each kept in full (the longest part), in one block that grows far past the size from which it is
    // mapped and remapped; one record lost would let the reported look-alike of the last go with 8 characters
    constexpr size_t count = 60 * 1000;
    const std::string tail(SignaturePrefixes::longest, 'Q');
    SignaturePrefixes made;
    std::string last;
    for (size_t index = 0; index < count; ++index) {
        last = std::to_string(index) + tail;
        ASSERT_NO_THROW(made.add(last, SignaturePrefixes::noResult)) << "signature " << index;
    }
    std::string lookAlike = last;
    lookAlike[450] = 'R';
    const Signatures signatures{{last, false}, {lookAlike, true}};
    std::vector<SignaturePrefixes::Update> updates;
    ASSERT_NO_THROW(updates = made.add(lookAlike, 0));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].second, told(signatures, 1, 2));
    EXPECT_EQ(updates[0].second.size(), 451u);
}
