/*
 * Tests HeadReader both directly through scan() and through HeadCollector's feed(), which throws
 * on an oversized head. The feed helper splits a text into pieces and returns an Outcome, so the
 * main property checked is that any split gives the same result as feeding the text whole,
 * including for malformed and unfinished heads. The other tests pin how a head may end, how
 * reset() moves on to the next head, and how maximum and a lowered limit refuse an oversized head
 * at the byte that crosses them.
 */
#include "browse/connection/head_reader.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/buffer.h"
#include "support/fixtures/thrown.h"
#include "support/rigs/head_collector.h"

using Support::HeadCollector;
using Zorvane::Browse::Header;
using Zorvane::Browse::HeadReader;

namespace {

struct Outcome
{
    // The outcome's other fields are filled only when the head is complete.
    bool complete = false;
    std::string error;
    unsigned code = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    size_t size = 0;
    // what the reader left for the body
    std::string rest;
};

/** feeds the text in pieces of the given sizes (the last piece takes what is left) */
Outcome feed(const std::string &text, const std::vector<size_t> &pieces)
{
    // An error leaves every other field at its default; an incomplete head leaves only rest set.
    Outcome outcome;
    HeadCollector reader;
    size_t offset = 0;
    try {
        for (size_t i = 0; offset < text.size(); ++i) {
            // Pieces may be 0 bytes. For example, with {0} the first feed takes nothing and the
            // second takes the whole text.
            size_t size = i < pieces.size() ? std::min(pieces[i], text.size() - offset) : text.size() - offset;
            size_t taken = reader.feed(text.data() + offset, size);
            EXPECT_LE(taken, size);
            offset += taken;
            // A complete head may take fewer bytes than offered; the rest belongs to the body.
            if (reader.complete()) break;
            // Before completion every byte offered must be taken.
            EXPECT_EQ(taken, size);
        }
    } catch (const std::runtime_error &error) {
        outcome.error = error.what();
        return outcome;
    }
    outcome.rest = text.substr(offset);
    outcome.complete = reader.complete();
    if (!outcome.complete) return outcome;
    const Header &header = reader.header();
    outcome.code = header.code();
    outcome.size = header.size();
    for (const auto &line : header.lines()) outcome.fields.emplace_back(line.name(), line.value());
    return outcome;
}

std::vector<size_t> ones(size_t count) { return std::vector<size_t>(count, 1); }

void expectSame(const Outcome &a, const Outcome &b)
{
    EXPECT_EQ(a.complete, b.complete);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.fields, b.fields);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.rest, b.rest);
}

// Malformed heads (no colon, a wrong protocol, no reason phrase, a bare line feed) and one without
// its ending empty line are included, so errors and incomplete outcomes must also agree across
// splits.
const std::string heads[] = {
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
    "HTTP/1.0 404 Not Found\n\r\nbody",
    "HTTP/1.1 204 No Content\r\nX-Empty:\r\nA:\tb\r\n\r\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
    "HTTPS/1.1 200 OK\r\n\r\n",
    "HTTP/1.1 200\r\n\r\n",
    "HTTP/1.1 200 OK\r\nA: b\n\r\n",
    "HTTP/1.1 200 OK\r\nA: b\r\n",
};

}

TEST(HeadReader, WholeHeadAtOnce)
{
    Outcome outcome = feed(heads[0], {});
    ASSERT_TRUE(outcome.complete) << outcome.error;
    EXPECT_EQ(outcome.code, 200u);
    EXPECT_EQ(outcome.fields, (std::vector<std::pair<std::string, std::string>>{{"Content-Length", "5"},
                                                                                {"Connection", "keep-alive"}}));
    // The reader stops at the empty line, leaving the five body bytes.
    EXPECT_EQ(outcome.rest, "hello");
}

TEST(HeadReader, OneByteAtATimeGivesTheSameAsAllAtOnce)
{
    for (const std::string &text : heads) {
        SCOPED_TRACE(text);
        expectSame(feed(text, ones(text.size())), feed(text, {}));
    }
}

