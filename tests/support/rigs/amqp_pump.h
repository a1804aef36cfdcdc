#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "amqp/channel/connection.h"
#include "amqp/channel/connection_handler.h"

namespace Support {

// A minimal blocking transport for tests against the real broker: one TCP
// socket to the address in ZORVANE_TEST_BROKER, written to as the
// connection asks and read from while run() waits for a condition. Owns
// the socket and the connection.
class AmqpPump : public AMQP::ConnectionHandler
{
public:
    // Connects and starts the handshake; throws std::runtime_error when the
    // broker cannot be reached.
    AmqpPump();
    // the same to another address, such as a private virtual host of the test broker
    explicit AmqpPump(const std::string &address);
    ~AmqpPump() override;

    AMQP::Connection &connection() { return *_connection; }

    // Reads and parses until done() is true or the time is up; false on time-out.
    bool run(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10));

    bool ready = false;
    bool closed = false;
    std::string error;

    void onData(AMQP::Connection *, const char *buffer, size_t size) override;
    void onReady(AMQP::Connection *) override { ready = true; }
    void onError(AMQP::Connection *, const char *message) override { error = message; }
    void onClosed(AMQP::Connection *) override { closed = true; }

private:
    int _socket = -1;
    std::string _received;
    std::unique_ptr<AMQP::Connection> _connection;
};

}
