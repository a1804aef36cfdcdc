#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

namespace HttpdTest {

/**
 *  New clients to a server at its limit, one at a time, each asking for
 *  `request`, until one gets an answer holding `awaited` (each before it
 *  answered 503 at once, while no place could be made: never left
 *  waiting), the loop run meanwhile with `step` on every turn; false when
 *  none did within the ceiling.
 */
inline bool newcomerServed(LoopRig &rig, uint16_t port, const std::string &request, const std::string &awaited,
                           const std::function<void()> &step, double seconds = 30.)
{
    std::unique_ptr<RawClient> newcomer;
    bool served = false;
    const bool done = rig.runUntil(
        [&] {
            step();
            if (!newcomer) {
                newcomer = std::make_unique<RawClient>(port);
                newcomer->send(request);
            }
            newcomer->pump();
            if (newcomer->has(awaited)) return served = true;
            if (newcomer->ended) {
                EXPECT_EQ(newcomer->received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
                    << newcomer->received;
                newcomer.reset();
            }
            return false;
        },
        seconds);
    return done && served;
}

}
