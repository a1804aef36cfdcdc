// The lenient readers of the mail library skip a broken item (a tag, a
// result, a mailbox, an ARC field) by its position and go on: a message
// may hold millions of them, so a broken item costs no exception, string
// or node. Counted in heap blocks, since an exception takes at least one;
// the shapes are a few MB, the bounds a few hundred blocks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/result.h"
#include "mail/address/mailboxes.h"
#include "mail/address/targets.h"
#include "mail/arc/arc_sets.h"
#include "mail/arc/arc_signatures.h"
#include "mail/dkim/signature.h"
#include "mail/header/object.h"
#include "mail/results/arc_authentication_results.h"
#include "mail/results/authentication_results.h"
#include "support/fixtures/heap_blocks.h"
#include "support/fixtures/peak_heap.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Mime;

namespace {

// the size of each shape, and the blocks a reading of one may take whatever it holds
constexpr size_t shapeSize = 2 * 1000 * 1000;
// A 2 MB shape of short broken units holds hundreds of thousands of items; for example, ";"
// repeated gives about two million. Even one block per item would exceed 400 many times over.
constexpr size_t blockBound = 400;

// A complete signature value with no h= tag. The h= cases repeat on this one, so that no h= before
// the run makes the first read h= look like a duplicate.
const std::string unlisted = "v=1; a=rsa-sha256; d=example.com; s=sel; bh=AAAA; b=AAAA";
const std::string tags = unlisted + "; h=from";

// Appends unit until text reaches size, so the result can exceed size by less than one unit. The
// reservation covers that overrun, so the string does not grow during the loop.
std::string repeated(std::string text, const std::string &unit, size_t size = shapeSize)
{
    text.reserve(size + unit.size() + 64);
    while (text.size() < size) text += unit;
    return text;
}

struct Case
{
    const char *name;
    std::string text;
};

/** a sink that counts what it is given and keeps none of it */
class Counted : public Zorvane::Filter::Result
{
public:
    // Only a running total is kept, so the sink's own memory stays out of the heap measurements.
    size_t bytes = 0;

    using Result::append;
    // Accepts and counts the whole size; the pointer and flag are ignored.
    size_t append(const char *, size_t size, bool) override
    {
        bytes += size;
        return size;
    }
};

}

TEST(ReaderItems, BrokenTagsOfASignatureCostNoBlockEach)
{
    const std::vector<Case> cases{
        {"empty tags", repeated(tags, ";")},
        {"tags without a name", repeated(tags, ";=1")},
        {"names that are no letter", repeated(tags, ";1")},
        {"tags without =", repeated(tags, ";x")},
        // without an h= before them: one read would make any other a duplicate
        {"h= without a name", repeated(unlisted, ";h=:")},
        {"z= without a name", repeated(tags, ";z=:")},
        {"z= with a broken quoted character", repeated(tags, ";z=a:=x")},
    };
    for (const Case &c : cases) {
        // Created just before the signature, so its count covers the parse.
        Support::HeapBlocks blocks;
        DkimSignature signature(c.text.data(), c.text.size(), false, false);
        EXPECT_LT(blocks.count(), blockBound) << c.name;
        // The good tags before the broken run are still read, so the domain is known.
        EXPECT_EQ(signature.domain(), "example.com") << c.name;
        // Shapes that start with tags carry h=from and so one signed field. The h= shape built on
        // unlisted has none.
        EXPECT_EQ(signature.fields().size(), c.text.rfind(tags, 0) == 0 ? 1u : 0u) << c.name;
        // Reading goes on past the broken tags, but any one of them leaves the signature not well
        // formed.
        EXPECT_FALSE(signature.wellFormed()) << c.name;
    }
    // an ARC signature reads the same way
    const std::string seal = repeated("i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA", ";1");
    Support::HeapBlocks blocks;
    ArcSealSignature read(seal.data(), seal.size(), false);
    EXPECT_LT(blocks.count(), blockBound);
    EXPECT_EQ(read.instance(), 1);
}

