#include "support/services/broker.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

namespace Support {

std::string brokerAddress()
{
    const char *address = std::getenv("ZORVANE_TEST_BROKER");
    if (address == nullptr || *address == '\0') {
        // an integration test that finds no broker must fail, not pass quietly
        throw std::runtime_error("no broker: set ZORVANE_TEST_BROKER (scripts/test does) to an amqp:// address");
    }
    return address;
}

namespace {

std::string required(const char *variable, const char *what)
{
    const char *value = std::getenv(variable);
    // an integration test that finds no broker must fail, not pass quietly
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string("no broker: set ") + variable + " " + what);
    return value;
}

}

std::string tlsBrokerAddress()
{
    return required("ZORVANE_TEST_BROKER_TLS", "(scripts/test does) to the broker's amqps:// address");
}

std::string brokerCaFile()
{
    return required("ZORVANE_TEST_CA", "(scripts/test does) to the CA file of the broker's certificate");
}

std::string uniqueName(const std::string &prefix)
{
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}
