#include "vestrel/application.h"
#include "amqp/address.h"
#include <cstdlib>
#include <utility>

Application::Application(Zorvane::Event::MainLoop *, const Options &options)
    : Zorvane::Rabbit::Application(AMQP::Address(options.get("rabbitmq-amqp")), options.get("queue"),
                                   strtoul(options.get("max-connections").c_str(), nullptr, 10)),
      _key(options.get("key-id"), options.get("private-key")), _reader(options.get("key-directory"))
{}

void Application::onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool)
{
    if (_stopping) {
        // arrived before the broker confirmed the cancel: straight back
        consumer().reject(deliveryTag);
        return;
    }
    auto instruction = _reader.read(message, deliveryTag, this);
    // an invalid delivery was acknowledged by the reader
    if (!instruction) return;
    _held.insert(deliveryTag);
}

void Application::onExit(int signal, unsigned long count)
{
    _stopping = true;
    Zorvane::Rabbit::Application::onExit(signal, count);
    // the last of these settlements lets the consumer close its channel
    for (uint64_t tag : std::exchange(_held, {})) consumer().reject(tag);
}

void Application::onProcessed(const Zorvane::JSON::Value &, bool, const std::shared_ptr<Instruction::Settlement> &)
{
    // no attempt is made yet, so no result is published
}

void Application::onDestructed(unsigned long deliveryTag)
{
    // a held delivery is settled at the stop, not when its instruction goes
    if (_held.count(deliveryTag)) return;
    consumer().ack(deliveryTag);
}

void Application::onRequeued(unsigned long deliveryTag)
{
    if (_held.count(deliveryTag)) return;
    consumer().reject(deliveryTag);
}