TEST(ReaderItems, ArcSetsReadBrokenFieldsAtNoBlockEachAndKeepWhatTheyRead)
{
    const std::string from = "From: a@example.com\r\n";
    const std::string seal = "ARC-Seal: i=1; a=rsa-sha256; cv=none; d=example.com; s=sel; t=1; b=AAAA\r\n";
    const std::string results = "ARC-Authentication-Results: i=1; mx.example.com; none\r\n";
    const std::string signature =
        "ARC-Message-Signature: i=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=AAAA; b=AAAA";
    const std::vector<Case> cases{
        {"a signature of empty tags", repeated(from + seal + results + signature, ";") + "\r\n\r\nHi.\r\n"},
        {"results fields naming no instance",
         repeated(from + seal + signature + "\r\n" + results, "ARC-Authentication-Results: x;\r\n") + "\r\nHi.\r\n"},
        {"results fields of a broken comment",
         repeated(from + seal + signature + "\r\n" + results, "ARC-Authentication-Results: i=(\r\n") + "\r\nHi.\r\n"},
    };
    for (const Case &c : cases) {
        Object object(c.text);
        // Lines are split before counting starts, so the header's own line work is not charged to
        // ArcSets.
        object.header().lines();
        Support::HeapBlocks blocks;
        ArcSets sets(object.header());
        EXPECT_LT(blocks.count(), blockBound) << c.name;
        // None of the broken fields adds an instance, so 1 stays the highest.
        ASSERT_EQ(sets.highest(), 1) << c.name;
        // the check takes the fields as the locator read them
        ASSERT_NE(sets.readSeal(1), nullptr) << c.name;
        ASSERT_NE(sets.readSignature(1), nullptr) << c.name;
        // The parsed signature keeps its domain even though the empty tags after it are broken.
        EXPECT_EQ(sets.readSignature(1)->domain(), "example.com") << c.name;
        EXPECT_EQ(sets.readSeal(1)->instance(), 1) << c.name;
    }
}

TEST(ReaderItems, BrokenResultsCostNoBlockEach)
{
    const std::string id = "mx.example.com; dkim=pass";
    const std::vector<Case> cases{
        {"results without a method", repeated(id, "; =pass")},
        {"results without =", repeated(id, "; dkim")},
        {"methods ending in -", repeated(id, "; dkim-=pass")},
        {"versions without digits", repeated(id, "; dkim/=pass")},
        {"versions out of range", repeated(id, "; dkim/99999999999=pass")},
        {"reasons without a value", repeated(id, "; dkim=pass reason=")},
        {"empty results", repeated(id, ";")},
    };
    for (const Case &c : cases) {
        Support::HeapBlocks blocks;
        AuthenticationResults results(c.text.data(), c.text.size(), false);
        EXPECT_LT(blocks.count(), blockBound) << c.name;
        // Only the first result, dkim=pass, survives; every broken result after it is skipped,
        // including versions too large to hold.
        ASSERT_EQ(results.results().size(), 1u) << c.name;
        EXPECT_EQ(results.results().front().method(), "dkim") << c.name;
    }
}

TEST(ReaderItems, BrokenMailboxesCostNoBlockEach)
{
    const std::string good = "a@example.com, ";
    const std::vector<Case> cases{
        {"no at sign", repeated(good, "a, ")},
        {"empty domain", repeated(good, "a@, ")},
        {"empty local part", repeated(good, "@example.com, ")},
        {"a dot before the at sign", repeated(good, "a.@example.com, ")},
        {"unmatched bracket", repeated(good, "<a@example.com, ")},
        {"text after the address", repeated(good, "a@example.com b, ")},
        {"domain starting with a dot", repeated(good, "a@.example.com, ")},
        {"literal of no address", repeated(good, "a@[x], ")},
        {"unfinished literal", repeated(good, "a@[1.2.3.4, ")},
        {"quoted local part, empty domain", repeated(good, "\"a b\"@, ")},
        {"a comment, a name and no domain", repeated(good, "(c) A <a@>, ")},
    };
    for (const Case &c : cases) {
        {
            Support::HeapBlocks blocks;
            Mailboxes mailboxes(c.text.data(), c.text.size(), false);
            EXPECT_LT(blocks.count(), blockBound) << c.name;
            // Only the leading good mailbox is kept.
            ASSERT_EQ(mailboxes.mailboxes().size(), 1u) << c.name;
        }
        Support::HeapBlocks blocks;
        Targets targets(c.text.data(), c.text.size(), false);
        EXPECT_LT(blocks.count(), blockBound) << c.name;
        EXPECT_EQ(targets.targets().size(), 1u) << c.name;
    }
}

