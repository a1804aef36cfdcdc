#pragma once
#include <string>

namespace Support {

/**
 *  The address of the RabbitMQ broker that integration tests use, as
 *  scripts/test exports it in ZORVANE_TEST_BROKER ("amqp://guest:guest@127.0.0.1:5672/").
 *  A test that needs the broker calls this first: when no broker is named it
 *  fails with a clear message instead of passing.
 */
std::string brokerAddress();

/**
 *  The broker's TLS address as scripts/test exports it in
 *  ZORVANE_TEST_BROKER_TLS ("amqps://guest:guest@localhost:5671/"), and the
 *  file of the test CA that signed the broker's certificate, from
 *  ZORVANE_TEST_CA. Both throw when unset, like brokerAddress().
 */
std::string tlsBrokerAddress();
std::string brokerCaFile();

/**
 *  A name no other test run uses, for queues and exchanges: prefix + pid + counter.
 */
std::string uniqueName(const std::string &prefix);

}
