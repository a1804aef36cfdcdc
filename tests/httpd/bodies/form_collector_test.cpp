/*
 * Checks FormCollector, which parses a urlencoded body arriving in pieces into variables and
 * submits them once to the handler on completion, returning whatever collector the handler gives
 * back. The body is sent chunked, with no Content-Length, so the collector's cap on the total is
 * the only bound. The tests cover every way of splitting one body, the cap at and one byte past
 * its edge, and an abort before completion.
 */
#include "httpd/bodies/form_collector.h"

#include <string>

#include <gtest/gtest.h>

#include "../connection_stand_in.h"
#include "../recording_handler.h"

using namespace Zorvane::Httpd;
using namespace HttpdTest;
using Map = std::map<std::string, std::string>;

namespace {

const char *const formHead = "POST /form HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";

// feeds a form body in the given pieces and completes it
void submit(RecordingHandler &handler, ConnectionSlot &connection, const std::vector<std::string> &pieces)
{
    Request request(formHead);
    auto *collector = new FormCollector(&handler, request.header);
    for (const auto &piece : pieces) collector->onData(&connection, piece.data(), piece.size());
    // onCompleted must return the handler's pending collector unchanged, so a test that sets one
    // sees it passed on.
    EXPECT_EQ(collector->onCompleted(&connection), handler.pending);
}

}

TEST(FormCollector, AnySplitGivesTheSameVariables)
{
    // The repeated "a" keeps its first value 1, and "%41+x" decodes to "A x", so escapes and '+'
    // must decode correctly wherever a cut falls.
    const std::string body = "a=1&b=2&a=3&c=%41+x";
    const Map expected = {{"a", "1"}, {"b", "2"}, {"c", "A x"}};
    std::vector<std::vector<std::string>> splits = {{body}, {"a=1&b", "=2&a=3&c=%41+x"}};
    // Every pair i ≤ j over the 19 bytes cuts the body into three pieces, empty ones included:
    // 20·21/2 = 210 splits, plus the two fixed splits and the one-byte-per-piece split appended
    // after.
    for (size_t i = 0; i <= body.size(); ++i) {
        for (size_t j = i; j <= body.size(); ++j) {
            splits.push_back({body.substr(0, i), body.substr(i, j - i), body.substr(j)});
        }
    }
    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    splits.push_back(bytes);
    for (const auto &split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        RecordingHandler handler;
        ConnectionSlot connection;
        answers().clear();
        submit(handler, connection, split);
        EXPECT_EQ(handler.submits, 1);
        EXPECT_EQ(handler.variables, expected);
        EXPECT_EQ(handler.target, "/form");
        EXPECT_TRUE(answers().empty());
    }
}

TEST(FormCollector, HandsOnTheHandlersPendingCollector)
{
    RecordingHandler handler;
    ConnectionSlot connection;
    Request request(formHead);
    handler.pending = new FormCollector(&handler, request.header);
    submit(handler, connection, {"x=1"});
    // The test never fed the pending collector, so it is aborted here to end it.
    handler.pending->onAborted(&connection);
}

TEST(FormCollector, BodyIsCappedInTotalWhateverItsPieces)
{
    const size_t cap = FormCollector::maximum;
    // Each variable is 2+4094+1 = 4097 bytes, so 4096-byte pieces never line up with variables and
    // the cuts fall inside them.
    const std::string variable = "v=" + std::string(4094, 'x') + "&";
    struct Case
    {
        const char *name;
        size_t total;
        size_t piece;
        bool accepted;
    };
    const Case cases[] = {
        {"at the cap in small pieces", cap, 4096, true},
        {"at the cap in one piece", cap, cap, true},
        {"one byte past in small pieces", cap + 1, 4096, false},
        {"one byte past in one piece", cap + 1, cap + 1, false},
        {"far past in small pieces", 2 * cap, 65536, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        body.reserve(c.total);
        while (body.size() < c.total) body += variable;
        // Padding with 'y' makes the length exactly the case's total, and the first five bytes
        // become "a=1&b" so that a short variable a=1 leads the body and can be checked after
        // acceptance.
        body.resize(c.total, 'y');
        body.replace(0, 5, "a=1&b");
        std::vector<std::string> pieces;
        for (size_t offset = 0; offset < body.size(); offset += c.piece) pieces.push_back(body.substr(offset, c.piece));

        RecordingHandler handler;
        ConnectionSlot connection;
        answers().clear();
        submit(handler, connection, pieces);
        if (c.accepted) {
            EXPECT_EQ(handler.submits, 1);
            ASSERT_TRUE(handler.variables);
            EXPECT_EQ(handler.variables->at("a"), "1");
            EXPECT_TRUE(answers().empty());
        } else {
            // answered once; the cut form never reaches the handler
            EXPECT_EQ(handler.submits, 0);
            EXPECT_EQ(answers(), (std::vector<Answer>{{1, 1, 413, ""}}));
        }
    }
}

TEST(FormCollector, AbortedBodyIsNotSubmitted)
{
    RecordingHandler handler;
    ConnectionSlot connection;
    Request request(formHead);
    auto *collector = new FormCollector(&handler, request.header);
    collector->onData(&connection, "a=1&b=", 6);
    collector->onAborted(&connection);
    EXPECT_EQ(handler.submits, 0);
}
