#pragma once
#include <cstdint>

namespace AMQP {

/**
 *  The delivery mode of a message's properties (MetaData::setDeliveryMode).
 *  The broker writes a persistent message in a durable queue to disk, so
 *  that once confirmed it outlives a restart of the broker; a transient
 *  one is kept in memory only.
 */
enum DeliveryMode : uint8_t { transient = 1, persistent = 2 };

}