TEST(HeadReader, ArbitrarySplitsGiveTheSameAsAllAtOnce)
{
    std::mt19937 random(20261212);
    for (const std::string &text : heads) {
        SCOPED_TRACE(text);
        Outcome whole = feed(text, {});
        // every single cut point, then random cuts into many pieces
        for (size_t cut = 0; cut <= text.size(); ++cut) expectSame(feed(text, {cut}), whole);
        for (int round = 0; round < 200; ++round) {
            std::vector<size_t> pieces;
            for (size_t total = 0; total < text.size();) {
                // Pieces of 0 to 6 bytes, added until they cover the text; the last piece is
                // trimmed to what is left.
                pieces.push_back(random() % 7);
                total += pieces.back();
            }
            expectSame(feed(text, pieces), whole);
        }
    }
}

TEST(HeadReader, IncompleteHeadWaits)
{
    HeadCollector reader;
    const std::string text = "HTTP/1.1 200 OK\r\nA: b\r\n";
    EXPECT_EQ(reader.feed(text.data(), text.size()), text.size());
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.feed("\r", 1), 1u);
    EXPECT_FALSE(reader.complete());
    // Only the line feed that completes the head is taken; "body" is left.
    EXPECT_EQ(reader.feed("\nbody", 5), 1u);
    ASSERT_TRUE(reader.complete());
    // The lookup finds the field written "A" under the name "a".
    EXPECT_STREQ(reader.header().get("a"), "b");
    // nothing more is taken until reset
    EXPECT_EQ(reader.feed("more", 4), 0u);
}

TEST(HeadReader, ResetReadsTheNextHead)
{
    // The 100 Continue head takes its 25 bytes, and the 200 head follows right after it in the
    // same text.
    const std::string text = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nB: c\r\n\r\n";
    HeadCollector reader(true);
    size_t taken = reader.feed(text.data(), text.size());
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(reader.header().code(), 100u);
    // A collector constructed with true reports secure() on its header.
    EXPECT_TRUE(reader.header().secure());
    reader.reset();
    EXPECT_FALSE(reader.complete());
    EXPECT_EQ(reader.feed(text.data() + taken, text.size() - taken), text.size() - taken);
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(reader.header().code(), 200u);
    EXPECT_STREQ(reader.header().get("b"), "c");
}

TEST(HeadReader, HeadBeyondTheLimitFailsWithoutTakingMore)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    const std::string end = "\r\n\r\n";
    // fits is exactly maximum bytes including its ending, and the header reports a size of maximum
    // - 2.
    std::string fits = start + std::string(HeadReader::maximum - start.size() - end.size(), 'a') + end;
    // Split into two 4096-byte pieces, with the last piece taking what is left.
    Outcome outcome = feed(fits + "body", {4096, 4096});
    ASSERT_TRUE(outcome.complete) << outcome.error;
    EXPECT_EQ(outcome.size, HeadReader::maximum - 2);
    EXPECT_EQ(outcome.rest, "body");

    // One byte more than fits must fail both when fed whole and when fed one byte at a time.
    std::string over = start + std::string(HeadReader::maximum - start.size() - end.size() + 1, 'a') + end;
    EXPECT_EQ(feed(over, {}).error, "response head too large");
    EXPECT_EQ(feed(over, ones(over.size())).error, "response head too large");

    // an endless head fails once the limit is reached, not when the peer stops
    HeadCollector reader;
    std::string block(1000, 'x');
    size_t total = 0;
    std::string error = Support::thrownText([&] {
        // The loop ends only by the throw; total stays at or below maximum, so no byte past the
        // limit was taken.
        for (;;) total += reader.feed(block.data(), block.size());
    });
    EXPECT_EQ(error, "response head too large");
    EXPECT_LE(total, HeadReader::maximum);
}

