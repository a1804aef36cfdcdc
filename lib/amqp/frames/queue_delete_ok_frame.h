#pragma once
#include <cstdint>
#include "amqp/frames/queue_frame.h"

namespace AMQP {

// queue.delete-ok: how many messages were deleted.
class QueueDeleteOKFrame final : public QueueFrame
{
public:
    static constexpr uint16_t methodNumber = 41;

    QueueDeleteOKFrame(uint16_t channel, uint32_t messageCount);
    explicit QueueDeleteOKFrame(ReceivedFrame &frame);

    uint16_t methodID() const override { return methodNumber; }
    void fill(OutBuffer &buffer) const override;
    bool process(ConnectionImpl *connection) override;

    uint32_t messageCount() const { return _messageCount; }

private:
    uint32_t _messageCount;
};

}
