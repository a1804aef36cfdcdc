#pragma once
#include <cstdint>

#include "amqp/frames/queue_frame.h"

namespace AMQP {

// The argument that queue.delete-ok and queue.purge-ok share: how many
// messages the operation removed.
class QueueMessageCountFrame : public QueueFrame
{
public:
    void fill(OutBuffer &buffer) const override;

    uint32_t messageCount() const { return _messageCount; }

protected:
    QueueMessageCountFrame(uint16_t channel, uint32_t messageCount);
    explicit QueueMessageCountFrame(ReceivedFrame &frame);

private:
    uint32_t _messageCount;
};

}