TEST(ReaderItems, BrokenItemsTheShortcutTellsAreThoseTheReaderRefuses)
{
    // each item on its own between good ones: what the lenient list keeps is
    // what the reader of one mailbox accepts
    const std::vector<std::string> items{"a@example.com",
                                         "a",
                                         "a@",
                                         "@b.c",
                                         "a.@b.c",
                                         "<a@b.c",
                                         "a@b.c>",
                                         "a@b.c d",
                                         "a@.b",
                                         "A <a@b.c>",
                                         "A <a@b.c> ",
                                         " a@b.c ",
                                         "a.b@c.d.",
                                         "<@b.c>",
                                         "a b@c.d",
                                         "A < a@b.c >",
                                         "x <y> <a@b.c>",
                                         "a@b..c",
                                         "a@b.c>x",
                                         "A. <a@b.c>",
                                         "\"q\" <a@b.c>",
                                         "(c) a@b.c",
                                         "a@[127.0.0.1]",
                                         "a@[x]",
                                         "a@[]",
                                         "a@[1.2",
                                         "a@[ipv6:::1]",
                                         "a@[IPv6:x]",
                                         "a@[::1]",
                                         "a@[ 127.0.0.1 ]",
                                         "a@[0x7f.1]",
                                         "<a@[127.0.0.1]>",
                                         "a@[127.0.0.1] b",
                                         "a@[1.2]x",
                                         "\"a\"@",
                                         "\"a\"@b.c",
                                         "(c)a@",
                                         "\"a b\"@[x]",
                                         "\"a\"@b.c x",
                                         "A \"B\" <a@b.c>",
                                         "A \"B\" <a@b.c",
                                         "\"a@b\"",
                                         "(a@b) c",
                                         "\"a\" <@b.c>",
                                         "(c) <a@b.c>x"};
    for (const std::string &item : items) {
        bool accepted = true;
        // An item counts as accepted only if the single-mailbox reader takes all of it without
        // throwing; reading just a prefix is a refusal.
        try {
            Mailbox mailbox(item.data(), item.size(), false);
            accepted = mailbox.consumed() == item.size();
        } catch (const std::exception &) {
            accepted = false;
        }
        // Good mailboxes on both sides check that a refused item costs only itself, not its
        // neighbours.
        const std::string list = "x@y.z, " + item + ", u@v.w";
        const Mailboxes mailboxes(list.data(), list.size(), false);
        // 3 when the lenient list keeps the item, 2 when it skips it.
        EXPECT_EQ(mailboxes.mailboxes().size(), accepted ? 3u : 2u) << item;
    }
}

TEST(ReaderItems, ValidAddressListsKeepAPlaceEach)
{
    // a list of valid mailboxes costs its text and a place each, not a node
    // each; a mailbox is made when asked for, as it was written
    const std::vector<Case> cases{
        {"bare mailboxes", repeated("", "a@example.com, ")},
        {"mailboxes with a name", repeated("", "Ann Bee <a@example.com>, ")},
        {"a group", repeated("G: ", "a@example.com, ") + "b@example.com;"},
    };
    const size_t group = 2;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // The group text is not read as Mailboxes; only Targets reads it.
        if (i != group) {
            Support::PeakHeap heap;
            const Mailboxes mailboxes(c.text.data(), c.text.size(), false);
            EXPECT_LT(heap.growth(), 4 * c.text.size()) << c.name;
            ASSERT_GT(mailboxes.size(), 10000u) << c.name;
            // The last mailbox, made on request, still gives back its address.
            EXPECT_EQ(mailboxes.mailboxes()[mailboxes.size() - 1]->address().utf8(), "a@example.com") << c.name;
        }
        Support::PeakHeap heap;
        const Targets targets(c.text.data(), c.text.size(), false);
        EXPECT_LT(heap.growth(), 4 * c.text.size()) << c.name;
        const std::shared_ptr<Target> last = targets.targets()[targets.size() - 1];
        const size_t members = last->members().size();
        // For the group, the members of its one target are counted; otherwise the targets
        // themselves.
        ASSERT_GT(i == group ? members : targets.size(), 10000u) << c.name;
        // The group's last member is the mailbox written before its closing semicolon.
        EXPECT_EQ(last->members()[members - 1]->address().utf8(), i == group ? "b@example.com" : "a@example.com")
            << c.name;
    }
}

TEST(ReaderItems, ValidAddressListsTakeNoBlockAnItem)
{
    // the check of each item (its local part, its domain and whether the host name converts) makes no string
    // of it, however long, and the places grow in one block: a list of a million items costs a few blocks
    const std::string item = "a-local-part-longer-than-a-short-string@host-name-longer-than-a-short-string.example, ";
    const std::vector<Case> cases{
        {"bare mailboxes", repeated("", item)},
        {"mailboxes with a name", repeated("", "Ann Bee <" + item.substr(0, item.size() - 2) + ">, ")},
        {"a group", repeated("G: ", item) + "b@example.com;"},
    };
    const size_t group = 2;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // every unit is under 100 bytes
        const size_t items = c.text.size() / 100;
        if (i != group) {
            Support::HeapBlocks blocks;
            const Mailboxes mailboxes(c.text.data(), c.text.size(), false);
            // 64 blocks for tens of thousands of items leaves no room for a block per item.
            EXPECT_LT(blocks.count(), 64u) << c.name;
            EXPECT_GE(mailboxes.size(), items) << c.name;
        }
        Support::HeapBlocks blocks;
        const Targets targets(c.text.data(), c.text.size(), false);
        EXPECT_LT(blocks.count(), 64u) << c.name;
        EXPECT_GE(i == group ? targets.targets()[0]->members().size() : targets.size(), items) << c.name;
    }
}

