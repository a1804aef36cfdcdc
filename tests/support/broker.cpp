/*
 * Supplies integration tests with the broker address from the environment, throwing when it is
 * unset or empty, and with names that differ between processes and between calls.
 */
#include "support/broker.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace Support {

std::string brokerAddress()
{
    const char *address = std::getenv("ZORVANE_TEST_BROKER");
    if (address == nullptr || *address == '\0')
    {
        // an integration test that finds no broker must fail, not pass quietly
        throw std::runtime_error("no broker: set ZORVANE_TEST_BROKER (scripts/test does) to an amqp:// address");
    }
    return address;
}

std::string uniqueName(const std::string &prefix)
{
    static std::atomic<unsigned> counter{0};
    // For prefix "q" in process 4242, the calls give "q-4242-1", then "q-4242-2"; the atomic
    // counter keeps names distinct across the test's threads too.
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}
