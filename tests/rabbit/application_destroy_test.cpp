// The application frame in this process, destroyed from inside its own
// callbacks while the main loop runs, under the sanitizers.
#include <functional>
#include <string>

#include <ev.h>
#include <gtest/gtest.h>

#include "amqp/fields/message.h"
#include "event/loop.h"
#include "rabbit/application.h"
#include "support/rigs/broker_session.h"

namespace {

constexpr double guardSeconds = 20;

struct ev_loop *mainLoop() { return Zorvane::Event::MainLoop::instance()->loop(); }

// An application that runs a test's action in the callback under test.
class Doomed : public Zorvane::Rabbit::Application
{
public:
    using Action = std::function<void(Doomed *)>;

    Doomed(const std::string &queue, Action received, Action stopped, Action error)
        : Application(AMQP::Address(Support::brokerAddress()), queue, 1), _received(std::move(received)),
          _stopped(std::move(stopped)), _error(std::move(error))
    {}

    using Application::consumer;
    unsigned long lastTag = 0;

private:
    void onReceived(const AMQP::Message &, unsigned long deliveryTag, bool) override
    {
        lastTag = deliveryTag;
        if (_received) _received(this);
    }
    void onUnheld(const AMQP::Message &message, unsigned long deliveryTag,
                  const Zorvane::Rabbit::DeliveryTries::Delivery &) override
    {
        onReceived(message, deliveryTag, false);
    }
    void onStopped(Zorvane::Rabbit::Consumer *consumer) override
    {
        if (_stopped) return _stopped(this);
        Application::onStopped(consumer);
    }
    void onError(const char *message) override
    {
        if (_error) return _error(this);
        Application::onError(message);
    }

    Action _received, _stopped, _error;
};

// Runs the main loop until the application broke it, or the guard did.
bool runMainLoop()
{
    bool expired = false;
    ev_timer guard;
    ev_timer_init(
        &guard,
        [](struct ev_loop *loop, ev_timer *timer, int) {
            *static_cast<bool *>(timer->data) = true;
            ev_break(loop, EVBREAK_ONE);
        },
        guardSeconds, 0);
    guard.data = &expired;
    ev_timer_start(mainLoop(), &guard);
    ev_unref(mainLoop());
    ev_run(mainLoop(), 0);
    ev_ref(mainLoop());
    ev_timer_stop(mainLoop(), &guard);
    return !expired;
}

}

TEST(ApplicationDestroy, FromItsOwnCallbacks)
{
    enum class Where { received, stopped, error };
    struct Case
    {
        Where where;
        const char *name;
    } cases[] = {{Where::received, "received"}, {Where::stopped, "stopped"}, {Where::error, "error"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        std::string queue = session.queue("rabbit-app-destroy");
        session.publish(queue, "one");
        bool destroyed = false;
        auto destroy = [flag = &destroyed](Doomed *application) {
            // the application owns this closure: nothing of it is used after the delete
            bool *done = flag;
            delete application;
            *done = true;
        };
        Doomed::Action received, stopped, error;
        if (c.where == Where::received) received = destroy;
        if (c.where == Where::stopped) {
            received = [](Doomed *application) {
                application->consumer().ack(application->lastTag);
                application->consumer().stop();
            };
            stopped = destroy;
        }
        if (c.where == Where::error) error = destroy;
        new Doomed(c.where == Where::error ? Support::uniqueName("rabbit-app-none") : queue, received, stopped, error);
        EXPECT_TRUE(runMainLoop());
        EXPECT_TRUE(destroyed);
        // the broker let go of the application's consumer and its deliveries
        session.rig.runFor(0.2);
        EXPECT_EQ(session.consumers(queue), 0);
        EXPECT_EQ(session.ready(queue), c.where == Where::stopped ? 0 : 1);
    }
}