TEST(ReaderItems, CopiedFieldsAreKeptAsTheirPlace)
{
    // A z= value of "a:b|" units up to 4 MB; each unit is one copied field.
    const std::string text = repeated(tags + "; z=", "a:b|", 4 * 1000 * 1000);
    Support::PeakHeap heap;
    DkimSignature signature(text.data(), text.size(), false, false);
    // the value's own copy and little more, not a string per item
    EXPECT_LT(heap.growth(), 2 * text.size());
    const std::string small = tags + "; z=From:a=20b|To:c";
    // Fields split at "|", and "=20" comes back as a space in the copied text.
    EXPECT_EQ(DkimSignature(small.data(), small.size(), false, false).copied(),
              (std::vector<std::string>{"From:a b", "To:c"}));
}

TEST(ReaderItems, TheReadingsWithoutAThrowRefuseWhatTheOthersThrowFor)
{
    // a receiver reads every field of these kinds, broken ones included, each
    // at no exception: the refusal tells what the throwing reading says
    for (const std::string value : {"x", "v=1; v=1", "=", "", "v=1; a=rsa-sha256"}) {
        // The reading given a refused pointer records a message instead of throwing. Both sides
        // spell success as "no error", so the two readings must refuse the same values with the
        // same text.
        const char *refused = nullptr;
        const DkimSignature signature(value.data(), value.size(), false, refused);
        EXPECT_EQ(refused ? std::string(refused) : std::string("no error"),
                  Support::thrownText([&] { DkimSignature(value.data(), value.size(), false, false); }))
            << value;
    }
    for (const std::string value : {";", "", "(x", "mx.example.com 99999999999; none", "mx.example.com; dkim=pass",
                                    "mx.example.com (c) 2; none"}) {
        const char *refused = nullptr;
        const AuthenticationResults results(value.data(), value.size(), refused);
        EXPECT_EQ(refused ? std::string(refused) : std::string("no error"),
                  Support::thrownText([&] { AuthenticationResults(value.data(), value.size(), false); }))
            << value;
    }
    for (const std::string value :
         {"a@b.example", "a@", "a@b.example, broken", "A <a@b.example> x", "", "g: a@b.example;", "g: a@b.example; (c)",
          "g: a@b.example;x", "a@b.example,", "\"a", "a@b.example, <c@d.example"}) {
        // The lenient reading fills a Fault instead of throwing; raising it must throw exactly
        // what the throwing reading (true) throws. Targets is checked the same way.
        Fault fault;
        const Mailboxes mailboxes(value.data(), value.size(), fault);
        const std::string thrown = Support::thrownText([&] { Mailboxes(value.data(), value.size(), true); });
        EXPECT_EQ(fault ? Support::thrownText([&] { fault.raise(); }) : std::string("no error"), thrown) << value;
        Fault targetFault;
        const Targets targets(value.data(), value.size(), targetFault);
        const std::string targetThrown = Support::thrownText([&] { Targets(value.data(), value.size(), true); });
        EXPECT_EQ(targetFault ? Support::thrownText([&] { targetFault.raise(); }) : std::string("no error"),
                  targetThrown)
            << value;
    }
    for (const std::string value : {";", "", "mx.example.com", "mx.example.com; dkim", "mx.example.com; none",
                                    "mx.example.com; dkim=pass", "mx.example.com; dkim=pass; spf"}) {
        const char *refused = nullptr;
        // The same pairing of refusal text and thrown text, with the third argument set to true.
        const AuthenticationResults results(value.data(), value.size(), true, refused);
        EXPECT_EQ(refused ? std::string(refused) : std::string("no error"),
                  Support::thrownText([&] { AuthenticationResults(value.data(), value.size(), true); }))
            << value;
    }
    int instance = 0;
    for (const std::string value : {"i=1;", " i = 2 ; x", "i=(;", "I=1;", "i=1", "i=x;", "i=99999999999;"}) {
        // read must report success exactly when the constructor throws nothing, covering spacing,
        // an upper-case tag, a missing semicolon and an instance out of range.
        const bool read = ArcAuthenticationInstance::read(value.data(), value.size(), instance);
        EXPECT_EQ(read,
                  Support::thrownText([&] { ArcAuthenticationInstance(value.data(), value.size()); }) == "no error")
            << value;
    }
}

