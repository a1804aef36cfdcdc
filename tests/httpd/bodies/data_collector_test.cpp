/*
 * Checks DataCollector, which gathers a request body piece by piece up to a byte maximum. A body
 * within the maximum reaches the handler whole, with its target, on completion. One that overflows
 * is answered 413 with an empty body through the connection and is never submitted. The second
 * test checks that the buffer reserved up front follows the maximum rather than the declared
 * Content-Length, and that an aborted body is not submitted.
 */
#include "httpd/bodies/data_collector.h"

#include <string>

#include <gtest/gtest.h>

#include "../connection_stand_in.h"
#include "../recording_handler.h"

using namespace Zorvane::Httpd;
using namespace HttpdTest;

TEST(DataCollector, KeepsTheBodyUpToItsMaximum)
{
    struct Case
    {
        std::vector<std::string> pieces;
        size_t maximum;
        bool accepted;
    };
    // The totals decide each case: 5+1+5 = 11 bytes against 11 is accepted at the limit, and zero
    // bytes against 0 is accepted too, while the same 11 bytes against 10 are refused whether
    // split or whole.
    const Case cases[] = {
        {{"hello", " ", "world"}, 11, true},
        {{"hello world"}, 100, true},
        {{}, 0, true},
        {{"hello", " ", "world"}, 10, false},
        {{"hello world"}, 10, false},
        {{"hello", "world!", "more", "and more"}, 10, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pieces) + " maximum " + std::to_string(c.maximum));
        Request request("POST /d HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n");
        RecordingHandler handler;
        ConnectionSlot connection;
        answers().clear();
        auto *collector = new DataCollector(&handler, request.header, c.maximum);
        std::string whole;
        for (const auto &piece : c.pieces) {
            collector->onData(&connection, piece.data(), piece.size());
            whole += piece;
        }
        collector->onCompleted(&connection);
        if (c.accepted) {
            EXPECT_EQ(handler.data, whole);
            EXPECT_EQ(handler.target, "/d");
            EXPECT_TRUE(answers().empty());
        } else {
            EXPECT_EQ(handler.submits, 0);
            EXPECT_EQ(answers(), (std::vector<Answer>{{1, 1, 413, ""}}));
        }
    }
}

TEST(DataCollector, ReservesNoMoreThanItsMaximum)
{
    Request request("POST /d HTTP/1.1\r\nContent-Length: 9000000000\r\n\r\n");
    RecordingHandler handler;
    ConnectionSlot connection;
    auto *collector = new DataCollector(&handler, request.header, 1024);
    // With 9000000000 bytes declared, the capacity must still cover the 1024 maximum yet stay
    // below 1 MiB.
    EXPECT_GE(collector->data().capacity(), 1024u);
    EXPECT_LT(collector->data().capacity(), 1u << 20);
    collector->onAborted(&connection);
    EXPECT_EQ(handler.submits, 0);
}
