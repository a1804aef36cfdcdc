#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "support/fixtures/files.h"

namespace Support {

/**
 *  A RabbitMQ broker of the test's own, started by scripts/broker on free
 *  loopback ports with its state in a temporary directory, so that a test
 *  can stop and start it (its durable queues and persistent messages stay)
 *  while the shared test broker goes on untouched. Extra lines for
 *  rabbitmq.conf (a channel limit) can be given. The destructor stops it.
 *  Starting takes some ten seconds, more on a loaded machine. Failures
 *  throw std::runtime_error with the script's output.
 */
class PrivateBroker
{
public:
    /** starts the broker; the extra configuration lines are appended to rabbitmq.conf */
    explicit PrivateBroker(const std::string &extraConfiguration = "");
    PrivateBroker(const PrivateBroker &) = delete;
    PrivateBroker &operator=(const PrivateBroker &) = delete;
    ~PrivateBroker();

    void start();
    void stop();
    /** stops the broker and starts it again on the same state and ports */
    void restart()
    {
        stop();
        start();
    }

    /** runs rabbitmqctl with the arguments against this broker (an alarm); throws when it fails */
    void control(const std::string &arguments);
    /** runs scripts/broker with the action ("queues ARGS", "ctl ARGS") against this broker; its output, or throws */
    std::string command(const std::string &action) const;

    /** the AMQP address with the default login ("amqp://guest:guest@127.0.0.1:<port>/") */
    std::string address() const;
    /** the management API with its login ("http://guest:guest@127.0.0.1:<port>") */
    std::string management() const;
    /** the directory of its state (its queues' files lie under mnesia/ there) */
    std::string directory() const { return _directory.file("broker"); }

    /**
     *  Points the fixtures of this process (VestrelTopology, Management,
     *  brokerAddress()) at this broker instead of the shared one, until the
     *  destructor points them back: the tests that run after it in the same
     *  process are not left with a broker that is gone.
     */
    void use();

private:
    TempDirectory _directory;
    std::string _node;
    uint16_t _port, _tlsPort, _managementPort, _distributionPort;
    bool _running = false;
    // the settings use() replaced, given back by the destructor; a setting that was not there has no value
    bool _used = false;
    std::optional<std::string> _broker, _management;

    // runs scripts/broker with the action in this broker's environment; its output
    std::string script(const std::string &action, int &status) const;
};

}
