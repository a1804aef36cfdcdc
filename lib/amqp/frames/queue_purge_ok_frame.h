#pragma once
#include <cstdint>
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.purge-ok: how many messages were purged.
class QueuePurgeOKFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 31;

    QueuePurgeOKFrame(uint16_t channel, uint32_t messageCount);
    explicit QueuePurgeOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint32_t messageCount() const { return _messageCount; }

private:
    uint32_t _messageCount;
};

}
