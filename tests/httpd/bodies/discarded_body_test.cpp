/*
 * Checks DiscardedBody, which drops a request body it does not want, up to a byte maximum, and
 * then hands the request to the handler's onFetch as a GET. A body within the maximum leads to
 * exactly one fetch of the original target. A larger one is answered 400 with "bad request"
 * instead. Neither path submits anything to the handler.
 */
#include "httpd/bodies/discarded_body.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../connection_stand_in.h"
#include "../recording_handler.h"

using namespace Zorvane::Httpd;
using namespace HttpdTest;

namespace {

// records the fetch that the end of a dropped body makes
struct FetchingHandler : RecordingHandler
{
    std::vector<std::string> fetched;

    Collector *onFetch(Connection *, const Header &header) override
    {
        fetched.emplace_back(header.resource().str());
        return pending;
    }
};

}

TEST(DiscardedBody, DropsTheBodyThenFetchesUpToItsMaximum)
{
    struct Case
    {
        std::vector<std::string> pieces;
        size_t maximum;
        bool fetched;
    };
    // The first body is 22+2 = 24 bytes of text shaped like a request, against a maximum of 24; it
    // is dropped unread, so the fetch is still for /g and never /hidden. "hello" plus "world!" is
    // 11 bytes against 10 and is refused.
    const Case cases[] = {
        {{"GET /hidden HTTP/1.1\r\n", "\r\n"}, 24, true},
        {{}, 0, true},
        {{"hello", "world!"}, 10, false},
        {{"hello world"}, 10, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pieces) + " maximum " + std::to_string(c.maximum));
        Request request("GET /g HTTP/1.1\r\nContent-Length: 11\r\n\r\n");
        FetchingHandler handler;
        ConnectionSlot connection;
        answers().clear();
        auto *collector = new DiscardedBody(&handler, request.header, c.maximum);
        for (const auto &piece : c.pieces) collector->onData(&connection, piece.data(), piece.size());
        // the head copy outlives the request's text
        request.text.assign(request.text.size(), 'z');
        EXPECT_EQ(collector->onCompleted(&connection), nullptr);
        EXPECT_EQ(handler.submits, 0);
        if (c.fetched) {
            EXPECT_EQ(handler.fetched, std::vector<std::string>{"/g"});
            EXPECT_TRUE(answers().empty());
        } else {
            EXPECT_TRUE(handler.fetched.empty());
            EXPECT_EQ(answers(), (std::vector<Answer>{{1, 0, 400, "bad request"}}));
        }
    }
}