TEST(ReaderItems, WhetherAMessageIsMultipartIsToldInOnePassAtNoBlockAParameter)
{
    // told by making every parameter of its Content-Type: a node and a copy
    // each, an exception for each that did not read, and a search of those
    // left for each section
    constexpr size_t size = 200 * 1000;
    const std::string type = "Content-Type: multipart/mixed; boundary=x";
    auto numbered = [&](const std::string &before, const std::string &after) {
        std::string text = type;
        // Appends numbered parameters until size is reached, so either every name differs (n0*0,
        // n1*0, …) or every section number differs (n*0, n*1, …).
        for (size_t i = 0; text.size() < size; ++i) text += before + std::to_string(i) + after;
        return text;
    };
    const std::vector<Case> cases{
        {"valid parameters", repeated(type, "; a=b", size)},
        {"empty parameters", repeated(type, ";", size)},
        {"parameters without =", repeated(type, "; a", size)},
        {"values with a special", repeated(type, "; a=@", size)},
        {"extended values without a charset", repeated(type, "; a*=x", size)},
        {"extended values of a charset no converter knows", repeated(type, "; a*=x-unknown''x", size)},
        {"sections of distinct names", numbered("; n", "*0=x")},
        {"sections of one name", numbered("; n*", "=x")},
    };
    for (const Case &c : cases) {
        const std::string text = "From: a@example.com\r\n" + c.text + "\r\n\r\n";
        const Header header(text.data(), text.size());
        // Counting starts after the Header is built, so only the multipart check is measured.
        Support::HeapBlocks blocks;
        // Every shape keeps the valid boundary=x before its repeated parameters and is still
        // judged multipart.
        EXPECT_TRUE(header.multipart()) << c.name;
        EXPECT_LT(blocks.count(), blockBound) << c.name;
    }
}

TEST(ReaderItems, ContentFieldsMadeWholeTakeNoBlockAParameter)
{
    // a parameter list made whole, as the validity of a header and its
    // structured writing make it, was a node and a copy each parameter: 33
    // times the message for a Content-Type of valid parameters
    constexpr size_t size = 200 * 1000;
    // Eight times the 200 KB field, about 1.6 MB of peak growth.
    constexpr size_t peakBound = 8 * size;
    auto numbered = [&](const std::string &field, const std::string &before, const std::string &after) {
        std::string text = field;
        for (size_t i = 0; text.size() < size; ++i) text += before + std::to_string(i) + after;
        return text;
    };
    const std::string type = "Content-Type: multipart/mixed; boundary=x";
    const std::string disposition = "Content-Disposition: attachment";
    const std::vector<Case> cases{
        {"valid parameters", repeated(type, "; a=b", size)},
        {"shortest valid parameters", repeated(type, ";a=", size)},
        {"quoted values with an escape", repeated(type, "; a=\"\\b\"", size)},
        {"extended values", repeated(type, "; a*=utf-8''%41", size)},
        {"sections of distinct names", numbered(type, "; n", "*0=x")},
        {"sections of one name", numbered(type, "; n*", "=x")},
        {"disposition of valid parameters", repeated(disposition, "; a=b", size)},
        {"disposition of sections of one name", numbered(disposition, "; n*", "=x")},
    };
    // eight-bit text taken verbatim: no line is written as it was read
    const Capabilities structured(true, true, {998, 78});
    for (const Case &c : cases) {
        const std::string text = "From: a@example.com\r\n" + c.text + "\r\n\r\n";
        const Header header(text.data(), text.size());
        // Both meters start after the header is read, so they cover the validity check and the
        // structured writing.
        Support::PeakHeap peak;
        Support::HeapBlocks blocks;
        EXPECT_TRUE(header.valid()) << c.name;
        Counted written;
        // Writing goes into Counted, so the output adds no memory to the measurements.
        header.encode(structured, &written, false);
        // a joined value is written once: a tenth of the field
        EXPECT_GT(written.bytes, size / 10) << c.name;
        EXPECT_LT(blocks.count(), blockBound) << c.name;
        // The peak stays under eight times the field, while a node and copy per parameter would
        // reach many times the message.
        EXPECT_LT(peak.growth(), peakBound) << c.name;
    }
}
