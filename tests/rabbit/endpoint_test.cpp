/*
 * Checks how an endpoint's text is split into exchange and routing key at its first colon, and how
 * a wanted prefetch count is clamped to the sixteen bits sent to the broker.
 */
#include "rabbit/endpoint.h"

#include <climits>

#include <gtest/gtest.h>

#include "rabbit/consumer.h"

using Zorvane::Rabbit::Consumer;
using Zorvane::Rabbit::Endpoint;

// Only the first colon splits, so "x:a:b" gives exchange "x" and routing key "a:b"; either side
// may be empty.
TEST(Endpoint, FirstColonSeparatesExchangeFromRoutingKey)
{
    struct Case
    {
        const char *text;
        bool separated;
        const char *exchange;
        const char *routingKey;
    } cases[] = {
        {"orders", false, "", ""},
        {"", false, "", ""},
        {"amq.direct:orders", true, "amq.direct", "orders"},
        {"amq.direct:", true, "amq.direct", ""},
        {":orders", true, "", "orders"},
        {"x:a:b", true, "x", "a:b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Endpoint endpoint(c.text);
        EXPECT_EQ(endpoint.text(), c.text);
        EXPECT_EQ(endpoint.separated(), c.separated);
        EXPECT_EQ(endpoint.exchange(), c.exchange);
        EXPECT_EQ(endpoint.routingKey(), c.routingKey);
        // With no colon there is no separator, and the whole text, even an empty one, is the
        // queue.
        if (!c.separated) {
            EXPECT_EQ(endpoint.separator(), Endpoint::none);
            EXPECT_EQ(endpoint.queue(), c.text);
        }
    }
}

// Zero passes through unchanged, and anything past 65535, up to ULONG_MAX, is sent as 65535.
TEST(ConsumerPrefetch, CountIsClampedToSixteenBitsWithZeroForNoLimit)
{
    struct Case
    {
        unsigned long wanted;
        uint16_t sent;
    } cases[] = {
        {0, 0}, {1, 1}, {100, 100}, {65535, 65535}, {65536, 65535}, {65537, 65535}, {ULONG_MAX, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(Consumer::prefetchCount(c.wanted), c.sent);
    }
}
