// A service on the RabbitMQ application frame, for tests that run it as a
// process and drive it with signals:
//
//     zorvane_rabbit_probe <address> <queue> [<prefetch>]
//
// Settles each delivery by its body: "requeue" is rejected (the broker
// delivers it again) unless it is a redelivery, which is acknowledged;
// "hold" is kept unsettled until SIGUSR1 acknowledges every held delivery;
// anything else is acknowledged at once. Writes one line per event to
// standard output: "received <body> <redelivered 0|1>", "settled <count>",
// "stopped". Exits with run()'s status, 2 when the frame cannot be made.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <ev.h>

#include "amqp/fields/message.h"
#include "event/loop.h"
#include "rabbit/application.h"

namespace {

class Probe : public Zorvane::Rabbit::Application
{
public:
    Probe(const AMQP::Address &address, const std::string &queue, unsigned long prefetch)
        : Application(address, queue, prefetch)
    {
        _release.data = this;
        ev_signal_init(&_release, release, SIGUSR1);
        ev_signal_start(loop(), &_release);
        // the frame decides when the loop ends, not this watcher
        ev_unref(loop());
    }
    Probe(const AMQP::Address &address, const std::string &queue) : Application(address, queue)
    {
        _release.data = this;
        ev_signal_init(&_release, release, SIGUSR1);
        ev_signal_start(loop(), &_release);
        ev_unref(loop());
    }
    ~Probe() override
    {
        ev_ref(loop());
        ev_signal_stop(loop(), &_release);
    }

private:
    static struct ev_loop *loop() { return Zorvane::Event::MainLoop::instance()->loop(); }

    static void release(struct ev_loop *, ev_signal *watcher, int)
    {
        auto *probe = static_cast<Probe *>(watcher->data);
        std::vector<unsigned long> held;
        held.swap(probe->_held);
        say("settled " + std::to_string(held.size()));
        for (unsigned long tag : held) probe->consumer().ack(tag);
    }

    static void say(const std::string &line)
    {
        fprintf(stdout, "%s\n", line.c_str());
        fflush(stdout);
    }

    void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) override
    {
        std::string body(message.body(), message.bodySize());
        say("received " + body + " " + (redelivered ? "1" : "0"));
        if (body == "hold") _held.push_back(deliveryTag);
        else if (body == "requeue" && !redelivered) consumer().reject(deliveryTag);
        else consumer().ack(deliveryTag);
    }

    void onUnheld(const AMQP::Message &message, unsigned long deliveryTag,
                  const Zorvane::Rabbit::DeliveryTries::Delivery &) override
    {
        say("unheld " + std::to_string(message.bodySize()));
        consumer().reject(deliveryTag);
    }

    void onStopped(Zorvane::Rabbit::Consumer *consumer) override
    {
        say("stopped");
        Application::onStopped(consumer);
    }

    ev_signal _release;
    std::vector<unsigned long> _held;
};

}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s <address> <queue> [<prefetch>]\n", argv[0]);
        return 2;
    }
    try {
        AMQP::Address address(argv[1]);
        if (argc > 3) return Probe(address, argv[2], std::stoul(argv[3])).run();
        return Probe(address, argv[2]).run();
    } catch (const std::exception &error) {
        fprintf(stderr, "probe: %s\n", error.what());
        return 2;
    }
}
