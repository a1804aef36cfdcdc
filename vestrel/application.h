#pragma once
#include "event/loop.h"
#include "rabbit/application.h"
#include "vestrel/instruction.h"
#include "vestrel/instruction_reader.h"
#include "vestrel/options.h"
#include "vestrel/signing_key.h"
#include <cstdint>
#include <memory>
#include <set>

/**
 *  The service while it runs: the AMQP connection and the consumer of the
 *  main queue (through the frame), the default signing key and the reader
 *  of call instructions.
 *
 *  It does not perform calls yet. Each delivery is read: an invalid one is
 *  acknowledged and logged; a valid one is held unsettled, so that the
 *  broker keeps it (the prefetch count bounds how many are held), and is
 *  rejected back to the queue when the service stops. Nothing is lost and
 *  nothing is redelivered to this process in a loop.
 *
 *  Built and destroyed by run; main loop only.
 */
class Application : public Zorvane::Rabbit::Application, private Instruction::Parent
{
private:
    SigningKey _key;
    InstructionReader _reader;
    // deliveries read but not performed: settled by a reject at the stop
    std::set<uint64_t> _held;
    bool _stopping = false;

    void onReceived(const AMQP::Message &message, unsigned long deliveryTag, bool redelivered) override;
    void onExit(int signal, unsigned long count) override;

    // Instruction::Parent
    void onProcessed(const Zorvane::JSON::Value &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override;
    void onDestructed(unsigned long deliveryTag) override;
    void onRequeued(unsigned long deliveryTag) override;

public:
    /**
     *  Connects to "rabbitmq-amqp" and consumes "queue" with a prefetch of
     *  "max-connections"; loads the default key from "key-id" and
     *  "private-key". Throws std::runtime_error (or a subclass) when the
     *  address is bad or the key unusable.
     */
    Application(Zorvane::Event::MainLoop *loop, const Options &options);
    ~Application() override = default;
};