TEST(HeadReader, EndsAsTheConnectionDoes)
{
    // a line ends in CRLF or in a bare line feed, the empty line that ends the head too
    struct Case
    {
        std::string text;
        size_t head;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // head counts the bytes through the ending empty line. In the last case: 17 for the status
    // line, 5, 3 and 7 for the fields and 1 for the bare line feed give 33. Values keep a trailing
    // space and may be empty.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\nbody", 19, {}},
        {"HTTP/1.1 200 OK\n\r\nbody", 18, {}},
        {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 35, {{"Content-Length", "2"}}},
        {"HTTP/1.1 200 OK\r\n\nbody", 18, {}},
        {"HTTP/1.1 200 OK\r\nA: b\nC:\nD: e \r\n\nbody", 33, {{"A", "b"}, {"C", ""}, {"D", "e "}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        HeadReader reader;
        EXPECT_EQ(reader.scan(c.text.data(), c.text.size()), c.head);
        EXPECT_EQ(reader.result(), HeadReader::Result::complete);
        Outcome outcome = feed(c.text, ones(c.text.size()));
        ASSERT_TRUE(outcome.complete) << outcome.error;
        EXPECT_EQ(outcome.code, 200u);
        EXPECT_EQ(outcome.fields, c.fields);
        EXPECT_EQ(outcome.rest, c.text.substr(c.head));
    }
}

TEST(HeadReader, HeadOfTheLimitWithoutItsEndYetWaits)
{
    // the connection waits for the end while the head still fits: only a byte past the limit fails
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    // Exactly maximum bytes with no end yet: all are taken and the head stays incomplete.
    std::string text = start + std::string(HeadReader::maximum - start.size(), 'a');
    HeadCollector reader;
    EXPECT_EQ(reader.feed(text.data(), text.size()), text.size());
    EXPECT_FALSE(reader.complete());
    // Even a byte that could begin the ending empty line fails once it passes the limit.
    EXPECT_EQ(Support::thrownText([&] { reader.feed("\r", 1); }), "response head too large");
}

TEST(HeadReader, BufferScanGoesOnWhereItStoppedAcrossBlocks)
{
    const std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(3000, 'v') + "\r\nContent-Length: 2\r\n\r\n";
    const std::string input = head + "okHTTP/1.1 204 No Content\n\n";
    std::mt19937 random(20261214);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Zorvane::Network::Buffer buffer;
        HeadReader reader;
        size_t offset = 0;
        // scan(buffer) resumes where it stopped; blocks of 1 to 700 bytes are appended until it
        // stops asking for more.
        while (reader.scan(buffer) == HeadReader::Result::more) {
            ASSERT_LT(offset, input.size());
            const size_t size = std::min<size_t>(1 + random() % 700, input.size() - offset);
            buffer.append(input.data() + offset, size);
            offset += size;
        }
        ASSERT_EQ(reader.result(), HeadReader::Result::complete);
        // The buffer may hold bytes beyond the head by now, yet the size is the head's alone.
        EXPECT_EQ(reader.size(), head.size());
        buffer.append(input.data() + offset, input.size() - offset);
        // Dropping the head and its two body bytes "ok" leaves the 204 head at the front.
        buffer.shrink(reader.size() + 2);
        reader.reset();
        EXPECT_EQ(reader.scan(buffer), HeadReader::Result::complete);
        // The second head has 23 bytes of status line plus two line feeds, so its size is 25.
        EXPECT_EQ(reader.size(), 25u);
    }
}

TEST(HeadReader, LowerLimitHoldsForTheNextHeadsUntilRaised)
{
    const std::string head = "HTTP/1.1 200 OK\r\nX: abc\r\n\r\n";
    struct Case
    {
        size_t limit;
        HeadReader::Result result;
        size_t taken;
    };
    // a limit of the head's exact size still takes it whole; one byte less refuses it at that byte
    const Case cases[] = {
        {head.size(), HeadReader::Result::complete, head.size()},
        {head.size() - 1, HeadReader::Result::tooLarge, head.size() - 1},
        {0, HeadReader::Result::tooLarge, 0},
        {HeadReader::maximum + 1, HeadReader::Result::complete, head.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        HeadReader reader;
        reader.limit(c.limit);
        // the limit outlives a reset: it holds for every head until it is set again
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(reader.scan(head.data(), head.size()), c.taken);
            EXPECT_EQ(reader.result(), c.result);
            reader.reset();
        }
        // Raising the limit back to maximum lets the same head through.
        reader.limit(HeadReader::maximum);
        EXPECT_EQ(reader.scan(head.data(), head.size()), head.size());
        EXPECT_EQ(reader.result(), HeadReader::Result::complete);
    }
}
