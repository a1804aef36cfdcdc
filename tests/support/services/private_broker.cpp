#include "support/services/private_broker.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures/command.h"
#include "support/fixtures/free_port.h"

#ifndef ZORVANE_SOURCE_DIR
#error "ZORVANE_SOURCE_DIR must name the source tree, whose scripts/broker starts the broker"
#endif

namespace Support {

namespace {

// the command-line tools of a broker take ports up to this far above its distribution port
constexpr unsigned toolPorts = 10010;
constexpr unsigned highestPort = 65535;

uint16_t distributionPort()
{
    for (;;) {
        uint16_t port = freePort();
        if (port + toolPorts <= highestPort) return port;
    }
}

}

PrivateBroker::PrivateBroker(const std::string &extraConfiguration)
    : _node("zorvane-private-" + std::to_string(getpid()) + "-" + std::to_string(freePort()) + "@localhost"),
      _port(freePort()), _tlsPort(freePort()), _managementPort(freePort()), _distributionPort(distributionPort())
{
    _directory.write("extra.conf", extraConfiguration.empty() ? "" : extraConfiguration + "\n");
    start();
}

PrivateBroker::~PrivateBroker()
{
    try {
        stop();
    } catch (...) {}
    if (!_used) return;
    for (const auto &[name, value] :
         {std::pair{"ZORVANE_TEST_BROKER", &_broker}, std::pair{"ZORVANE_TEST_MANAGEMENT", &_management}}) {
        if (*value) setenv(name, (*value)->c_str(), 1);
        else unsetenv(name);
    }
}

std::string PrivateBroker::script(const std::string &action, int &status) const
{
    std::string line = "ZORVANE_BROKER_DIR='" + _directory.file("broker") + "' ZORVANE_BROKER_NODE='" + _node +
                       "' ZORVANE_BROKER_PORT=" + std::to_string(_port) +
                       " ZORVANE_BROKER_TLS_PORT=" + std::to_string(_tlsPort) +
                       " ZORVANE_BROKER_MANAGEMENT_PORT=" + std::to_string(_managementPort) +
                       " ZORVANE_BROKER_DIST_PORT=" + std::to_string(_distributionPort) +
                       " ZORVANE_BROKER_EXTRA_CONF='" + _directory.file("extra.conf") +
                       "' ZORVANE_BROKER_OWNER= " + ZORVANE_SOURCE_DIR "/scripts/broker " + action + " 2>&1";
    std::string output;
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe) throw std::runtime_error("private broker: cannot run scripts/broker");
    char block[4096];
    size_t read;
    while ((read = fread(block, 1, sizeof block, pipe)) > 0) output.append(block, read);
    int result = pclose(pipe);
    status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

void PrivateBroker::start()
{
    int status = 0;
    // marked as running first: a start that fails half-way is still stopped
    _running = true;
    std::string output = script("start", status);
    if (status != 0) throw std::runtime_error("private broker: the start failed: " + output);
}

void PrivateBroker::stop()
{
    if (!_running) return;
    _running = false;
    int status = 0;
    std::string output = script("stop", status);
    if (status != 0) throw std::runtime_error("private broker: the stop failed: " + output);
}

void PrivateBroker::control(const std::string &arguments) { command("ctl " + arguments); }

std::string PrivateBroker::command(const std::string &action) const
{
    int status = 0;
    std::string output = script(action, status);
    if (status != 0) throw std::runtime_error("private broker: scripts/broker " + action + " failed: " + output);
    return output;
}

std::string PrivateBroker::address() const { return "amqp://guest:guest@127.0.0.1:" + std::to_string(_port) + "/"; }

std::string PrivateBroker::management() const
{
    return "http://guest:guest@127.0.0.1:" + std::to_string(_managementPort);
}

void PrivateBroker::use()
{
    // what was there before the first use is what the destructor gives back
    if (!_used) {
        if (const char *broker = getenv("ZORVANE_TEST_BROKER")) _broker = broker;
        if (const char *management = getenv("ZORVANE_TEST_MANAGEMENT")) _management = management;
        _used = true;
    }
    setenv("ZORVANE_TEST_BROKER", address().c_str(), 1);
    setenv("ZORVANE_TEST_MANAGEMENT", management().c_str(), 1);
}

}
